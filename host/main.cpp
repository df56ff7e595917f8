/*
 * Parses the arguments after the program name and dispatches on the command. help and version
 * print and exit with 0; window goes to the library command; import, list and metadata go to the
 * host commands; every other command goes to the export command. When parsing fails, the escaped
 * problem and the usage go to standard error and the exit status is 2.
 */
#include "host/CommandLine.h"
#include "host/ExportCommand.h"
#include "host/HostCommands.h"
#include "host/LibraryCommand.h"
#include "platform/TerminalText.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace kestrin;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string problem;
    auto cl = CommandLine::parse(args, &problem);
    if (!cl) {
        std::cerr << "kestrin-host: " << TerminalText::escaped(problem) << "\n\n"
                  << CommandLine::usage();
        return 2;
    }
    HostCommands commands(std::cout, std::cerr);
    if (cl->command == "help") {
        std::cout << CommandLine::usage();
        return 0;
    }
    if (cl->command == "version") {
        std::cout << "kestrin-host " << KESTRIN_VERSION << "\n";
        return 0;
    }
    if (cl->command == "window") return LibraryCommand(std::cout, std::cerr).run(*cl, argv[0]);
    if (cl->command == "import") return commands.import(*cl);
    if (cl->command == "list") return commands.list(*cl);
    if (cl->command == "metadata") return commands.metadata(*cl);
    // argv[0] is passed as null here when argc is 0.
    return ExportCommand(std::cout, std::cerr).run(*cl, argc > 0 ? argv[0] : nullptr);
}
