#pragma once

#include <functional>
#include <string>

namespace kestrin {

// The platform's system log (syslog; journald picks it up) for the few start-up, shut-down and
// creation lines that bypass the plug-in's own loggers.
class SystemLog {
  public:
    static void write(const std::string& message);
    // Tests capture the lines; an empty function restores syslog.
    static void setSink(std::function<void(const std::string&)> sink);
};

}  // namespace kestrin
