/*
 * Opens and reopens the appender's log file with POSIX calls and hands the descriptor and the
 * file's current size to the writer base through setHandle. The constructors and setFileName
 * expand "~", take the base's mutex, then open the file. The reporting paths turn an open failure
 * into an L4LogLog error and a false result, while setupFile lets FileNotFoundException escape.
 * Initial setup truncates only when append is off, but a reopen after a roll-over always appends.
 */
#include "logging/L4FileAppender.h"

#include "logging/FileNotFoundException.h"
#include "logging/L4ConfigurationException.h"
#include "logging/L4LogLog.h"
#include "logging/L4Properties.h"
#include "platform/Format.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrin::logging {

L4FileAppender::L4FileAppender(std::shared_ptr<L4Layout> layout, const std::string& fileName,
                               bool append)
    : fileName_(Paths::expandTilde(fileName)), append_(append) {
    setLayout(std::move(layout));
    // setupFileReporting expects the lock to be held, so it is taken here even though the object
    // is still being built.
    std::lock_guard lock(mutex());
    setupFileReporting();
}

L4FileAppender::L4FileAppender(const L4Properties& properties) : L4WriterAppender(properties) {
    auto file = properties.stringForKey("File");
    // A missing key and an empty value are both refused: the error is reported and then thrown, so
    // this constructor never produces an appender without a file.
    if (!file || file->empty()) {
        L4LogLog::error("Invalid filename; L4FileAppender properties require a file be specified.");
        throw L4ConfigurationException("File");
    }
    fileName_ = Paths::expandTilde(*file);
    append_ = properties.boolForKey("Append", true);
    std::lock_guard lock(mutex());
    setupFileReporting();
}

std::string L4FileAppender::fileName() const {
    std::lock_guard lock(mutex());
    return fileName_;
}

bool L4FileAppender::isAppend() const {
    std::lock_guard lock(mutex());
    return append_;
}

void L4FileAppender::setFileName(const std::string& fileName) {
    std::lock_guard lock(mutex());
    fileName_ = Paths::expandTilde(fileName);
    setupFileReporting();
}

void L4FileAppender::setupFile() {
    std::lock_guard lock(mutex());
    openFile(!append_);
}

void L4FileAppender::openFile(bool truncate) {
    // The old handle is released before anything else, so an empty name leaves the appender with
    // no file at all rather than keeping the previous one.
    closeHandle();
    if (fileName_.empty()) return;
    // O_APPEND: every write lands at the end, also after a truncation.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int handle = ::open(fileName_.c_str(), flags, 0644);
    if (handle < 0)
        throw FileNotFoundException(format("Couldn't create a file at %@", fileName_),
                                    std::strerror(errno));
    struct stat info {};
    // A failed fstat gives a starting size of 0 instead of an error; the descriptor stays open and
    // is still used.
    uint64_t size = ::fstat(handle, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    setHandle(handle, true, size);
}

bool L4FileAppender::setupFileReporting() {
    return openFileReporting(!append_);
}

bool L4FileAppender::reopenAfterRollOver() {
    // The live file is new, or still holds what a failed rename could not move: never truncate.
    return openFileReporting(false);
}

// FileNotFoundException is caught first so that its reason text is reported; any other exception
// from openFile falls to the general handler, and both cases return false.
bool L4FileAppender::openFileReporting(bool truncate) {
    try {
        openFile(truncate);
        return true;
    } catch (const FileNotFoundException& e) {
        L4LogLog::error(std::string(e.what()) + ": " + e.reason());
    } catch (const std::exception& e) {
        L4LogLog::error(format("Couldn't open the file %@", fileName_), e);
    }
    return false;
}

}  // namespace kestrin::logging
