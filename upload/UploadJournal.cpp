// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/UploadJournal.h"

#include "platform/BundleIdentifier.h"
#include "platform/FileIo.h"
#include "platform/FileNotices.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace kestrin {

namespace {

constexpr const char* kAlbumId = "AlbumID";
constexpr const char* kMd5 = "MD5";
constexpr const char* kImageId = "ImageID";
constexpr const char* kFileName = "FileName";
constexpr const char* kSize = "Size";
constexpr const char* kStarted = "Started";
constexpr const char* kBegin = "begin";
constexpr const char* kEnd = "end";

// Closes a descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Holds an exclusive advisory lock on the journal's lock file while it lives; a lock that cannot
// be had leaves the journal to this process's own mutex.
class FileLock {
  public:
    // O_NOFOLLOW refuses a lock file that is a symbolic link. flock is retried only when a signal
    // interrupted it; on any other failure, or when the open failed, the object lives on without
    // holding the lock.
    explicit FileLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_.get() < 0) return;
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

  private:
    Descriptor fd_;
};

// A missing, negative or non-integer value reads as 0, which load treats as no album for AlbumID.
std::uint64_t unsignedAt(const Value& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

std::string textAt(const Value& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Exactly 32 lower-case hexadecimal characters; upper-case digits fail.
bool isDigest(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The replace handler writes invalid UTF-8 in the file name as replacement characters instead of
// throwing.
std::string beginLine(const UploadJournal::Entry& e) {
    return Value{{kBegin,
                  {{kAlbumId, e.albumId},
                   {kMd5, e.md5},
                   {kImageId, e.imageId},
                   {kFileName, e.fileName},
                   {kSize, e.size},
                   {kStarted, e.started}}}}
               .dump(-1, ' ', false, Value::error_handler_t::replace) +
           "\n";
}

std::string endLine(std::uint64_t albumId, const std::string& md5) {
    return Value{{kEnd, {{kAlbumId, albumId}, {kMd5, md5}}}}.dump() + "\n";
}

// Partial writes resume where they stopped and EINTR is retried; a zero-byte write or any other
// error returns false with errno set.
bool writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path UploadJournal::defaultPath() {
    return Paths::configHome() / (std::string(kBundleIdentifier) + ".uploads");
}

UploadJournal::UploadJournal(std::filesystem::path file) : file_(std::move(file)) {}

UploadJournal::Log UploadJournal::load() {
    Log log;
    // A missing file (ENOENT) is the usual empty journal and draws no warning.
    Descriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            L4_WARN("The upload journal %@ cannot be read: %@", file_.string(),
                    std::string(std::strerror(errno)));
        return log;
    }
    std::string reason;
    std::string text;
    struct stat st {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "it is not a plain file";
    } else if (static_cast<std::uintmax_t>(st.st_size) > kMaximumFileSize) {
        reason = "larger than " + std::to_string(kMaximumFileSize) + " bytes";
    } else {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            // Reading stops early at end of file if the file shrank; text is cut to what arrived.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    const std::int64_t oldest = now() - kMaximumAge;
    for (std::size_t at = 0; reason.empty() && at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        // A last line without its end is an append a kill cut short: nothing to read in it.
        if (newline == std::string::npos) break;
        const std::string_view line(text.data() + at, newline - at);
        at = newline + 1;
        // Every complete line counts, including ends and replaced begins; append compares this
        // count with the open entries to decide on compaction.
        ++log.lines;
        // Parsing with exceptions off yields a discarded value for bad JSON, which then fails
        // is_object.
        Value record = line.size() <= kMaximumLineLength
                           ? Value::parse(line.begin(), line.end(), nullptr, false)
                           : Value(Value::value_t::discarded);
        // Each record must be an object with exactly one key, begin or end.
        if (!record.is_object() || record.size() != 1) {
            reason = "line " + std::to_string(log.lines) + " is no journal entry";
            break;
        }
        if (record.contains(kBegin) && record[kBegin].is_object()) {
            const Value& v = record[kBegin];
            Entry e;
            e.albumId = unsignedAt(v, kAlbumId);
            e.md5 = textAt(v, kMd5);
            e.imageId = unsignedAt(v, kImageId);
            e.fileName = textAt(v, kFileName);
            e.size = unsignedAt(v, kSize);
            e.started = static_cast<std::int64_t>(unsignedAt(v, kStarted));
            // A begin without an album or a valid digest is skipped quietly and does not mark the
            // file damaged.
            if (e.albumId == 0 || !isDigest(e.md5)) continue;
            // A later begin for the same album and digest replaces the earlier one and moves to
            // the back, the newest place.
            std::erase_if(log.open,
                          [&](const Entry& o) { return o.albumId == e.albumId && o.md5 == e.md5; });
            log.open.push_back(std::move(e));
        } else if (record.contains(kEnd) && record[kEnd].is_object()) {
            const std::uint64_t albumId = unsignedAt(record[kEnd], kAlbumId);
            const std::string md5 = textAt(record[kEnd], kMd5);
            // An end with no matching begin removes nothing.
            std::erase_if(log.open,
                          [&](const Entry& o) { return o.albumId == albumId && o.md5 == md5; });
        } else {
            reason = "line " + std::to_string(log.lines) + " is no journal entry";
        }
    }
    if (!reason.empty()) {
        std::optional<KError> error;
        auto aside = FileIo::moveDamagedAside(file_, &error);
        L4_WARN("The upload journal %@ is damaged (%@); set aside as %@", file_.string(), reason,
                aside ? aside->string() : std::string("(could not be moved)"));
        FileNotices::post(
            "Kestrin's list of unfinished uploads " + file_.string() + " was damaged (" + reason +
            ")" + (aside ? ". It is kept as " + aside->string() : std::string()) +
            ". Images whose upload was interrupted before may be uploaded once more; look for "
            "duplicates in your galleries.");
        // When the file cannot be moved it is deleted, so the next load does not find the same
        // damage again.
        if (!aside) ::unlink(file_.c_str());  // never let a damaged log block every upload
        return Log{};
    }
    // Age first, then count: the entries kept past kMaximumEntries are the newest, taken from the
    // back.
    std::erase_if(log.open, [&](const Entry& e) { return e.started < oldest; });
    if (log.open.size() > kMaximumEntries)
        log.open.erase(log.open.begin(), log.open.begin() + static_cast<std::ptrdiff_t>(
                                                                log.open.size() - kMaximumEntries));
    return log;
}

// Only begin lines for the open entries are written, so every end line and replaced begin
// disappears from the file.
bool UploadJournal::rewrite(const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& e : entries) text += beginLine(e);
    std::optional<KError> error;
    if (FileIo::replaceAtomically(file_, text, &error)) return true;
    L4_WARN("The upload journal %@ could not be rewritten: %@", file_.string(),
            error ? error->localizedDescription() : std::string("unknown"));
    return false;
}

bool UploadJournal::append(const std::string& line, bool durable, Log& log) {
    struct stat st {};
    // Example: 300 lines with 40 open gives 300 >= 296, so the log is rewritten.
    const bool grown = log.lines >= log.open.size() + kCompactAfter;
    // A failed stat, as for a missing file, counts as not full.
    const bool full = ::stat(file_.c_str(), &st) == 0 &&
                      static_cast<std::uintmax_t>(st.st_size) + line.size() > kMaximumFileSize;
    if (grown || full) return rewrite(log.open);  // the change is in log.open already
    Descriptor fd(
        ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // With `durable`, fdatasync pushes the data to disk before success is reported; the warning
    // reports errno from whichever step failed.
    if (fd.get() < 0 || !writeAll(fd.get(), line) || (durable && ::fdatasync(fd.get()) != 0)) {
        L4_WARN("The upload journal %@ could not be written: %@", file_.string(),
                std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

bool UploadJournal::begin(const Entry& entry) {
    try {
        std::lock_guard guard(mutex_);
        std::error_code ec;
        // Failure to create the directory is ignored here; the lock and the append then fail and
        // are logged.
        std::filesystem::create_directories(file_.parent_path(), ec);
        // This process's mutex first, then the file lock, then the load, so the log changed is the
        // one on disk.
        FileLock lock(file_.string() + ".lock");
        Log log = load();
        Entry e = entry;
        if (e.started == 0) e.started = now();
        std::erase_if(log.open,
                      [&](const Entry& o) { return o.albumId == e.albumId && o.md5 == e.md5; });
        log.open.push_back(e);
        // The oldest go first: they are the least likely to be exported again.
        if (log.open.size() > kMaximumEntries) {
            log.open.erase(log.open.begin());
            return rewrite(log.open);
        }
        return append(beginLine(e), true, log);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "The upload journal %@ could not be updated", file_.string());
        return false;
    }
}

void UploadJournal::end(std::uint64_t albumId, const std::string& md5) {
    try {
        std::lock_guard guard(mutex_);
        FileLock lock(file_.string() + ".lock");
        Log log = load();
        const auto ended = std::erase_if(
            log.open, [&](const Entry& o) { return o.albumId == albumId && o.md5 == md5; });
        // Nothing open for this album and digest: the file is left untouched.
        if (ended == 0) return;
        // Not flushed: an end lost in a crash costs one look at the gallery later.
        if (!log.open.empty()) {
            // A failed append is only logged.
            append(endLine(albumId, md5), false, log);
            return;
        }
        // Nothing open: the log starts over, empty.
        Descriptor fd(::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0)
            L4_WARN("The upload journal %@ could not be emptied: %@", file_.string(),
                    std::string(std::strerror(errno)));
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "The upload journal %@ could not be updated", file_.string());
    }
}

std::optional<UploadJournal::Entry> UploadJournal::find(std::uint64_t albumId,
                                                        const std::string& md5) {
    // Each call reloads the file under both locks, through entries().
    for (Entry& e : entries())
        if (e.albumId == albumId && e.md5 == md5) return std::move(e);
    return std::nullopt;
}

std::vector<UploadJournal::Entry> UploadJournal::entries() {
    try {
        std::lock_guard guard(mutex_);
        FileLock lock(file_.string() + ".lock");
        // Even a read may set a damaged file aside, since load does.
        return load().open;
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "The upload journal %@ could not be read", file_.string());
        return {};
    }
}

}  // namespace kestrin
