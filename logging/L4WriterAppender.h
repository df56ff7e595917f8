#pragma once

#include "logging/L4AppenderSkeleton.h"

#include <cstdint>
#include <string>

namespace kestrin::logging {

// Writes each formatted event, as ASCII, followed by a line feed to a file descriptor. With
// immediate flush (the default) every event reaches the descriptor in one write; without it,
// events are buffered and written in blocks (and when the process exits).
class L4WriterAppender : public L4AppenderSkeleton {
  public:
    // The descriptor is closed with the appender when `ownsHandle`.
    L4WriterAppender(std::shared_ptr<L4Layout> layout, int handle, bool ownsHandle);
    // "ImmediateFlush" plus the skeleton's keys.
    explicit L4WriterAppender(const L4Properties& properties);
    ~L4WriterAppender() override;

    bool requiresLayout() const override { return true; }
    bool immediateFlush() const;
    void setImmediateFlush(bool immediateFlush);
    // Kept for configuration files; the text is always written as ASCII.
    std::string encoding() const;
    void setEncoding(const std::string& encoding);

    // Writes the footer, flushes and releases the handle.
    void close() override;
    // Writes what is buffered.
    void flush();

  protected:
    L4WriterAppender();

    void append(const L4LoggingEvent& event) override;

    // With the lock held: replaces the handle (writing the layout's header to the new one);
    // `offset` is how many bytes the file already holds.
    void setHandle(int handle, bool ownsHandle, uint64_t offset);
    // With the lock held: writes the footer, flushes and closes an owned handle.
    void closeHandle();
    int handleLocked() const { return handle_; }
    // Bytes in the file, buffered ones included.
    uint64_t offsetLocked() const { return offset_; }
    // With the lock held: the handle's text becomes empty.
    void truncateLocked();

  private:
    void writeLine(const std::string& text);
    void flushLocked();

    int handle_ = -1;
    bool ownsHandle_ = false;
    bool immediateFlush_ = true;
    std::string encoding_;
    std::string buffer_;
    uint64_t offset_ = 0;
    // Each problem is reported once until it clears, not once per event.
    bool reportedNoHandle_ = false;
    bool reportedNoLayout_ = false;
    bool reportedWriteFailure_ = false;
};

}  // namespace kestrin::logging
