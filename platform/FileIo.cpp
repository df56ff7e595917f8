/*
 * Reads whole files along with the stamp of the opened file, replaces files by writing a temporary
 * sibling and renaming it over the target, and moves files aside under unused names. Fd closes its
 * descriptor on every return path, and its close() lets the replace path see the close result
 * before it renames. posixError turns an errno value into a KError whose description names the
 * action and the path. FileStamp records device, inode, size and both times, so callers can
 * compare two versions of a file.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kestrin {

namespace {

KError posixError(int code, const std::string& what, const std::filesystem::path& path) {
    // For example, "Cannot open", "/a/b" and ENOENT give a description of the form: Cannot open
    // "/a/b": No such file or directory.
    return KError(
        kPOSIXErrorDomain, code,
        {{kLocalizedDescriptionKey, what + " \"" + path.string() + "\": " + std::strerror(code)}});
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close is seen (it can report a lost write).
    int close() {
        int rc = ::close(fd_);
        // Marked closed so that the destructor does not close the number a second time.
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take only part of the data, so the written prefix is dropped and the loop
        // continues. An interrupted call is retried.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The file a write should replace: the target of a symbolic link, else the path itself.
std::filesystem::path writeTarget(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        auto target = std::filesystem::read_symlink(path, ec);
        // A relative link target is resolved against the link's folder, so /home/u/a -> b gives
        // /home/u/b. If readlink fails, the path itself is used.
        if (!ec) return target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

bool FileStamp::operator==(const FileStamp& o) const {
    if (exists != o.exists) return false;
    // Two missing files are equal whatever their other fields hold.
    if (!exists) return true;
    return device == o.device && inode == o.inode && size == o.size &&
           sameTime(modified, o.modified) && sameTime(changed, o.changed);
}

FileStamp FileIo::stampAt(const std::filesystem::path& path) {
    struct stat st;
    // Any stat failure, not only a missing file, gives exists false.
    if (::stat(path.c_str(), &st) != 0) return {};
    return FileStamp::of(st);
}

std::optional<std::string> FileIo::readWhole(const std::filesystem::path& path, FileStamp* stamp,
                                             ErrorOut error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        setError(error, posixError(errno, "Cannot open", path));
        return std::nullopt;
    }
    struct stat st;
    // fstat on the open descriptor ties the stamp to the bytes actually read, even if the path is
    // renamed over in the meantime.
    if (::fstat(fd.get(), &st) != 0) {
        setError(error, posixError(errno, "Cannot read", path));
        return std::nullopt;
    }
    if (stamp) *stamp = FileStamp::of(st);
    std::string data;
    // The reserve is only a hint. Reading goes on until read returns 0, so a file that grows, or
    // one that reports size 0, is still read whole.
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, posixError(errno, "Cannot read", path));
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

bool FileIo::replaceAtomically(const std::filesystem::path& path, std::string_view contents,
                               ErrorOut error) {
    const std::filesystem::path target = writeTarget(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // For the target /d/Kestrin.keywords the template is /d/.Kestrin.keywords.XXXXXX. mkostemp
    // rewrites the X's in place, so tmpl then holds the real name used by rename and unlink.
    // Staying in the same folder keeps the rename on one file system.
    std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (raw < 0) {
        setError(error, posixError(errno, "Cannot create a temporary file for", target));
        return false;
    }
    Fd fd(raw);
    // errno is saved first because unlink can overwrite it.
    auto fail = [&](const char* what) {
        int code = errno;
        ::unlink(tmpl.c_str());
        setError(error, posixError(code, what, target));
        return false;
    };

    struct stat old;
    // Only an existing target passes its permission bits on; otherwise mkostemp's 0600 stays.
    if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail("Cannot set the permissions of");
    if (!writeAll(fd.get(), contents)) return fail("Cannot write");
    if (::fsync(fd.get()) != 0) return fail("Cannot flush");
    // Closing before the rename means a write error reported only by close keeps the old file in
    // place.
    if (fd.close() != 0) return fail("Cannot close");
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail("Cannot replace");

    // The rename itself is durable only once the folder is flushed.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL is tolerated because some file systems do not support fsync on a folder. A false
    // result here comes after the rename, so the new contents are already in place.
    if (dir.get() < 0 || (::fsync(dir.get()) != 0 && errno != EINVAL)) {
        setError(error, posixError(errno, "Cannot flush the folder of", target));
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> FileIo::moveAside(const std::filesystem::path& path,
                                                       const std::string& suffix, ErrorOut error) {
    // Attempt 1 uses the bare suffix and later attempts add "-2" up to "-999", for example x.bak
    // then x.bak-2.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path aside = path;
        aside += suffix;
        if (attempt > 1) aside += "-" + std::to_string(attempt);
        // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of overwriting, so an
        // occupied name just moves on to the next attempt.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // The file system cannot refuse to replace; check first instead.
            std::error_code ec;
            if (std::filesystem::exists(aside, ec)) continue;
            if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
        }
        // Any other errno, such as ENOENT for a missing source, ends the search at once.
        setError(error, posixError(errno, "Cannot move aside", path));
        return std::nullopt;
    }
    // Reached only when every one of the 999 names was taken.
    setError(error, posixError(EEXIST, "Cannot move aside", path));
    return std::nullopt;
}

std::optional<std::filesystem::path> FileIo::moveDamagedAside(const std::filesystem::path& path,
                                                              ErrorOut error) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return moveAside(path, std::string(".corrupt-") + stamp, error);
}

}  // namespace kestrin
