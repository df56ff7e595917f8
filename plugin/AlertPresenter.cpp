/*
 * Picks the presenter for this run: console output that answers at once when headless, otherwise a
 * Qt message box over the given window.
 */
#include "plugin/AlertPresenter.h"

#include "platform/HeadlessRun.h"

#include "plugin/ConsoleAlertPresenter.h"
#include "plugin/QtAlertPresenter.h"

namespace kestrin {

bool AlertPresenter::isHeadless() {
    return isHeadlessRun();
}

std::shared_ptr<AlertPresenter> AlertPresenter::standard(QWidget* window) {
    if (isHeadless()) return std::make_shared<ConsoleAlertPresenter>();
    return std::make_shared<QtAlertPresenter>(window);
}

}  // namespace kestrin
