#pragma once

#include <stdexcept>

namespace kestrin::logging {

// Building an appender, layout or filter from properties failed; the reason was already
// reported through the internal diagnostics.
class L4ConfigurationException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace kestrin::logging
