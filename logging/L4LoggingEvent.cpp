/*
 * Builds logging events and derives their text lazily. The logger name and message fall back to
 * one shared empty string. File and method names are computed on first request and cached in
 * mutable fields. Elapsed time counts from a start instant held in a function-local static, which
 * a namespace-scope initializer reads during static initialisation.
 */
#include "logging/L4LoggingEvent.h"

#include "logging/L4Logger.h"

#include <cstring>

namespace kestrin::logging {

namespace {
// Recorded while the library initialises, before any event can be built.
const L4LoggingEvent::Clock::time_point recordedStart = L4LoggingEvent::startTime();

const std::string& emptyText() {
    // Allocated and never freed, so the returned reference stays valid even while other statics
    // are being destroyed.
    static const std::string* empty = new std::string();
    return *empty;
}
}  // namespace

L4LoggingEvent::Clock::time_point L4LoggingEvent::startTime() {
    static const Clock::time_point start = Clock::now();
    return start;
}

L4LoggingEvent::L4LoggingEvent(L4Logger* logger, const L4Level& level, int line, const char* file,
                               const char* method, std::optional<std::string> message,
                               const std::exception* exception, Clock::time_point timestamp)
    : logger_(logger),
      level_(&level),
      rawLine_(line < 0 ? -1 : line),
      rawFile_(file),
      rawMethod_(method),
      message_(std::move(message)),
      timestamp_(timestamp) {
    // Only the what() text is copied, so the exception object need not outlive the event.
    if (exception) exceptionText_ = exception->what();
}

const std::string& L4LoggingEvent::loggerName() const {
    return logger_ ? logger_->name() : emptyText();
}

const std::string& L4LoggingEvent::renderedMessage() const {
    return message_ ? *message_ : emptyText();
}

long long L4LoggingEvent::millisSinceStart() const {
    (void)recordedStart;
    return std::chrono::duration_cast<std::chrono::milliseconds>(timestamp_ - startTime()).count();
}

const std::string& L4LoggingEvent::fileName() const {
    if (!fileName_) {
        if (!rawFile_ || !*rawFile_) {
            fileName_ = "No file name!";
        } else {
            // "src/net/Client.cpp" yields "Client.cpp"; a path without a slash is used whole.
            const char* slash = std::strrchr(rawFile_, '/');
            fileName_ = slash ? slash + 1 : rawFile_;
        }
    }
    return *fileName_;
}

const std::string& L4LoggingEvent::methodName() const {
    if (!methodName_) methodName_ = rawMethod_ && *rawMethod_ ? rawMethod_ : "No method name!";
    return *methodName_;
}

}  // namespace kestrin::logging
