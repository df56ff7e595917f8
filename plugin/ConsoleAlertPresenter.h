#pragma once

#include "plugin/AlertPresenter.h"

#include <iosfwd>

namespace kestrin {

// Writes each alert to a stream (standard error by default) and answers it at once as
// Unattended, so that nothing ever waits for a user who is not there.
class ConsoleAlertPresenter : public AlertPresenter {
  public:
    ConsoleAlertPresenter();
    // `out` must outlive the presenter.
    explicit ConsoleAlertPresenter(std::ostream& out) : out_(out) {}

    AlertResponse runModal(const AlertRequest& alert) override;

  private:
    std::ostream& out_;
};

}  // namespace kestrin
