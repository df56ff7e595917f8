/*
 * Gathers pending file notices into one alert. The title is singular for exactly one text, and the
 * texts are joined by blank lines. showPending takes the notices before showing them, so each is
 * shown only once.
 */
#include "plugin/FileNoticeAlert.h"

#include "platform/FileNotices.h"
#include "platform/Localization.h"

namespace kestrin {

AlertRequest FileNoticeAlert::alertFor(const std::vector<std::string>& texts) {
    AlertRequest alert;
    alert.title = texts.size() == 1 ? localized("A file Kestrin keeps could not be used")
                                    : localized("Files Kestrin keeps could not be used");
    for (const auto& text : texts)
        alert.informativeText += (alert.informativeText.empty() ? "" : "\n\n") + text;
    return alert;
}

bool FileNoticeAlert::showPending(AlertPresenter& presenter) {
    auto texts = FileNotices::take();
    // With nothing pending, no alert is built or shown.
    if (texts.empty()) return false;
    presenter.runModal(alertFor(texts));
    return true;
}

}  // namespace kestrin
