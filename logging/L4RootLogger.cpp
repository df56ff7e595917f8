/*
 * Builds the root logger with an initial level and rejects a null level later, leaving the
 * previous level in place.
 */
#include "logging/L4RootLogger.h"

#include "logging/L4LogLog.h"

namespace kestrin::logging {

L4RootLogger::L4RootLogger(const L4Level& level) : L4Logger("root") {
    L4Logger::setLevel(&level);
}

void L4RootLogger::setLevel(const L4Level* level) {
    if (!level) {
        L4LogLog::error("You have tried to set a null level to root");
        return;
    }
    L4Logger::setLevel(level);
}

}  // namespace kestrin::logging
