#pragma once

#include <string>

namespace kestrin::logging {

class L4LoggingEvent;

// Turns an event into text. Appenders call formatInto with their own buffer.
class L4Layout {
  public:
    virtual ~L4Layout() = default;

    std::string format(const L4LoggingEvent& event) const {
        std::string text;
        formatInto(event, text);
        return text;
    }
    // Appends the event's text to out.
    virtual void formatInto(const L4LoggingEvent& event, std::string& out) const = 0;
    virtual std::string header() const { return {}; }
    virtual std::string footer() const { return {}; }
    virtual std::string contentType() const { return "text/plain"; }
    virtual bool ignoresExceptions() const { return true; }
};

}  // namespace kestrin::logging
