#pragma once

#include <filesystem>
#include <string>

namespace kestrin {

// The user's folders, following the XDG base-directory conventions.
class Paths {
  public:
    static std::filesystem::path homeDirectory();
    static std::filesystem::path configHome();  // $XDG_CONFIG_HOME, else ~/.config
    static std::filesystem::path dataHome();    // $XDG_DATA_HOME, else ~/.local/share
    static std::filesystem::path cacheHome();   // $XDG_CACHE_HOME, else ~/.cache
    // The application-support folder of a program: dataHome()/name.
    static std::filesystem::path applicationSupport(const std::string& name);
    // $TMPDIR, else "/tmp/"; always ends in "/".
    static std::string temporaryDirectory();
    // "~" or "~/..." becomes the home directory.
    static std::string expandTilde(const std::string& path);
};

}  // namespace kestrin
