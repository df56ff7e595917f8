#pragma once

#include "logging/L4Level.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace kestrin::logging {

class L4Logger;

// One message on its way from a logger to the appenders. Lives on the logging thread; the
// derived fields are computed on first use.
class L4LoggingEvent {
  public:
    using Clock = std::chrono::system_clock;

    // file and method must outlive the event (the log call passes literals); nullptr and a line
    // below 0 mean "missing".
    L4LoggingEvent(L4Logger* logger, const L4Level& level, int line, const char* file,
                   const char* method, std::optional<std::string> message,
                   const std::exception* exception = nullptr,
                   Clock::time_point timestamp = Clock::now());
    // A message-only event, as built by forcedLog callers and tests.
    L4LoggingEvent(L4Logger* logger, const L4Level& level, std::optional<std::string> message)
        : L4LoggingEvent(logger, level, -1, nullptr, nullptr, std::move(message)) {}

    // When the logging classes started; millisSinceStart counts from here.
    static Clock::time_point startTime();

    L4Logger* logger() const { return logger_; }
    const std::string& loggerName() const;
    const L4Level& level() const { return *level_; }
    const std::optional<std::string>& message() const { return message_; }
    // The message as text ("" when there is none).
    const std::string& renderedMessage() const;
    // what() of the exception given to the log call.
    const std::optional<std::string>& exceptionText() const { return exceptionText_; }
    Clock::time_point timestamp() const { return timestamp_; }
    long long millisSinceStart() const;

    int rawLineNumber() const { return rawLine_; }
    const char* rawFileName() const { return rawFile_; }
    const char* rawMethodName() const { return rawMethod_; }
    // -1 when missing.
    int lineNumber() const { return rawLine_ < 0 ? -1 : rawLine_; }
    // The last component of the source path, or "No file name!".
    const std::string& fileName() const;
    // The function name, or "No method name!".
    const std::string& methodName() const;

  private:
    L4Logger* logger_;
    const L4Level* level_;
    int rawLine_;
    const char* rawFile_;
    const char* rawMethod_;
    std::optional<std::string> message_;
    std::optional<std::string> exceptionText_;
    Clock::time_point timestamp_;
    mutable std::optional<std::string> fileName_;
    mutable std::optional<std::string> methodName_;
};

}  // namespace kestrin::logging
