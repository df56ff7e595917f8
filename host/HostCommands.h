#pragma once

#include "host/CommandLine.h"
#include "host/ImageRecord.h"
#include "host/LibraryDatabase.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrin {

// The commands of kestrin-host that need no window: import, list, metadata; and the choice of
// images to export. Each returns the process exit status.
class HostCommands {
  public:
    HostCommands(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // The library named on the command line (or the default one); null after printing why.
    std::unique_ptr<LibraryDatabase> openLibrary(const CommandLine& cl, bool create);

    int import(const CommandLine& cl);
    int list(const CommandLine& cl);
    int metadata(const CommandLine& cl);

    // The images a command names: a project, image references (unique ID, file path or version
    // name), or the whole library. Empty after printing why.
    std::vector<ImageRecord> selectImages(LibraryDatabase& library, const CommandLine& cl);

  private:
    std::optional<ImageRecord> findImage(LibraryDatabase& library, const std::string& reference);

    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace kestrin
