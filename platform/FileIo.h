#pragma once

#include "platform/KError.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// Error domain of failed system calls; the code is the errno value.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

// What identifies one version of a file: a file replaced by rename gets a new inode, an edit in
// place a new size or time.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const struct stat& st);
    bool operator==(const FileStamp& other) const;
};

// Whole-file reads and crash-safe replacement.
class FileIo {
  public:
    // The stamp of the file at a path; exists is false when there is none.
    static FileStamp stampAt(const std::filesystem::path& path);

    // The whole file, and the stamp of the very file that was read.
    static std::optional<std::string> readWhole(const std::filesystem::path& path,
                                                FileStamp* stamp = nullptr,
                                                ErrorOut error = nullptr);

    // Replaces the file with the contents so that it is always either the old or the new file,
    // also after a crash: temporary file in the same folder, fsync, rename, fsync of the folder.
    // A symbolic link is followed; the old file's permissions are kept, a new file gets 0600.
    static bool replaceAtomically(const std::filesystem::path& path, std::string_view contents,
                                  ErrorOut error = nullptr);

    // Renames the file to "<path><suffix>" (then "<path><suffix>-2", ...) without replacing
    // anything; the new path, or nothing.
    static std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path,
                                                          const std::string& suffix,
                                                          ErrorOut error = nullptr);

    // Keeps a damaged file for the user to inspect: moveAside with ".corrupt-<UTC time>", e.g.
    // "Kestrin.keywords" => "Kestrin.keywords.corrupt-20261213T054500Z".
    static std::optional<std::filesystem::path> moveDamagedAside(const std::filesystem::path& path,
                                                                 ErrorOut error = nullptr);
};

}  // namespace kestrin
