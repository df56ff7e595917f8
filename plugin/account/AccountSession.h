#pragma once

#include "api/VXSmugmugSession.h"

#include <optional>
#include <string>

namespace kestrin {

// A session that keeps the approval page's address for its caller instead of opening a browser:
// the command line prints the address and opens it itself, unless told not to.
class AccountSession : public VXSmugmugSession {
  public:
    using VXSmugmugSession::VXSmugmugSession;

    const std::optional<std::string>& authorisationPage() const { return authorisationPage_; }

  protected:
    void openAuthorisationPage(const std::string& url) override { authorisationPage_ = url; }

  private:
    std::optional<std::string> authorisationPage_;
};

}  // namespace kestrin
