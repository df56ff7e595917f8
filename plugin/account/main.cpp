// kestrin-account: the plug-in's command-line companion (see AccountTool).
#include "logging/L4BasicConfigurator.h"
#include "logging/L4LogLog.h"
#include "plugin/account/AccountTool.h"

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    bool verbose = false;
    // Every "--verbose", wherever it appears, is taken out; all other arguments reach the tool in
    // their order.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--verbose")
            verbose = true;
        else
            arguments.push_back(argument);
    }
    if (verbose)
        kestrin::logging::L4BasicConfigurator().configure();
    else
        kestrin::logging::L4LogLog::setQuietModeEnabled(true);  // no "no appenders" notes

    // The last argument tells the tool whether standard input is a terminal; isatty returns 1 only
    // then.
    kestrin::AccountTool tool(std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1);
    return tool.run(arguments);
}
