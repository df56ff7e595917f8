/*
 * Keeps the append-only journal of state changes made since the last snapshot, using raw POSIX
 * file calls so that each record can be flushed with fdatasync before it counts. reset truncates
 * the file and writes the header naming the snapshot; append adds one JSON line per change; read,
 * used at start-up, returns the records that follow a given snapshot. The file descriptor stays
 * open between calls, and end_ keeps the file's length so that a failed append can be cut back
 * off.
 */
#include "standin/StateJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {

// Loops because write may store only part of the data; a return of zero is taken as failure, since
// the loop would otherwise never end.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Callers set errno to 0 beforehand, so a failure with errno still 0 means write returned 0, which
// is shown as "short write".
std::string systemError() {
    return errno ? std::strerror(errno) : "short write";
}

}  // namespace

StateJournal::StateJournal(std::filesystem::path file) : file_(std::move(file)) {}

StateJournal::~StateJournal() {
    close();
}

// Safe to call twice; fd_ is -1 afterwards, which is what usable() and append check.
void StateJournal::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Reads the whole file into memory under the kMaxFileSize cap. Only newline-terminated lines
// count. The records after the header are returned only when the header names `snapshot`;
// otherwise none are, with no error.
bool StateJournal::read(uint64_t snapshot, std::vector<Value>& records, std::string& error) const {
    records.clear();
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing journal is normal before the first reset and means no changes to replay.
        if (errno == ENOENT) return true;
        error = "cannot read " + file_.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::string text;
    // A directory or other non-regular file fails here, and the error below is reported.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok && static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
        ::close(fd);
        error = file_.string() + " is too large to be a journal of this program";
        return false;
    }
    if (ok) {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < text.size()) {
            ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // shorter than it was a moment ago: take what is there
            done += static_cast<size_t>(n);
        }
        // Trims the buffer to what was actually read if the file shrank while it was being read.
        text.resize(done);
    }
    ::close(fd);
    if (!ok) {
        error = "cannot read " + file_.string();
        return false;
    }

    // Only complete lines count: a crash during a write leaves the last one unfinished.
    std::vector<std::string_view> lines;
    // The loop stops at the last newline, so any text after it (a line that was only partly
    // written) is left out.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.emplace_back(text.data() + start, end - start);
    }
    // An empty file, or one whose header line was never finished, means no records.
    if (lines.empty()) return true;
    // Parsing with exceptions off lets a garbled header fail the object check below instead of
    // throwing.
    Value header = Value::parse(lines.front(), nullptr, false);
    if (!header.is_object() || !header.contains("Snapshot") ||
        !header["Snapshot"].is_number_unsigned() ||
        header["Snapshot"].get<uint64_t>() != snapshot) {
        return true;  // the snapshot holds these changes already
    }
    // Lines are applied in file order from the line after the header.
    for (size_t i = 1; i < lines.size(); ++i) {
        Value record = Value::parse(lines[i], nullptr, false);
        if (record.is_object()) {
            records.push_back(std::move(record));
            continue;
        }
        // Garbage can only end the file (a write cut short by a crash, never acknowledged);
        // anything readable after it means the file was damaged.
        for (size_t later = i + 1; later < lines.size(); ++later) {
            if (Value::parse(lines[later], nullptr, false).is_object()) {
                error = file_.string() + " is damaged at line " + std::to_string(i + 1);
                records.clear();
                return false;
            }
        }
        break;
    }
    return true;
}

// Truncates the file to nothing and writes the one header line, flushed to disk. After a failure
// the descriptor is closed, so append refuses until a later reset succeeds.
bool StateJournal::reset(uint64_t snapshot, std::string& error) {
    // Reopens when an earlier failure closed the descriptor, which is how reset makes the journal
    // usable again; O_APPEND keeps every later write at the file's current end, even after a
    // truncate.
    if (fd_ < 0) fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string header = Value{{"Snapshot", snapshot}}.dump() + "\n";
    // Cleared so that systemError can tell a real system error from a short write.
    errno = 0;
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || !writeAll(fd_, header) || ::fdatasync(fd_) != 0) {
        error = "cannot start " + file_.string() + " afresh: " + systemError();
        close();
        return false;
    }
    size_ = 0;
    // Example: {"Snapshot":7} plus a newline is 15 bytes, so end_ becomes 15 while size_ counts
    // only records.
    end_ = header.size();
    return true;
}

// A record counts only after its line is written in full and flushed. If that fails, the file is
// cut back to end_ so that no partial line survives.
bool StateJournal::append(const Value& record, std::string& error) {
    if (fd_ < 0) {
        error = "the journal " + file_.string() + " is closed after an earlier failure";
        return false;
    }
    // Compact one-line JSON; invalid UTF-8 in strings is replaced rather than making dump throw,
    // so every record can be written.
    const std::string line = record.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
    errno = 0;
    if (writeAll(fd_, line) && ::fdatasync(fd_) == 0) {
        // end_ and size_ advance only on success, so end_ always marks the last fully acknowledged
        // byte.
        end_ += line.size();
        size_ += line.size();
        return true;
    }
    error = "cannot write " + file_.string() + ": " + systemError();
    // A record that may be half on disk must not come back after a restart; the caller reports
    // the change as failed.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0 || ::fdatasync(fd_) != 0) close();
    return false;
}

}  // namespace kestrin
