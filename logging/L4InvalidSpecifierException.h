#pragma once

#include <stdexcept>
#include <string>

namespace kestrin::logging {

// A conversion pattern has a "%" without a valid specifier character after it.
class L4InvalidSpecifierException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    static constexpr const char* kName = "L4InvalidSpecifierException";
};

}  // namespace kestrin::logging
