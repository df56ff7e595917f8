/*
 * Turns the host program's arguments into a CommandLine in two passes: a scan that sorts each
 * argument into an option, the command or one of the command's arguments, then checks that the
 * command is known and that its arguments and options fit it. Every failure returns nothing, with
 * its message in problem.
 */
#include "host/CommandLine.h"

#include <charconv>

namespace kestrin {

namespace {
// Accepts only text that is wholly a decimal int: "12" gives 12, while "12x", "" and numbers out
// of int's range give nothing.
std::optional<int> parseInt(const std::string& text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

std::string CommandLine::usage() {
    return "Usage: kestrin-host [--library FILE] [COMMAND ...]\n"
           "\n"
           "  (no command)                open the library window\n"
           "  import PATH...              add photos and movies (files or folders) to the "
           "library\n"
           "  list [--project P]          list the library's images and their custom "
           "metadata\n"
           "  metadata IMAGE              show what an export plug-in receives for an image\n"
           "  export [--project P | IMAGE...] [--plugin DIR] [--quality Q] [--max-size PX]\n"
           "         [--headless]         export through the plug-in\n"
           "\n"
           "IMAGE is a unique ID, a file path or a version name. The library is\n"
           "$XDG_DATA_HOME/kestrin-host/library.sqlite unless --library names another file;\n"
           "plug-ins are looked for in $XDG_DATA_HOME/kestrin-host/plugins, then in\n"
           "lib/kestrin-host/plugins of the folder the program is installed in.\n";
}

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& args,
                                              std::string* problem) {
    auto fail = [&](std::string why) -> std::optional<CommandLine> {
        if (problem) *problem = std::move(why);
        return std::nullopt;
    };
    CommandLine cl;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it; at the end of the
        // list there is none. The value may start with a dash: "--project --headless" names a
        // project "--headless".
        auto value = [&](const char* option) -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            (void)option;
            return args[++i];
        };
        // After "--" every argument is the command or one of its arguments, even one that starts
        // with a dash.
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (a == "--help" || a == "-h")) {
            // Setting the command here means a later plain word becomes an argument rather than
            // the command.
            cl.command = "help";
        } else if (!optionsEnded && a == "--version") {
            cl.command = "version";
        } else if (!optionsEnded && a == "--library") {
            auto v = value("--library");
            if (!v || v->empty()) return fail("--library needs a file");
            cl.library = *v;
        } else if (!optionsEnded && a == "--project") {
            auto v = value("--project");
            if (!v) return fail("--project needs a project name");
            cl.project = *v;
        } else if (!optionsEnded && a == "--plugin") {
            auto v = value("--plugin");
            if (!v || v->empty()) return fail("--plugin needs a folder");
            cl.plugIn = *v;
        } else if (!optionsEnded && a == "--quality") {
            auto v = value("--quality");
            auto q = v ? parseInt(*v) : std::nullopt;
            if (!q || *q < 1 || *q > 100) return fail("--quality needs a number from 1 to 100");
            cl.quality = *q;
        } else if (!optionsEnded && a == "--max-size") {
            auto v = value("--max-size");
            auto s = v ? parseInt(*v) : std::nullopt;
            if (!s || *s < 1) return fail("--max-size needs a number of pixels");
            cl.maxSize = *s;
        } else if (!optionsEnded && a == "--headless") {
            cl.headless = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else if (cl.command.empty()) {
            cl.command = a;
        } else {
            cl.arguments.push_back(a);
        }
    }
    static const char* const commands[] = {"import", "list", "metadata",
                                           "export", "help", "version"};
    bool known = false;
    // The command is matched only after the whole scan, so an option error is reported before an
    // unknown command.
    for (const char* c : commands) known = known || cl.command == c;
    // The launcher starts the program with no command: the library window.
    if (cl.command.empty())
        cl.command = "window";
    else if (!known)
        return fail("unknown command " + cl.command);
    // Help and version accept trailing arguments unchecked; window can have none, since the first
    // plain word would have become the command.
    if (cl.command == "import" && cl.arguments.empty())
        return fail("import needs files or folders");
    if (cl.command == "metadata" && cl.arguments.size() != 1)
        return fail("metadata needs exactly one image");
    if (cl.command == "list" && !cl.arguments.empty()) return fail("list takes no images");
    if (cl.command == "export" && cl.project && !cl.arguments.empty())
        return fail("export takes either --project or images, not both");
    // Quality counts as given only when it differs from the default 90, so --quality 90 passes
    // with any command.
    bool exportOnly = cl.plugIn || cl.maxSize || cl.headless || cl.quality != 90;
    if (exportOnly && cl.command != "export")
        return fail("--plugin, --quality, --max-size and --headless belong to export");
    if (cl.project && cl.command != "export" && cl.command != "list")
        return fail("--project belongs to list and export");
    return cl;
}

}  // namespace kestrin
