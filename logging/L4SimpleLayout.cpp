/*
 * Appends one line to the caller's buffer without clearing it: the level, milliseconds since
 * start, file and line number, method, then the rendered message.
 */
#include "logging/L4SimpleLayout.h"

#include "logging/L4LoggingEvent.h"

namespace kestrin::logging {

void L4SimpleLayout::formatInto(const L4LoggingEvent& event, std::string& out) const {
    out += event.level().stringValue();
    out += " - ";
    out += std::to_string(event.millisSinceStart());
    out += "ms (";
    out += event.fileName();
    out += ':';
    out += std::to_string(event.lineNumber());
    out += ") ";
    out += event.methodName();
    out += " - ";
    out += event.renderedMessage();
}

}  // namespace kestrin::logging
