#pragma once

#include <stdexcept>
#include <string>

namespace kestrin::logging {

// A pattern layout was asked to format an event before it had a conversion pattern.
class L4NoConversionPatternException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    static constexpr const char* kName = "L4NoConversionPatternException";
};

}  // namespace kestrin::logging
