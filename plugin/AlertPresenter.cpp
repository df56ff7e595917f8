#include "plugin/AlertPresenter.h"

#include "plugin/ConsoleAlertPresenter.h"
#include "plugin/QtAlertPresenter.h"

#include <cstdlib>
#include <cstring>

namespace kestrin {

bool AlertPresenter::isHeadless() {
    const char* value = std::getenv("KESTRIN_HEADLESS");
    return value && std::strcmp(value, "1") == 0;
}

std::shared_ptr<AlertPresenter> AlertPresenter::standard(QWidget* window) {
    if (isHeadless()) return std::make_shared<ConsoleAlertPresenter>();
    return std::make_shared<QtAlertPresenter>(window);
}

}  // namespace kestrin
