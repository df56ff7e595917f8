#pragma once

#include "exportapi/ApertureExportInterface.h"

#include <filesystem>
#include <string>

namespace kestrin {

// Writes rendered files into a plug-in's export folder without trusting what may already be
// there: the folder must be a plain folder of this user's own (one that is missing is made,
// mode 0700), and each file is created new, mode 0600, never through a link left in its place.
class ExportFileWriter {
  public:
    // False with a sentence in `problem` when `folder` is not a plain folder of this user's and
    // cannot be made one.
    static bool prepareFolder(const std::filesystem::path& folder, std::string* problem);
    // Writes the whole file; on any failure (a full disk) removes what was written.
    static bool write(const std::filesystem::path& path, const ExportData& data,
                      std::string* problem);
};

}  // namespace kestrin
