#pragma once

#include <string>
#include <vector>

namespace kestrin::logging {

// Replaces a pattern layout's own parsing: splits a conversion pattern into tokens, each either
// literal text or one "%" specifier with its modifiers and brace clause ("%-5p", "%d{%H:%M}").
class L4PatternLayoutParser {
  public:
    virtual ~L4PatternLayoutParser() = default;
    virtual void parseConversionPattern(const std::string& pattern,
                                        std::vector<std::string>& tokens) = 0;
};

}  // namespace kestrin::logging
