#pragma once

// Placeholder of the logger tree: the log call compiles and every message is dropped. The full
// tree, appenders and configuration replace it.

#include "logging/L4Level.h"

#include <exception>
#include <string>

namespace kestrin::logging {

class L4Logger {
  public:
    static L4Logger* rootLogger();
    static L4Logger* loggerForName(const std::string& name);
    static L4Logger* loggerForClassName(const std::string& ancestry);

    const std::string& name() const { return name_; }
    bool isEnabledFor(const L4Level& level) const;
    bool isDebugEnabled() const { return isEnabledFor(L4Level::debug()); }
    bool isInfoEnabled() const { return isEnabledFor(L4Level::info()); }
    bool isWarnEnabled() const { return isEnabledFor(L4Level::warn()); }
    bool isErrorEnabled() const { return isEnabledFor(L4Level::error()); }
    bool isFatalEnabled() const { return isEnabledFor(L4Level::fatal()); }

    void lineNumber(int line, const char* file, const char* method, const std::string& message,
                    const L4Level& level, const std::exception* exception);
    void lineNumber(int line, const char* file, const char* method, bool assertion,
                    const std::string& message);

    explicit L4Logger(std::string name) : name_(std::move(name)) {}

  private:
    std::string name_;
};

}  // namespace kestrin::logging
