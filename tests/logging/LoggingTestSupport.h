/*
 * Test helpers for the logging tests: an appender that records each event it receives, a capture
 * of the logging library's internal diagnostics, a temporary directory, file readers, and a
 * redirect of a standard stream to a file. The capture classes act only while alive: they install
 * their hook in the constructor and undo it in the destructor, so a test scopes them with a local
 * variable. Readers return copies taken under a lock, so a test may read while other threads still
 * log.
 */
#pragma once

#include "logging/L4AppenderSkeleton.h"
#include "logging/L4Layout.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggingEvent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kestrin::logging::test {

// Keeps what it receives: the layout's text when it has a layout, and the event's fields.
class RecordingAppender : public L4AppenderSkeleton {
  public:
    struct Record {
        std::string level;
        std::string logger;
        std::string message;
        std::string text;  // the layout's output
        std::optional<std::string> exception;
        int line = -1;
        std::string method;
    };

    explicit RecordingAppender(std::string name = "recorder") { setName(name); }

    // Returns a copy made under the lock, so the caller can iterate while append keeps pushing
    // from other threads.
    std::vector<Record> records() const {
        std::lock_guard lock(recordsMutex_);
        return records_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        // records() copies the whole vector once, and the loop runs over that snapshot.
        for (const auto& r : records()) out.push_back(r.message);
        return out;
    }

  protected:
    void append(const L4LoggingEvent& event) override {
        Record record{event.level().stringValue(), event.loggerName(), event.renderedMessage(), {},
                      event.exceptionText(),       event.lineNumber(), event.methodName()};
        // The layout formats before the records lock is taken, so the lock guards only the push;
        // text stays empty when no layout is set.
        if (const auto& layout = layoutLocked()) record.text = layout->format(event);
        std::lock_guard lock(recordsMutex_);
        records_.push_back(std::move(record));
    }

  private:
    mutable std::mutex recordsMutex_;
    std::vector<Record> records_;
};

// Collects the internal diagnostics while alive.
class DiagnosticsCapture {
  public:
    DiagnosticsCapture() {
        // The sink captures this, which holds up because the std::mutex member makes the class
        // neither copyable nor movable.
        L4LogLog::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    // The sink is cleared rather than set back to an earlier one, so a capture nested inside
    // another also ends the outer one's collection.
    ~DiagnosticsCapture() { L4LogLog::setSink(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Matches whole lines exactly; a substring search has to go through all() instead.
    bool contains(const std::string& line) const {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }
    std::string all() const {
        std::string text;
        for (const auto& l : lines()) text += l + "\n";
        return text;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A fresh directory, removed with its content.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so the pattern must be a
        // writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-logXXXXXX");
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    // getline drops each newline, so text ending in "\n" gives no empty last line, while a last
    // line without one is still kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sends standard output (or error) to a file while alive.
class StreamCapture {
  public:
    explicit StreamCapture(int fd = STDOUT_FILENO) : fd_(fd) {
        path_ = dir_.file("stream");
        // Flushing every C stream first sends output that is already buffered to the original
        // target, not into the capture file.
        std::fflush(nullptr);
        // The duplicate keeps the original target open so restore can put it back.
        saved_ = ::dup(fd_);
        int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~StreamCapture() { restore(); }
    std::string text() {
        // Restoring flushes pending output into the file before it is read; any later output goes
        // to the original target again.
        restore();
        return readFile(path_);
    }

  private:
    void restore() {
        // saved_ is -1 once restored, so calling text() and then the destructor restores only
        // once.
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    // Declared before path_ and so constructed first, which lets the constructor body ask it for a
    // file name.
    TemporaryDirectory dir_;
    int fd_;
    int saved_ = -1;
    std::string path_;
};

}  // namespace kestrin::logging::test
