#pragma once

#include "api/VXSmugmugSession.h"
#include "logging/Log.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// kestrin-account: logs the plug-in in to SmugMug from a terminal and manages its accounts and
// remembered gallery, through the same preferences and keychain the plug-in reads.
class AccountTool {
  public:
    L4_LOGGABLE_ROOT(AccountTool)

    enum ExitCode { kSuccess = 0, kFailure = 1, kUsage = 2 };

    // `in` is read for the Enter after approval when `interactive`.
    AccountTool(std::istream& in, std::ostream& out, std::ostream& err, bool interactive);

    // The arguments after the program name; returns the exit code.
    int run(const std::vector<std::string>& arguments);

    static std::string usage();

  private:
    int login(const std::vector<std::string>& options);
    int list();
    int use(const std::string& name);
    int remove(const std::string& name);
    int gallery(const std::optional<std::string>& choice);
    int galleries();

    // A session of the current account with its galleries loaded; nullptr after saying why not.
    std::shared_ptr<VXSmugmugSession> loggedInSessionWithGalleries();
    bool knowsAccount(const std::string& name);
    int fail(const std::string& message);
    int usageError(const std::string& message);

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    bool interactive_;
};

}  // namespace kestrin
