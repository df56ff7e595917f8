/*
 * Checks or makes the export folder and writes each rendered file into it with plain POSIX calls.
 * prepareFolder makes a missing folder, parents included, with mode 0700, and then accepts only a
 * real directory owned by the effective user. write replaces any entry at the path with a new 0600
 * file, and removes that file again if writing or closing fails. Both return false with a sentence
 * and the system's error text in `problem`.
 */
#include "host/ExportFileWriter.h"

#include "platform/Format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrin {

bool ExportFileWriter::prepareFolder(const std::filesystem::path& folder, std::string* problem) {
    struct stat st {};
    // lstat rather than stat, so a symbolic link standing in the folder's place is judged as a
    // link and then fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        std::error_code ec;
        if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
        // EEXIST is accepted because something may appear between the lstat and the mkdir; the
        // second lstat then decides what it is.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *problem = format("The export folder %@ cannot be made: %@", folder.string(),
                              std::strerror(errno));
            return false;
        }
        if (::lstat(folder.c_str(), &st) != 0) {
            *problem = format("The export folder %@ cannot be made: %@", folder.string(),
                              std::strerror(errno));
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *problem =
            format("The export folder %@ is not a folder of this user's own.", folder.string());
        return false;
    }
    return true;
}

bool ExportFileWriter::write(const std::filesystem::path& path, const ExportData& data,
                             std::string* problem) {
    // A file or link of the same name goes first (a link is removed, never followed); O_EXCL
    // then refuses whatever takes its place in between.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *problem = format("cannot write %@: %@", path.string(), std::strerror(errno));
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = format("cannot write %@: %@", path.string(), std::strerror(errno));
        return false;
    }
    const std::uint8_t* p = data.data();
    size_t left = data.size();
    int error = 0;
    // A write may take fewer bytes than asked, so the loop moves on by what was taken; EINTR
    // simply retries.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The first write error is kept; a failing close counts only when the writes all succeeded.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        *problem = format("cannot write %@: %@", path.string(), std::strerror(error));
        return false;
    }
    return true;
}

}  // namespace kestrin
