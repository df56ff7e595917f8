#pragma once

#include "logging/L4FileAppender.h"

#include <cstdint>
#include <optional>

namespace kestrin::logging {

// A file appender that rolls over by size: app.log is moved to app.1.log (app.1.log to
// app.2.log, ...) once it reaches the maximum size, the oldest backup being deleted.
class L4RollingFileAppender : public L4FileAppender {
  public:
    static constexpr uint64_t kDefaultMaximumFileSize = 10485760;
    static constexpr unsigned kDefaultMaxBackupIndex = 1;

    L4RollingFileAppender(std::shared_ptr<L4Layout> layout, const std::string& fileName,
                          bool append = true);
    // "MaximumFileSize", "MaxBackupIndex" plus the file appender's keys.
    explicit L4RollingFileAppender(const L4Properties& properties);

    uint64_t maximumFileSize() const;
    void setMaximumFileSize(uint64_t bytes);
    unsigned maxBackupIndex() const;
    void setMaxBackupIndex(unsigned index);

    // Moves the backups up by one and starts an empty file; with no backups, empties the file.
    void rollOver();

    // "1MB" => 1048576, "512kb" => 524288, "100" => 100; nothing for text that is not a
    // positive size.
    static std::optional<uint64_t> parseFileSize(const std::string& text);
    // ("logs/app.log", 2) => "logs/app.2.log"; ("app", 1) => "app.1".
    static std::string backupFileName(const std::string& fileName, unsigned index);

  protected:
    void append(const L4LoggingEvent& event) override;

  private:
    void rollOverLocked();
    void shiftBackups();

    uint64_t maximumFileSize_ = kDefaultMaximumFileSize;
    unsigned maxBackupIndex_ = kDefaultMaxBackupIndex;
    // Where the next roll-over happens; pushed further after a roll-over that failed, so that a
    // file that cannot be moved is not retried on every event.
    uint64_t nextRollOverOffset_ = kDefaultMaximumFileSize;
};

}  // namespace kestrin::logging
