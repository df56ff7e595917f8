/*
 * Creates, locks and later removes a private temporary folder for each export. create picks the
 * base with baseDirectory and first clears abandoned folders of the same prefix through
 * removeAbandoned. It then makes the folder with mkdtemp and holds an exclusive flock on a
 * descriptor opened on it. removeAbandoned tests that lock with a non-blocking flock to tell live
 * folders from dead ones. remove and the destructor delete the contents and close the descriptor,
 * which releases the lock.
 */
#include "plugin/PrivateTemporaryFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace kestrin {

namespace {

// mkdtemp replaces the six X's; removeAbandoned depends on this fixed length to recognise names.
constexpr const char* kTemplateSuffix = "-XXXXXX";

bool usableBase(const char* path) {
    // Only an absolute path to an existing folder the user can write into and search counts; an
    // unset or relative variable is skipped.
    if (!path || path[0] != '/') return false;
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// The folder opened without following a link, locked for this process; -1 when it is held by
// someone else or is not a plain folder.
int openLocked(const std::string& path, bool wait) {
    // O_NOFOLLOW refuses a symbolic link in place of the folder, and O_DIRECTORY refuses anything
    // that is not a folder.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // With wait the call blocks until the holder lets go. Without it, a folder locked by another
    // process fails at once, and its descriptor is closed.
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string PrivateTemporaryFolder::baseDirectory() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (usableBase(value)) {
            // Trailing slashes are trimmed below, so "/tmp/" becomes "/tmp", while a bare "/" is
            // kept.
            std::string base = value;
            while (base.size() > 1 && base.back() == '/') base.pop_back();
            return base;
        }
    }
    return "/tmp";
}

int PrivateTemporaryFolder::removeAbandoned(const std::string& base, const std::string& prefix,
                                            int minimumAgeSeconds) {
    const std::string start = prefix + "-";
    // The length of a name mkdtemp makes, with the template's leading dash already counted in
    // `start`. For prefix "Kestrin": "Kestrin-" is 8, plus 7 for "-XXXXXX", less 1, gives 14.
    const size_t length = start.size() + std::strlen(kTemplateSuffix) - 1;
    std::vector<std::string> candidates;
    if (DIR* dir = ::opendir(base.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Requiring the prefix and the exact length picks out only names create could have
            // made.
            if (name.size() == length && name.compare(0, start.size(), start) == 0)
                candidates.push_back(base + "/" + name);
        }
        ::closedir(dir);
    }
    int removed = 0;
    const std::time_t now = std::time(nullptr);
    for (const auto& path : candidates) {
        struct stat st {};
        // lstat judges a link as itself, so it is skipped; folders owned by other users are left
        // alone.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // Recently modified folders are spared, since one made by another process may not have its
        // lock yet.
        if (now - st.st_mtime < minimumAgeSeconds) continue;
        int fd = openLocked(path, false);
        if (fd < 0) continue;  // a running export holds it
        std::error_code ec;
        std::filesystem::remove_all(path, ec);  // links inside are removed, never followed
        ::close(fd);
        // A folder only partly removed is not counted.
        if (!ec) ++removed;
    }
    return removed;
}

std::unique_ptr<PrivateTemporaryFolder> PrivateTemporaryFolder::create(const std::string& prefix,
                                                                       std::string* problem) {
    const std::string base = baseDirectory();
    // The count is ignored: a failed clean-up never stops a new folder being made.
    removeAbandoned(base, prefix);
    // mkdtemp edits this template in place, so afterwards pattern holds the real path.
    std::string pattern = base + "/" + prefix + kTemplateSuffix;
    // mkdtemp makes the folder with mode 0700 under a name nobody could have made first.
    if (!::mkdtemp(pattern.data())) {
        if (problem) *problem = pattern + ": " + std::strerror(errno);
        return nullptr;
    }
    // Locked right after creation; until then removeAbandoned's age check keeps the new folder
    // from being taken.
    int fd = openLocked(pattern, true);
    if (fd < 0) {
        // When the lock fails, the reason is recorded and the empty new folder removed, so no
        // unlocked folder is left behind.
        if (problem) *problem = pattern + ": " + std::strerror(errno);
        ::rmdir(pattern.c_str());
        return nullptr;
    }
    return std::unique_ptr<PrivateTemporaryFolder>(new PrivateTemporaryFolder(pattern, fd));
}

PrivateTemporaryFolder::PrivateTemporaryFolder(std::string path, int lockDescriptor)
    : path_(std::move(path)), lockDescriptor_(lockDescriptor) {}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    remove();
}

bool PrivateTemporaryFolder::remove() {
    // A negative descriptor marks the folder as already removed, so repeated calls and the
    // destructor do nothing more.
    if (lockDescriptor_ < 0) return true;
    std::error_code ec;
    // Contents are deleted while the lock is still held, so removeAbandoned in another process
    // does not start on the same folder.
    std::filesystem::remove_all(path_, ec);
    ::close(lockDescriptor_);
    lockDescriptor_ = -1;
    // The descriptor is closed and cleared even when removal failed; the result only reports that
    // failure.
    return !ec;
}

}  // namespace kestrin
