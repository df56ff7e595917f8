/*
 * Adds size-based roll-over to L4FileAppender. Before each event, append compares the byte offset
 * kept by the writer with nextRollOverOffset_. When it is reached, rollOverLocked either empties
 * the file, when no backups are kept, or closes it, shifts the files with shiftBackups and
 * reopens. The settings are read and written under the appender's mutex. rollOver takes that mutex
 * before calling rollOverLocked; append takes no lock itself.
 */
#include "logging/L4RollingFileAppender.h"

#include "logging/L4LogLog.h"
#include "logging/L4Properties.h"
#include "platform/Format.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace kestrin::logging {

namespace fs = std::filesystem;

L4RollingFileAppender::L4RollingFileAppender(std::shared_ptr<L4Layout> layout,
                                             const std::string& fileName, bool append)
    : L4FileAppender(std::move(layout), fileName, append) {}

L4RollingFileAppender::L4RollingFileAppender(const L4Properties& properties)
    : L4FileAppender(properties) {
    // A size that does not parse leaves the default in place and is reported.
    if (auto size = properties.stringForKey("MaximumFileSize")) {
        if (auto bytes = parseFileSize(*size)) {
            setMaximumFileSize(*bytes);
        } else {
            L4LogLog::warn(format("Invalid MaximumFileSize \"%@\", using %@.", *size,
                                  kDefaultMaximumFileSize));
        }
    }
    if (auto index = properties.stringForKey("MaxBackupIndex")) {
        char* end = nullptr;
        long value = std::strtol(index->c_str(), &end, 10);
        // The whole text must be a number from 0 to 100000; "3 " or "-1" leaves the default of 1.
        if (end != index->c_str() && *end == '\0' && value >= 0 && value <= 100000) {
            setMaxBackupIndex(static_cast<unsigned>(value));
        } else {
            L4LogLog::warn(
                format("Invalid MaxBackupIndex \"%@\", using %@.", *index, kDefaultMaxBackupIndex));
        }
    }
}

uint64_t L4RollingFileAppender::maximumFileSize() const {
    std::lock_guard lock(mutex());
    return maximumFileSize_;
}

void L4RollingFileAppender::setMaximumFileSize(uint64_t bytes) {
    std::lock_guard lock(mutex());
    maximumFileSize_ = bytes;
    // Resetting the next roll-over point too undoes any push made after a failed roll-over.
    nextRollOverOffset_ = bytes;
}

unsigned L4RollingFileAppender::maxBackupIndex() const {
    std::lock_guard lock(mutex());
    return maxBackupIndex_;
}

void L4RollingFileAppender::setMaxBackupIndex(unsigned index) {
    std::lock_guard lock(mutex());
    maxBackupIndex_ = index;
}

// Trailing white space is removed first, and the unit suffix matches in any case: "1.5MB" gives
// 1572864.
std::optional<uint64_t> L4RollingFileAppender::parseFileSize(const std::string& text) {
    std::string number = text;
    while (!number.empty() && std::isspace(static_cast<unsigned char>(number.back())))
        number.pop_back();
    double unit = 1;
    if (number.size() >= 2) {
        std::string suffix = number.substr(number.size() - 2);
        if (strcasecmp(suffix.c_str(), "MB") == 0) unit = 1048576;
        if (strcasecmp(suffix.c_str(), "KB") == 0) unit = 1024;
        if (unit != 1) number.resize(number.size() - 2);
    }
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (end == number.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    double bytes = std::floor(value * unit);
    // Sizes that floor below one byte, such as "0.5", are rejected, and the upper bound keeps the
    // cast within uint64_t.
    if (bytes < 1 || bytes > 9.0e18) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

// Only the last extension moves after the index: ("app.tar.gz", 1) gives "app.tar.1.gz".
std::string L4RollingFileAppender::backupFileName(const std::string& fileName, unsigned index) {
    fs::path path(fileName);
    std::string extension = path.extension().string();
    path.replace_extension();
    return path.string() + "." + std::to_string(index) + extension;
}

void L4RollingFileAppender::append(const L4LoggingEvent& event) {
    // The check runs before the event is written, so the event that crosses the limit stays in the
    // current file: with a maximum of 100 and an offset of 90, a 30-byte event brings the offset
    // to 120, and the next event rolls over. No roll-over is tried while no file is open.
    if (handleLocked() >= 0 && offsetLocked() >= nextRollOverOffset_) rollOverLocked();
    L4FileAppender::append(event);
}

void L4RollingFileAppender::rollOver() {
    std::lock_guard lock(mutex());
    rollOverLocked();
}

void L4RollingFileAppender::rollOverLocked() {
    // Reset before either branch, so both start a fresh count of the maximum size.
    nextRollOverOffset_ = maximumFileSize_;
    // With no backups the file is emptied in place and its handle stays open.
    if (maxBackupIndex_ == 0) {
        truncateLocked();
        return;
    }
    // Closing first writes the footer and flushes pending bytes into the file about to be moved.
    closeHandle();
    const std::string& live = fileNameLocked();
    shiftBackups();
    std::error_code error;
    // The live file still existing means it was not renamed; writing continues in it from the
    // reopened offset, and the next attempt waits one more maximum size: at offset 130 with a
    // maximum of 100, the next roll-over comes at 230.
    if (fs::exists(live, error)) {
        // The live file could not be moved: keep writing to it and try again one size later.
        reopenAfterRollOver();
        nextRollOverOffset_ = offsetLocked() + maximumFileSize_;
        return;
    }
    reopenAfterRollOver();
}

// Moves the live file to backup 1, backup 1 to 2 and so on up to the first free index; when
// every index up to the maximum is taken, the backup at the maximum is deleted to make room.
void L4RollingFileAppender::shiftBackups() {
    const std::string& live = fileNameLocked();
    std::error_code error;
    // Finds the first free backup index below the maximum. With a maximum of 3, app.1.log present
    // and app.2.log absent, top is 2.
    unsigned top = 1;
    while (top < maxBackupIndex_ && fs::exists(backupFileName(live, top), error)) ++top;
    const std::string last = backupFileName(live, top);
    // The backup at the maximum is deleted only when every lower index is taken, because it is the
    // one about to be overwritten.
    if (top == maxBackupIndex_ && fs::exists(last, error) && !fs::remove(last, error))
        L4LogLog::error(format("Unable to delete the file %@", last));
    // Shifting from the top down means each target is already free when its file is moved. Because
    // top is at least 1, decrementing past 1 ends the unsigned loop.
    for (unsigned index = top; index >= 1; --index) {
        const std::string from = index == 1 ? live : backupFileName(live, index - 1);
        const std::string to = backupFileName(live, index);
        if (!fs::exists(from, error)) continue;
        fs::rename(from, to, error);
        // A failed move is reported, and the shift goes on with the remaining files.
        if (error) L4LogLog::error(format("Unable to move file %@ to %@!", from, to));
    }
}

}  // namespace kestrin::logging
