#pragma once

#include "api/VXSmugmugSession.h"
#include "logging/Log.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrin {

// The create commands of kestrin-account: a gallery, a category, a subcategory or a share group
// made on the current account, checked by the same rules as the create-gallery sheet. Each prints
// the new record's ID, a tab and its name (a gallery's as "Category > Subcategory > Title").
class CreateCommands {
  public:
    L4_LOGGABLE_ROOT(CreateCommands)

    CreateCommands(std::ostream& out, std::ostream& err);

    static bool handles(const std::string& command);
    // The command's arguments after its name; returns the exit code (0 done, 1 failed, 2 usage).
    int run(const std::string& command, const std::vector<std::string>& arguments);
    static std::string usage();

  private:
    // Positional arguments and options ("--name VALUE", "--name=VALUE", or a bare flag).
    struct Arguments {
        std::vector<std::string> positional;
        std::map<std::string, std::string> values;
        std::set<std::string> flags;
        std::optional<std::string> value(const std::string& name) const;
    };

    int createGallery(const Arguments& arguments);
    int createCategory(const Arguments& arguments);
    int createSubcategory(const Arguments& arguments);
    int createShareGroup(const Arguments& arguments);

    // Splits the arguments; false after saying what is wrong.
    bool parse(const std::string& command, const std::vector<std::string>& arguments,
               const std::set<std::string>& valueOptions, const std::set<std::string>& flagOptions,
               Arguments& parsed);
    // A problem with a nice name, or nothing when it may be sent.
    static std::optional<std::string> niceNameProblem(const std::string& niceName);
    // The current account, logged in; nullptr after saying why not.
    std::shared_ptr<VXSmugmugSession> loggedInSession();
    std::shared_ptr<VXSmugMugCategory> findCategory(
        const std::shared_ptr<VXSmugmugSession>& session, const std::string& choice);

    int fail(const std::string& message);
    int usageError(const std::string& message);

    std::ostream& out_;
    std::ostream& err_;
    // Set by a lookup that failed after saying why.
    bool lookupFailed_ = false;
};

}  // namespace kestrin
