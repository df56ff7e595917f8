#pragma once

#include "logging/L4WriterAppender.h"

#include <string>

namespace kestrin::logging {

// Writes to a file ("~" expanded), appending to it or truncating it when opened. A file that
// cannot be created is reported and the appender drops its events; nothing is thrown.
class L4FileAppender : public L4WriterAppender {
  public:
    L4FileAppender(std::shared_ptr<L4Layout> layout, const std::string& fileName,
                   bool append = true);
    // "File" (required), "Append" (true when missing) plus the writer's keys.
    explicit L4FileAppender(const L4Properties& properties);

    std::string fileName() const;
    bool isAppend() const;
    // Reopens the file: an empty name releases it. Throws FileNotFoundException when the file
    // cannot be created or opened.
    void setupFile();
    // Sets the name and reopens, reporting a failure.
    void setFileName(const std::string& fileName);

  protected:
    // With the lock held: setupFile, reporting instead of throwing.
    bool setupFileReporting();
    // With the lock held, after a roll-over: reopens the live file for appending, reporting a
    // failure.
    bool reopenAfterRollOver();
    const std::string& fileNameLocked() const { return fileName_; }

  private:
    void openFile(bool truncate);
    bool openFileReporting(bool truncate);

    std::string fileName_;
    bool append_ = true;
};

}  // namespace kestrin::logging
