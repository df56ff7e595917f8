#include "plugin/ConsoleAlertPresenter.h"

#include "platform/Localization.h"
#include "platform/TerminalText.h"

#include <iostream>

namespace kestrin {

ConsoleAlertPresenter::ConsoleAlertPresenter() : out_(std::cerr) {}

AlertResponse ConsoleAlertPresenter::runModal(const AlertRequest& alert) {
    // Alert: Update Available
    //   There is an update available, running 1.7.0, new version 1.8.0
    //   Buttons: [Show Details], Remind me later, Skip Version (nobody to answer)
    //   Download page: http://...
    std::string buttons =
        "[" + (alert.defaultButton.empty() ? localized("OK") : alert.defaultButton) + "]";
    for (const std::string* other : {&alert.alternateButton, &alert.otherButton})
        if (!other->empty()) buttons += ", " + *other;
    const auto shown = [](const std::string& text) {
        return TerminalText::escaped(text, TerminalText::Lines::Kept);
    };
    out_ << "Alert: " << shown(alert.title) << "\n";
    if (!alert.informativeText.empty()) out_ << "  " << shown(alert.informativeText) << "\n";
    out_ << "  Buttons: " << shown(buttons) << " (nobody to answer)\n";
    if (!alert.unattendedText.empty()) out_ << "  " << shown(alert.unattendedText) << "\n";
    out_.flush();
    return AlertResponse::Unattended;
}

}  // namespace kestrin
