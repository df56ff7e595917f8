#pragma once

#include "host/CommandLine.h"

#include <ostream>

namespace kestrin {

// kestrin-host export: loads the plug-in and runs the export in the window, or without one
// (--headless). Returns the exit status: 0 when the plug-in finished without a problem.
class ExportCommand {
  public:
    ExportCommand(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    int run(const CommandLine& cl, const char* programName);

  private:
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace kestrin
