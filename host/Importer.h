#pragma once

#include "host/LibraryDatabase.h"
#include "host/MetadataReader.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrin {

// Adds files and folders (walked recursively, hidden entries left out) to the library. A file
// that cannot be read or is not an image or movie is reported and skipped; the rest still go in.
class Importer {
  public:
    struct Summary {
        std::size_t added = 0;
        std::size_t updated = 0;    // known files whose content changed
        std::size_t unchanged = 0;  // known files with the same size and modification time
        std::size_t skipped = 0;    // reported through the problem callback
    };
    // A file (or folder) and the sentence that says what was wrong with it.
    using ProblemHandler = std::function<void(const std::filesystem::path&, const std::string&)>;

    Importer(LibraryDatabase& library, ProblemHandler onProblem);

    Summary importPaths(const std::vector<std::filesystem::path>& paths);

  private:
    void importFile(const std::filesystem::path& path, Summary& summary);
    void collectFolder(const std::filesystem::path& folder,
                       std::vector<std::filesystem::path>& files, Summary& summary);

    LibraryDatabase& library_;
    MetadataReader reader_;
    ProblemHandler onProblem_;
};

}  // namespace kestrin
