#pragma once

#include "host/CommandLine.h"

#include <ostream>

namespace kestrin {

// kestrin-host without a command, as the desktop's launcher starts it: the library window.
// Returns the exit status.
class LibraryCommand {
  public:
    LibraryCommand(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    int run(const CommandLine& cl, const char* programName);

  private:
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace kestrin
