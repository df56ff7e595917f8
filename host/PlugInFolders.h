#pragma once

#include <filesystem>
#include <vector>

namespace kestrin {

// The plug-in folders that come with kestrin-host, searched after the user's own. They are found
// from where the program lies, so that an installed tree works wherever it is put (a package
// root, a test prefix) and names no folder of the machine it was built on.
class PlugInFolders {
  public:
    // For <prefix>/bin/kestrin-host: <prefix>/lib/kestrin-host/plugins (the installed bundles),
    // then <prefix>/bundles (where a build tree puts the bundles it builds).
    static std::vector<std::filesystem::path> besideProgram(const std::filesystem::path& program);
    // The same for the running program; empty when it cannot be found.
    static std::vector<std::filesystem::path> besideRunningProgram();
};

}  // namespace kestrin
