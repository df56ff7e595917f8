#include "plugin/ConsoleAlertPresenter.h"

#include "platform/Localization.h"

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
    out_ << "Alert: " << alert.title << "\n";
    if (!alert.informativeText.empty()) out_ << "  " << alert.informativeText << "\n";
    out_ << "  Buttons: " << buttons << " (nobody to answer)\n";
    if (!alert.unattendedText.empty()) out_ << "  " << alert.unattendedText << "\n";
    out_.flush();
    return AlertResponse::Unattended;
}

}  // namespace kestrin
