#pragma once

#include <stdexcept>
#include <string>

namespace kestrin {

// A programming error with one of the system's fixed assertion texts.
class InternalInconsistency : public std::logic_error {
  public:
    explicit InternalInconsistency(const std::string& text) : std::logic_error(text) {}
};

// Throws InternalInconsistency with the text unless the condition holds.
inline void require(bool condition, const char* text) {
    if (!condition) throw InternalInconsistency(text);
}

}  // namespace kestrin
