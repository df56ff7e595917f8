/*
 * Buffers formatted lines in buffer_ and writes them to a file descriptor with write. append and
 * writeLine add a line and grow offset_, which counts buffered bytes too, then flush at once or
 * from 64 KiB. setHandle writes the layout's header, and closeHandle writes its footer, flushes
 * and closes an owned descriptor. The helpers that take no lock are reached here with mutex()
 * already held, as the constructor, close and flush show. Each instance registers in a
 * process-wide set that is flushed at exit.
 */
#include "logging/L4WriterAppender.h"

#include "logging/AsciiText.h"
#include "logging/L4Layout.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4Properties.h"
#include "platform/Format.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

namespace kestrin::logging {

namespace {

// Even without immediate flushing, the buffer is written once it reaches this size.
constexpr size_t kBufferLimit = 64 * 1024;
// Enough of the lost text to recognise it; a whole buffer would flood standard error.
constexpr size_t kReportedTextLimit = 200;

// "first 200 bytes... (N more bytes not written)"
std::string unwrittenExcerpt(std::string_view text) {
    // A 250-byte text gives its first 200 bytes followed by "... (50 more bytes not written)".
    if (text.size() <= kReportedTextLimit) return std::string(text);
    return std::string(text.substr(0, kReportedTextLimit)) + "... (" +
           std::to_string(text.size() - kReportedTextLimit) + " more bytes not written)";
}

// Buffered appenders that are still alive, flushed when the process exits: appenders attached
// to the process-wide loggers are never destroyed, so nothing else would write their tail.
struct LiveAppenders {
    std::mutex mutex;
    std::set<L4WriterAppender*> appenders;
};

LiveAppenders& liveAppenders() {
    // Allocated with new and never deleted, so the set is still usable when the exit handler runs.
    // The handler is registered once, on first use.
    static auto* live = [] {
        auto* created = new LiveAppenders();
        std::atexit([] {
            std::lock_guard lock(liveAppenders().mutex);
            // The set's mutex is held while each appender's own flush takes that appender's mutex.
            for (L4WriterAppender* appender : liveAppenders().appenders) appender->flush();
        });
        return created;
    }();
    return *live;
}

void registerLive(L4WriterAppender* appender) {
    std::lock_guard lock(liveAppenders().mutex);
    liveAppenders().appenders.insert(appender);
}

void unregisterLive(L4WriterAppender* appender) {
    std::lock_guard lock(liveAppenders().mutex);
    liveAppenders().appenders.erase(appender);
}

}  // namespace

L4WriterAppender::L4WriterAppender() {
    registerLive(this);
}

L4WriterAppender::L4WriterAppender(std::shared_ptr<L4Layout> layout, int handle, bool ownsHandle) {
    registerLive(this);
    setLayout(std::move(layout));
    std::lock_guard lock(mutex());
    setHandle(handle, ownsHandle, 0);
}

L4WriterAppender::L4WriterAppender(const L4Properties& properties)
    : L4AppenderSkeleton(properties) {
    // Without the key, every line is written as soon as it is appended.
    immediateFlush_ = properties.boolForKey("ImmediateFlush", true);
    registerLive(this);
}

L4WriterAppender::~L4WriterAppender() {
    unregisterLive(this);
    std::lock_guard lock(mutex());
    if (!closedLocked()) closeHandle();
}

bool L4WriterAppender::immediateFlush() const {
    std::lock_guard lock(mutex());
    return immediateFlush_;
}

void L4WriterAppender::setImmediateFlush(bool immediateFlush) {
    std::lock_guard lock(mutex());
    immediateFlush_ = immediateFlush;
    // Switching to immediate flushing first writes whatever is pending.
    if (immediateFlush_) flushLocked();
}

std::string L4WriterAppender::encoding() const {
    std::lock_guard lock(mutex());
    return encoding_;
}

void L4WriterAppender::setEncoding(const std::string& encoding) {
    std::lock_guard lock(mutex());
    encoding_ = encoding;
}

void L4WriterAppender::close() {
    std::lock_guard lock(mutex());
    if (closedLocked()) return;
    closeHandle();
    // The handle is closed before the appender is marked closed, because writeLine refuses a
    // closed appender and the footer would be lost.
    closeLocked();
}

void L4WriterAppender::flush() {
    std::lock_guard lock(mutex());
    flushLocked();
}

void L4WriterAppender::append(const L4LoggingEvent& event) {
    if (closedLocked()) {
        L4LogLog::warn("Not allowed to write to a closed appender.");
        return;
    }
    if (handle_ < 0) {
        // Reported once; setHandle clears the flag, so the next time the handle is lost it is
        // reported again.
        if (!reportedNoHandle_)
            L4LogLog::error("No file handle for output stream set for the appender named:" +
                            nameLocked());
        reportedNoHandle_ = true;
        return;
    }
    const std::shared_ptr<L4Layout>& layout = layoutLocked();
    if (!layout) {
        if (!reportedNoLayout_)
            L4LogLog::error("No layout set for the appender named:" + nameLocked());
        reportedNoLayout_ = true;
        return;
    }
    // Cleared so that a layout removed later is reported again.
    reportedNoLayout_ = false;
    // Formatted straight into the output buffer: no copy of the line.
    const size_t start = buffer_.size();
    try {
        layout->formatInto(event, buffer_);
    } catch (...) {
        buffer_.resize(start);
        throw;
    }
    // Only the new text, from start on, is converted; earlier buffered lines are not scanned
    // again.
    internal::makeAsciiInPlace(buffer_, start);
    buffer_ += '\n';
    // The offset includes buffered bytes and the newline, so the rolling subclass sees the size
    // before any flush.
    offset_ += buffer_.size() - start;
    if (immediateFlush_ || buffer_.size() >= kBufferLimit) flushLocked();
}

void L4WriterAppender::writeLine(const std::string& text) {
    // Empty text, such as a layout without a header, writes nothing, not even a newline.
    if (text.empty() || handle_ < 0) return;
    if (closedLocked()) {
        L4LogLog::warn("Not allowed to write to a closed appender.");
        return;
    }
    size_t start = buffer_.size();
    buffer_ += text;
    internal::makeAsciiInPlace(buffer_, start);
    buffer_ += '\n';
    offset_ += buffer_.size() - start;
    if (immediateFlush_) flushLocked();
}

void L4WriterAppender::flushLocked() {
    if (buffer_.empty() || handle_ < 0) return;
    size_t done = 0;
    while (done < buffer_.size()) {
        // Loops because write may take only part of the buffer; an interrupted call is retried.
        ssize_t n = ::write(handle_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure too, since it would otherwise loop forever.
        if (n <= 0) {
            if (!reportedWriteFailure_)
                L4LogLog::error(format("Appender failed to write string:%@\n%@",
                                       unwrittenExcerpt(std::string_view(buffer_).substr(done)),
                                       std::strerror(errno)));
            // One report per run of failures; the flag is cleared after the next complete flush.
            reportedWriteFailure_ = true;
            buffer_.clear();  // dropped: keeping it would grow without bound
            return;
        }
        done += static_cast<size_t>(n);
    }
    reportedWriteFailure_ = false;
    buffer_.clear();
}

void L4WriterAppender::setHandle(int handle, bool ownsHandle, uint64_t offset) {
    // Any previous handle is closed first, so it gets its footer and pending bytes.
    closeHandle();
    handle_ = handle;
    ownsHandle_ = ownsHandle;
    // The caller supplies the starting offset, so size checks count bytes already in the file.
    offset_ = offset;
    if (handle_ >= 0) {
        reportedNoHandle_ = false;
        if (const auto& layout = layoutLocked()) writeLine(layout->header());
    }
}

void L4WriterAppender::closeHandle() {
    if (handle_ < 0) return;
    // The footer goes into the buffer and is flushed together with what is pending, before the
    // descriptor closes.
    if (const auto& layout = layoutLocked()) writeLine(layout->footer());
    flushLocked();
    // Descriptors the appender does not own are left open for their owner.
    if (ownsHandle_ && ::close(handle_) != 0)
        L4LogLog::error(
            format("Could not close file handle:%@\n%@", handle_, std::strerror(errno)));
    handle_ = -1;
    ownsHandle_ = false;
    offset_ = 0;
}

void L4WriterAppender::truncateLocked() {
    // Pending bytes are dropped rather than written, since the file is being emptied.
    buffer_.clear();
    offset_ = 0;
    if (handle_ >= 0 && ::ftruncate(handle_, 0) != 0)
        L4LogLog::error(format("Could not truncate the file of the appender named:%@\n%@",
                               nameLocked(), std::strerror(errno)));
}

}  // namespace kestrin::logging
