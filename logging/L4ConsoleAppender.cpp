/*
 * Points the writer appender at the standard output or standard error descriptor. It answers which
 * one by comparing the current descriptor with STDOUT_FILENO. Each switch calls setHandle with the
 * appender's mutex held.
 */
#include "logging/L4ConsoleAppender.h"

#include "logging/L4Properties.h"

#include <unistd.h>

namespace kestrin::logging {

L4ConsoleAppender::L4ConsoleAppender(bool standardOut, std::shared_ptr<L4Layout> layout)
    : L4WriterAppender(std::move(layout), standardOut ? STDOUT_FILENO : STDERR_FILENO, false) {}

L4ConsoleAppender::L4ConsoleAppender(const L4Properties& properties)
    : L4WriterAppender(properties) {
    // The base constructors do not hold the lock, so it is taken here before setHandle, just as
    // the setters below take it.
    std::lock_guard lock(mutex());
    setHandle(properties.boolForKey("LogToStandardOut", true) ? STDOUT_FILENO : STDERR_FILENO,
              false, 0);
}

bool L4ConsoleAppender::isStandardOut() const {
    std::lock_guard lock(mutex());
    return handleLocked() == STDOUT_FILENO;
}

void L4ConsoleAppender::setStandardOut() {
    std::lock_guard lock(mutex());
    // Switches only when the descriptor differs, so setHandle is not called when the handle
    // already matches.
    if (handleLocked() != STDOUT_FILENO) setHandle(STDOUT_FILENO, false, 0);
}

void L4ConsoleAppender::setStandardErr() {
    std::lock_guard lock(mutex());
    if (handleLocked() != STDERR_FILENO) setHandle(STDERR_FILENO, false, 0);
}

}  // namespace kestrin::logging
