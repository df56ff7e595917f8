#pragma once

#include <memory>
#include <string>

class QWidget;

namespace kestrin {

// The button that closed an alert. Unattended: nobody was there to choose (a headless run); the
// caller must take no step that needs the user, such as opening a browser.
enum class AlertResponse { Default, Alternate, Other, Unattended };

// A modal alert with up to three buttons, in the order default, alternate, other.
struct AlertRequest {
    std::string title;
    std::string informativeText;
    std::string defaultButton;    // "OK" when empty
    std::string alternateButton;  // no such button when empty
    std::string otherButton;      // no such button when empty
    // Printed after the alert when nobody can answer it, e.g. the address the default button
    // would open; not shown in a window.
    std::string unattendedText;
};

// Shows alerts to the user. Called on the UI thread only.
class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and returns once it is answered.
    virtual AlertResponse runModal(const AlertRequest& alert) = 0;

    // True when KESTRIN_HEADLESS is "1": alerts go to standard error and nobody answers them.
    static bool isHeadless();
    // Standard error when headless, else a message box over `window` (may be nullptr).
    static std::shared_ptr<AlertPresenter> standard(QWidget* window);
};

}  // namespace kestrin
