#pragma once

#include "plugin/AlertPresenter.h"

#include <QPointer>
#include <QWidget>

namespace kestrin {

// A QMessageBox over the export window, run modally: the default button answers Return, the
// alternate one Escape and closing the window.
class QtAlertPresenter : public AlertPresenter {
  public:
    explicit QtAlertPresenter(QWidget* window = nullptr) : window_(window) {}

    void setWindow(QWidget* window) { window_ = window; }
    QWidget* window() const { return window_; }

    AlertResponse runModal(const AlertRequest& alert) override;

  private:
    QPointer<QWidget> window_;  // not owned; cleared when the window goes away
};

}  // namespace kestrin
