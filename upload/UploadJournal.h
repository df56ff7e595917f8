// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logging/Log.h"
#include "platform/KError.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The uploads that were started and not yet written back, kept on disk so that the next export
// knows, after a crash or a lost answer, which images the service may hold already and must look
// for before it sends them again. One file per user beside the preferences, shared by every
// process of the user: an append-only log of JSON lines ({"begin": {...}} and {"end": {...}}),
// each change appended under an advisory lock, a begin flushed to disk before it returns, and the
// log rewritten with only the open entries once it has grown.
//
// Bounded: at most kMaximumEntries open, none older than kMaximumAge, a file of at most
// kMaximumFileSize. A damaged file is set aside with a notice and the journal starts afresh; a
// journal that cannot be written is logged and never stops an upload.
class UploadJournal {
  public:
    L4_LOGGABLE_ROOT(UploadJournal)

    struct Entry {
        std::uint64_t albumId = 0;
        std::string md5;            // of the bytes sent, lower-case hexadecimal
        std::uint64_t imageId = 0;  // the image replaced, 0 for a new one
        std::string fileName;       // as sent
        std::uint64_t size = 0;     // bytes sent
        std::int64_t started = 0;   // seconds since the epoch
    };

    static constexpr std::size_t kMaximumEntries = 1000;
    static constexpr std::int64_t kMaximumAge = 60 * 24 * 3600;
    static constexpr std::uintmax_t kMaximumFileSize = 1u << 20;
    // A line longer than this is damage, not an entry.
    static constexpr std::size_t kMaximumLineLength = 4096;
    // The log is rewritten when it holds this many lines more than open entries.
    static constexpr std::size_t kCompactAfter = 256;

    // "$XDG_CONFIG_HOME/com.kestrin.Kestrin.uploads"
    static std::filesystem::path defaultPath();

    explicit UploadJournal(std::filesystem::path file);

    // Records an upload about to start, durably (flushed to disk) before it returns; an entry for
    // the same gallery and content is replaced. False when it could not be written (logged).
    bool begin(const Entry& entry);
    // Forgets the upload of this content to this gallery (an end lost in a crash costs one look
    // at the gallery later, nothing more).
    void end(std::uint64_t albumId, const std::string& md5);
    // The entry for this content and gallery, if an upload of it was left unfinished.
    std::optional<Entry> find(std::uint64_t albumId, const std::string& md5);
    std::vector<Entry> entries();

    const std::filesystem::path& path() const { return file_; }

  private:
    struct Log {
        std::vector<Entry> open;  // in the order they began
        std::size_t lines = 0;
    };
    // Under the lock: the open entries on disk (a damaged or oversized file set aside).
    Log load();
    // Under the lock: appends one line, flushed to disk when `durable`; rewrites the log with
    // the open entries alone when it has grown, or when the line would not fit.
    bool append(const std::string& line, bool durable, Log& log);
    bool rewrite(const std::vector<Entry>& entries);

    std::filesystem::path file_;
    std::mutex mutex_;  // this process's threads; other processes wait on the file lock
};

}  // namespace kestrin
