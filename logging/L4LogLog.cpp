/*
 * Writes the library's diagnostics either to a sink function set by tests or straight to a file
 * descriptor, with one mutex so that lines from different threads don't interleave. Two atomic
 * flags are read on every call: quiet mode silences all three kinds, and debug lines also need
 * internal debugging to be on. Each text passes through asciiText before it is delivered, and each
 * entry point is noexcept.
 */
#include "logging/L4LogLog.h"

#include "logging/AsciiText.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace kestrin::logging {

namespace {

std::atomic<bool> internalDebugging{false};
std::atomic<bool> quietMode{false};

std::mutex& sinkMutex() {
    // These are allocated and never deleted, so the mutex and the sink still exist if diagnostics
    // are emitted during static destruction.
    static auto* mutex = new std::mutex();
    return *mutex;
}
L4LogLog::Sink& sink() {
    static auto* s = new L4LogLog::Sink();
    return *s;
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop resumes at the first unwritten byte.
        // On EINTR it retries the same chunk.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to report a failure of the report itself
        done += static_cast<size_t>(n);
    }
}

void emit(int fd, const char* prefix, const std::string& message,
          const std::exception* exception) noexcept {
    try {
        // Both strings are built before the lock is taken, so the lock is held only while they are
        // delivered.
        std::string first = internal::asciiText(prefix + message);
        std::string second;
        if (exception) second = internal::asciiText(prefix + std::string(exception->what()));
        std::lock_guard lock(sinkMutex());
        // With a sink set, the message and the exception text arrive as two separate calls,
        // without line breaks.
        if (sink()) {
            sink()(first);
            if (exception) sink()(second);
            return;
        }
        // One write per message so that concurrent reports don't interleave.
        std::string text = first + "\n";
        if (exception) text += second + "\n";
        writeAll(fd, text);
    } catch (...) {
        // A failure while reporting is swallowed.
    }
}

bool debugOn() {
    return internalDebugging.load() && !quietMode.load();
}

}  // namespace

void L4LogLog::debug(const std::string& message) noexcept {
    if (debugOn()) emit(STDOUT_FILENO, kPrefix, message, nullptr);
}
void L4LogLog::debug(const std::string& message, const std::exception& exception) noexcept {
    if (debugOn()) emit(STDOUT_FILENO, kPrefix, message, &exception);
}
void L4LogLog::warn(const std::string& message) noexcept {
    if (!quietMode.load()) emit(STDERR_FILENO, kWarnPrefix, message, nullptr);
}
void L4LogLog::warn(const std::string& message, const std::exception& exception) noexcept {
    if (!quietMode.load()) emit(STDERR_FILENO, kWarnPrefix, message, &exception);
}
void L4LogLog::error(const std::string& message) noexcept {
    if (!quietMode.load()) emit(STDERR_FILENO, kErrorPrefix, message, nullptr);
}
void L4LogLog::error(const std::string& message, const std::exception& exception) noexcept {
    if (!quietMode.load()) emit(STDERR_FILENO, kErrorPrefix, message, &exception);
}

void L4LogLog::setInternalDebuggingEnabled(bool enabled) {
    internalDebugging.store(enabled);
}
bool L4LogLog::isInternalDebuggingEnabled() {
    return internalDebugging.load();
}
void L4LogLog::setQuietModeEnabled(bool enabled) {
    quietMode.store(enabled);
}
bool L4LogLog::isQuietModeEnabled() {
    return quietMode.load();
}

void L4LogLog::setSink(Sink s) {
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}

}  // namespace kestrin::logging
