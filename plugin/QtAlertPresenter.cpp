/*
 * Maps an AlertRequest onto a QMessageBox and the clicked button back onto an AlertResponse. Up to
 * three buttons are added by role, and an empty label leaves its button out. The box runs modally
 * over the stored window when that window still exists.
 */
#include "plugin/QtAlertPresenter.h"

#include "platform/Localization.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace kestrin {

namespace {
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

AlertResponse QtAlertPresenter::runModal(const AlertRequest& alert) {
    // window_ is a QPointer, so a window already destroyed gives a null parent and, below, an
    // application-modal box.
    QMessageBox box(window_.data());
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(qt(alert.title));
    // The title also serves as the main text.
    box.setText(qt(alert.title));
    box.setInformativeText(qt(alert.informativeText));
    box.setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);

    // An empty default label becomes the localised "OK", so the box always has an accept button.
    QPushButton* defaultButton =
        box.addButton(qt(alert.defaultButton.empty() ? localized("OK") : alert.defaultButton),
                      QMessageBox::AcceptRole);
    QPushButton* alternateButton = nullptr;
    if (!alert.alternateButton.empty())
        alternateButton = box.addButton(qt(alert.alternateButton), QMessageBox::RejectRole);
    QPushButton* otherButton = nullptr;
    if (!alert.otherButton.empty())
        otherButton = box.addButton(qt(alert.otherButton), QMessageBox::ActionRole);
    box.setDefaultButton(defaultButton);
    // Escape goes to the alternate button when there is one, else to the default.
    box.setEscapeButton(alternateButton ? alternateButton : defaultButton);

    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // Other is answered only for a click on its own button. Any other way out except the default
    // button answers Alternate when that button exists, otherwise Default.
    if (clicked && clicked == otherButton) return AlertResponse::Other;
    if (clicked && clicked == defaultButton) return AlertResponse::Default;
    // The alternate button, or the box closed some other way: the harmless answer.
    return alternateButton ? AlertResponse::Alternate : AlertResponse::Default;
}

}  // namespace kestrin
