#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The parsed arguments of kestrin-host.
struct CommandLine {
    std::string command;  // import, list, metadata, export, help, version; window when none
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> library;
    std::optional<std::string> project;
    std::optional<std::filesystem::path> plugIn;
    int quality = 90;
    std::optional<int> maxSize;
    bool headless = false;

    // Nothing, with the reason in `problem`, for arguments that make no sense.
    static std::optional<CommandLine> parse(const std::vector<std::string>& args,
                                            std::string* problem);
    static std::string usage();
};

}  // namespace kestrin
