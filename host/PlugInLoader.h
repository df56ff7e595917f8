#pragma once

#include "exportapi/ApertureExportInterface.h"
#include "host/BundleInfo.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// A plug-in instance together with the bundle it came from. Destroying it deletes the instance;
// the library stays mapped (a plug-in may leave callbacks behind in the process).
struct LoadedPlugIn {
    std::filesystem::path bundlePath;
    BundleInfo info;
    std::unique_ptr<ApertureExportPlugIn> instance;
};

// Finds plug-in bundles and creates their principal class through the bundle's entry point.
class PlugInLoader {
  public:
    // $XDG_DATA_HOME/kestrin-host/plugins
    static std::filesystem::path userPlugInFolder();

    // The bundles in a folder (sub-folders with an Info.plist), sorted by name; the folder
    // itself when it is a bundle.
    static std::vector<std::filesystem::path> bundlesIn(const std::filesystem::path& folder);

    // The bundle to load: in `given` (a bundle or a folder of bundles) when set, else the user's
    // plug-in folder, else the first of `fallbacks` that holds any (the folders that come with
    // the program). Nothing, with the reason in `problem`, when none or several are found.
    static std::optional<std::filesystem::path> locate(
        const std::optional<std::filesystem::path>& given,
        const std::vector<std::filesystem::path>& fallbacks, std::string* problem);

    // Loads the bundle and creates its principal class with the API manager. Nothing, with a
    // sentence in `problem`, when the bundle does not load or the class declines.
    static std::unique_ptr<LoadedPlugIn> load(const std::filesystem::path& bundle,
                                              ApertureApiManager* apiManager, std::string* problem);
};

}  // namespace kestrin
