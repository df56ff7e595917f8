#pragma once

#include "logging/Log.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrin {

// kestrin-account preferences / set: the preferences of the preferences sheet, for machines
// without a display. `preferences` prints one line per preference, "KEY<TAB>VALUE", the value
// written as `set` takes it:
//   booleans           true / false (set also takes yes, no, on, off, 1, 0)
//   replace method     0 upload again, 1 upload again and update the text, 2 update the text only
//   caption and title  the image texts by their key paths, comma-separated
//   keyword lists      keywords, comma-separated ("" for none)
class PreferenceCommands {
  public:
    L4_LOGGABLE_ROOT(PreferenceCommands)

    PreferenceCommands(std::ostream& out, std::ostream& err);

    // The arguments after the command's name; each returns the tool's exit code.
    int preferences(const std::vector<std::string>& arguments);
    int set(const std::vector<std::string>& arguments);

    // The commands' lines of the tool's help.
    static std::string usage();

  private:
    int usageError(const std::string& message);

    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace kestrin
