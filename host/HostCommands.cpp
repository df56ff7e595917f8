/*
 * Runs the command-line subcommands that need no window. Each writes its results to out_ and its
 * reasons for failure to err_, and returns an exit status. Text taken from files or the library
 * passes through shown before it reaches either stream. import may create the library through
 * openLibrary, while list, metadata and selectImages need an existing one. findImage resolves one
 * reference by trying unique ID, then path, then version name, and selectImages builds on it.
 */
#include "host/HostCommands.h"

#include "host/ImageProperties.h"
#include "host/Importer.h"
#include "platform/TerminalText.h"

namespace kestrin {

namespace {

// Uses TerminalText::escaped with its default line handling, unlike metadata, which keeps the
// lines.
std::string shown(const std::string& text) {
    return TerminalText::escaped(text);
}

}  // namespace

std::unique_ptr<LibraryDatabase> HostCommands::openLibrary(const CommandLine& cl, bool create) {
    std::optional<KError> error;
    // The library given on the command line, or the default path when none was given.
    auto library =
        LibraryDatabase::open(cl.library.value_or(LibraryDatabase::defaultPath()), create, &error);
    // If opening fails without an error object, only the prefix and an empty reason are printed.
    if (!library)
        err_ << "kestrin-host: " << shown(error ? error->localizedDescription() : "") << "\n";
    return library;
}

int HostCommands::import(const CommandLine& cl) {
    auto library = openLibrary(cl, true);
    if (!library) return 1;
    Importer importer(*library, [this](const std::filesystem::path& path, const std::string& why) {
        err_ << "kestrin-host: skipped " << shown(path.string()) << ": " << shown(why) << "\n";
    });
    std::vector<std::filesystem::path> paths(cl.arguments.begin(), cl.arguments.end());
    Importer::Summary summary;
    try {
        // An exception aborts the whole import; no summary is printed.
        summary = importer.importPaths(paths);
    } catch (const std::exception& e) {
        err_ << "kestrin-host: the import stopped: " << shown(e.what()) << "\n";
        return 1;
    }
    out_ << "Imported " << summary.added << " new, " << summary.updated << " changed, "
         << summary.unchanged << " unchanged; skipped " << summary.skipped << ".\n";
    // The exit status is 1 whenever any path was skipped, even if others were imported.
    return summary.skipped == 0 ? 0 : 1;
}

int HostCommands::list(const CommandLine& cl) {
    auto library = openLibrary(cl, false);
    if (!library) return 1;
    try {
        // cl.project is passed through as it is, so an absent project lists every image.
        for (const auto& image : library->images(cl.project)) {
            const ImageMetadata& m = image.metadata;
            out_ << shown(image.uniqueId) << "  " << shown(m.project) << "/" << shown(m.versionName)
                 << "  ";
            // Stills show their size as width x height, e.g. 4000x3000.
            if (m.isMovie)
                out_ << "movie";
            else
                out_ << m.width << "x" << m.height;
            out_ << "  " << shown(m.path.string()) << "\n";
            // Custom metadata follows its image, indented one level.
            for (const auto& [key, value] : image.customMetadata)
                out_ << "    " << shown(key) << ": " << shown(value) << "\n";
        }
    } catch (const std::exception& e) {
        err_ << "kestrin-host: cannot read the library: " << shown(e.what()) << "\n";
        return 1;
    }
    return 0;
}

int HostCommands::metadata(const CommandLine& cl) {
    auto library = openLibrary(cl, false);
    if (!library) return 1;
    try {
        // Only the first argument is used as the reference. findImage has already printed why when
        // it finds nothing.
        auto image = findImage(*library, cl.arguments.front());
        if (!image) return 1;
        // The output is dumped with an indent of 2, and invalid UTF-8 is replaced instead of
        // throwing.
        Value document = {{"path", image->metadata.path.string()},
                          {"movie", image->metadata.isMovie},
                          {"properties", ImageProperties::dictionary(*image)}};
        // JSON escapes C0 controls itself, but not DEL or the C1 controls.
        out_ << TerminalText::escaped(document.dump(2, ' ', false, Value::error_handler_t::replace),
                                      TerminalText::Lines::Kept)
             << "\n";
    } catch (const std::exception& e) {
        err_ << "kestrin-host: cannot read the library: " << shown(e.what()) << "\n";
        return 1;
    }
    return 0;
}

std::optional<ImageRecord> HostCommands::findImage(LibraryDatabase& library,
                                                   const std::string& reference) {
    // A unique ID is tried first, so it wins over a file or version with the same spelling.
    if (auto byId = library.imageByUniqueId(reference)) return byId;
    std::error_code ec;
    // A relative reference is resolved against the current directory. weakly_canonical accepts a
    // path whose tail does not exist, and an error skips the path lookup.
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(reference), ec);
    if (!ec) {
        if (auto byPath = library.imageByPath(canonical)) return byPath;
    }
    auto byName = library.imagesByVersionName(reference);
    // Only an unambiguous version name selects an image.
    if (byName.size() == 1) return std::move(byName.front());
    // Several matches are an error; the candidates are listed so the user can pick one by ID or
    // path.
    if (byName.size() > 1) {
        err_ << "kestrin-host: several images are named " << shown(reference)
             << "; give the unique ID or the path:\n";
        for (const auto& image : byName)
            err_ << "  " << shown(image.uniqueId) << "  " << shown(image.metadata.path.string())
                 << "\n";
        return std::nullopt;
    }
    err_ << "kestrin-host: no image " << shown(reference) << " in the library\n";
    return std::nullopt;
}

std::vector<ImageRecord> HostCommands::selectImages(LibraryDatabase& library,
                                                    const CommandLine& cl) {
    std::vector<ImageRecord> selected;
    if (!cl.arguments.empty()) {
        for (const auto& reference : cl.arguments) {
            auto image = findImage(library, reference);
            // One unresolved reference empties the whole selection: it is all or nothing.
            if (!image) return {};
            selected.push_back(std::move(*image));
        }
        return selected;
    }
    selected = library.images(cl.project);
    // An empty result gets a reason, which depends on whether a project was named.
    if (selected.empty()) {
        if (cl.project)
            err_ << "kestrin-host: the library has no project " << shown(*cl.project) << "\n";
        else
            err_ << "kestrin-host: the library is empty; add images with \"kestrin-host "
                    "import\"\n";
    }
    return selected;
}

}  // namespace kestrin
