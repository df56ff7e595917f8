#pragma once

#include <stdexcept>
#include <string>

namespace kestrin::logging {

// A conversion pattern's brace clause is not closed, or its content is not valid.
class L4InvalidBraceClauseException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    static constexpr const char* kName = "L4InvalidBraceClauseException";
};

}  // namespace kestrin::logging
