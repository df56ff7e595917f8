#pragma once

#include <stdexcept>
#include <string>

namespace kestrin::logging {

// A file appender could not create or open its file ("Couldn't create a file at <path>").
class FileNotFoundException : public std::runtime_error {
  public:
    FileNotFoundException(const std::string& text, std::string reason)
        : std::runtime_error(text), reason_(std::move(reason)) {}
    // The system's explanation (strerror).
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

}  // namespace kestrin::logging
