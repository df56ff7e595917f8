#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrin {

// The keys of a plug-in bundle's Info.plist (an XML property list) that the host needs.
struct BundleInfo {
    std::string name;            // CFBundleName
    std::string identifier;      // CFBundleIdentifier
    std::string version;         // CFBundleShortVersionString
    std::string executable;      // CFBundleExecutable: the library, relative to the bundle
    std::string principalClass;  // NSPrincipalClass

    // Reads <bundle>/Info.plist; nothing, with the reason in `problem`, when it is missing,
    // malformed or lacks the executable or the principal class.
    static std::optional<BundleInfo> read(const std::filesystem::path& bundle,
                                          std::string* problem);
};

}  // namespace kestrin
