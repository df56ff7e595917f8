/*
 * Resolves the user's base folders from the XDG environment variables and falls back to fixed
 * places under the home directory. The home directory comes from HOME, then the password database,
 * then "/". Every call reads the environment again, so nothing is cached between calls.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrin {

namespace {
std::filesystem::path envPath(const char* name, const std::filesystem::path& fallback) {
    const char* v = std::getenv(name);
    // XDG: a relative value is invalid and must be ignored.
    if (v && *v && v[0] == '/') return v;
    return fallback;
}
}  // namespace

std::filesystem::path Paths::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Reached only when HOME is unset or empty; the password-database entry for the real user ID
    // supplies the directory.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path Paths::configHome() {
    return envPath("XDG_CONFIG_HOME", homeDirectory() / ".config");
}

std::filesystem::path Paths::dataHome() {
    return envPath("XDG_DATA_HOME", homeDirectory() / ".local" / "share");
}

std::filesystem::path Paths::cacheHome() {
    return envPath("XDG_CACHE_HOME", homeDirectory() / ".cache");
}

std::filesystem::path Paths::applicationSupport(const std::string& name) {
    return dataHome() / name;
}

std::string Paths::temporaryDirectory() {
    std::string dir = "/tmp/";
    if (const char* t = std::getenv("TMPDIR"); t && *t) dir = t;
    // Appending a missing slash lets callers add a file name directly: a TMPDIR of "/var/tmp"
    // becomes "/var/tmp/". dir is never empty here because an empty TMPDIR is ignored.
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string Paths::expandTilde(const std::string& path) {
    if (path == "~") return homeDirectory().string();
    // Only a bare "~" or a leading "~/" expands, so "~user/x" comes back unchanged and "~/a/b"
    // becomes home/"a/b".
    if (path.rfind("~/", 0) == 0) return (homeDirectory() / path.substr(2)).string();
    return path;
}

}  // namespace kestrin
