#pragma once

#include <string>

namespace kestrin::logging {

class L4LoggingEvent;

// Asked first for every token of a pattern layout; answering false leaves the token to the
// layout.
class L4PatternLayoutConverter {
  public:
    virtual ~L4PatternLayoutConverter() = default;
    virtual bool convertTokenString(const std::string& token, const L4LoggingEvent& event,
                                    std::string& out) = 0;
};

}  // namespace kestrin::logging
