#pragma once

#include <string>

namespace kestrin {

// Posts a notification through org.freedesktop.Notifications on the session bus.
class DesktopNotifier {
  public:
    // False when no notification service answered; nothing is shown then.
    static bool notify(const std::string& appName, const std::string& summary,
                       const std::string& body);
};

}  // namespace kestrin
