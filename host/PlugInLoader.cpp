/*
 * Finds the one plug-in bundle to use and turns it into a live instance. locate() walks candidate
 * folders in order and uses bundlesIn() to list the bundles in each. load() reads the bundle's
 * info, opens its library and calls its create entry point. A folder counts as a bundle only when
 * it directly holds a regular Info.plist file. locate() stops at the first folder that yields any
 * bundle, so a user folder holding one bundle hides every fallback.
 */
#include "host/PlugInLoader.h"

#include "platform/Paths.h"

#include <dlfcn.h>

#include <algorithm>

namespace kestrin {

namespace {
// Filesystem errors such as a missing folder or no permission are absorbed through `ec` and count
// as not a bundle.
bool isBundle(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p / "Info.plist", ec);
}
}  // namespace

std::filesystem::path PlugInLoader::userPlugInFolder() {
    return Paths::applicationSupport("kestrin-host") / "plugins";
}

std::vector<std::filesystem::path> PlugInLoader::bundlesIn(const std::filesystem::path& folder) {
    // A bundle named directly is returned alone without looking inside it, so a bundle that holds
    // other bundles still counts as one.
    if (isBundle(folder)) return {folder};
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // A missing or unreadable folder sets `ec` and ends the loop, which gives an empty list
    // instead of an exception. Directory order is unspecified, hence the sort, which keeps the
    // choice and the error listing stable.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (isBundle(it->path())) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::filesystem::path> PlugInLoader::locate(
    const std::optional<std::filesystem::path>& given,
    const std::vector<std::filesystem::path>& fallbacks, std::string* problem) {
    std::vector<std::filesystem::path> folders;
    // An explicit --plugin path replaces the search entirely; the user folder and fallbacks are
    // tried only when nothing was given.
    if (given) {
        folders = {*given};
    } else {
        folders = {userPlugInFolder()};
        folders.insert(folders.end(), fallbacks.begin(), fallbacks.end());
    }
    for (const auto& folder : folders) {
        // An empty path joined with "Info.plist" would become a relative path checked in the
        // current directory, so empty entries are skipped.
        if (folder.empty()) continue;
        auto bundles = bundlesIn(folder);
        // Example: the user folder is empty and the first fallback holds A and B, which gives an
        // error listing both. If that fallback held only A, A is chosen and later fallbacks are
        // never read.
        if (bundles.size() == 1) return bundles.front();
        if (bundles.size() > 1) {
            std::string names;
            for (const auto& b : bundles) names += "\n  " + b.string();
            if (problem)
                *problem = "Several plug-ins were found in " + folder.string() +
                           "; choose one with --plugin:" + names;
            return std::nullopt;
        }
    }
    if (problem) {
        if (given)
            *problem = "No plug-in bundle was found in " + given->string() + ".";
        else
            *problem = "No plug-in is installed: put a plug-in bundle into " +
                       userPlugInFolder().string() + " or name one with --plugin.";
    }
    return std::nullopt;
}

std::unique_ptr<LoadedPlugIn> PlugInLoader::load(const std::filesystem::path& bundle,
                                                 ApertureApiManager* apiManager,
                                                 std::string* problem) {
    // Every failure goes through here, so each message names the bundle and starts the same way.
    auto fail = [&](const std::string& why) -> std::unique_ptr<LoadedPlugIn> {
        if (problem) *problem = "The plug-in " + bundle.string() + " cannot be used: " + why;
        return nullptr;
    };
    std::string why;
    auto info = BundleInfo::read(bundle, &why);
    if (!info) return fail(why);

    // The executable name from the bundle info is taken relative to the bundle folder.
    const std::filesystem::path library = bundle / info->executable;
    // NODELETE: code of the plug-in may still be referenced (observers, thread-local data)
    // after the instance is gone.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW resolves all symbols here, so a missing dependency fails now with dlerror's text
    // instead of at the first call into the plug-in.
    if (!handle) {
        const char* error = ::dlerror();
        return fail(std::string("its library does not load: ") + (error ? error : "unknown error"));
    }
    auto create = reinterpret_cast<ApertureExportPlugInCreateFunction>(
        ::dlsym(handle, kApertureExportPlugInCreateSymbol));
    // No plug-in code has run yet, so releasing the handle is all the cleanup needed.
    if (!create) {
        ::dlclose(handle);
        return fail(std::string("its library has no entry point ") +
                    kApertureExportPlugInCreateSymbol);
    }

    auto loaded = std::make_unique<LoadedPlugIn>();
    loaded->bundlePath = bundle;
    loaded->info = *info;
    // Exceptions from the plug-in's creation are caught so that a throwing plug-in becomes an
    // ordinary load failure with its message.
    try {
        loaded->instance.reset(create(info->principalClass.c_str(), apiManager, bundle.c_str()));
    } catch (const std::exception& e) {
        ::dlclose(handle);
        return fail(std::string("creating ") + info->principalClass + " failed: " + e.what());
    } catch (...) {
        ::dlclose(handle);
        return fail("creating " + info->principalClass + " failed");
    }
    // The mapping stays (NODELETE); only our reference goes.
    ::dlclose(handle);
    // A null instance is the plug-in refusing. The handle was already released above, which
    // RTLD_NODELETE leaves harmless.
    if (!loaded->instance) return fail(info->principalClass + " declined to be created");
    return loaded;
}

}  // namespace kestrin
