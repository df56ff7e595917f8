#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kestrin::logging {

// The logging library's own diagnostics: configuration errors, failed writes and the like.
// Debug lines go to standard output only while internal debugging is on; warnings and errors go
// to standard error unless quiet mode is on. Never throws.
class L4LogLog {
  public:
    static constexpr const char* kPrefix = "logging: ";
    static constexpr const char* kWarnPrefix = "logging: WARN: ";
    static constexpr const char* kErrorPrefix = "logging: ERROR: ";

    static void debug(const std::string& message) noexcept;
    static void debug(const std::string& message, const std::exception& exception) noexcept;
    static void warn(const std::string& message) noexcept;
    static void warn(const std::string& message, const std::exception& exception) noexcept;
    static void error(const std::string& message) noexcept;
    static void error(const std::string& message, const std::exception& exception) noexcept;

    static void setInternalDebuggingEnabled(bool enabled);
    static bool isInternalDebuggingEnabled();
    static void setQuietModeEnabled(bool enabled);
    static bool isQuietModeEnabled();

    // Tests capture the lines (prefix included, without the line break); an empty function
    // restores the standard streams.
    using Sink = std::function<void(const std::string& line)>;
    static void setSink(Sink sink);
};

}  // namespace kestrin::logging
