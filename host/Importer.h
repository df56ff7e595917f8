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
// Files are read on several threads and stored in order on the calling one.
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

    // `readers`: threads reading metadata; 0 for one a core, at most four.
    Importer(LibraryDatabase& library, ProblemHandler onProblem, unsigned readers = 0);

    Summary importPaths(const std::vector<std::filesystem::path>& paths);

  private:
    void collectFolder(const std::filesystem::path& folder,
                       std::vector<std::filesystem::path>& files, Summary& summary);
    struct Candidate {
        std::filesystem::path path;
        bool known = false;  // in the library already
    };
    // The files that are new or whose size or modification time changed.
    std::vector<Candidate> changedFiles(const std::vector<std::filesystem::path>& files,
                                        Summary& summary);
    void readAndStore(const std::vector<Candidate>& files, Summary& summary);

    LibraryDatabase& library_;
    MetadataReader reader_;
    ProblemHandler onProblem_;
    unsigned readers_;
};

}  // namespace kestrin
