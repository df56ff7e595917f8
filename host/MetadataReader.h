#pragma once

#include "host/ImageRecord.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// Reads what the library keeps of a photo or movie file: names, pixel size, keywords, IPTC
// headline and caption, GPS position (exiv2 for images; movies are recognised by their header).
class MetadataReader {
  public:
    MetadataReader();

    struct FileState {
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
    };
    // Size and modification time, or nothing with the reason in `problem`.
    static std::optional<FileState> fileState(const std::filesystem::path& path,
                                              std::string* problem);

    // The file's metadata, or nothing with a sentence saying why in `problem` (unreadable, not a
    // JPEG, PNG or TIFF image or a movie, damaged).
    std::optional<ImageMetadata> read(const std::filesystem::path& path,
                                      std::string* problem) const;

    // Text from a file as UTF-8: valid UTF-8 stays as it is, anything else is read as Latin-1.
    static std::string toUtf8(std::string_view bytes);
};

}  // namespace kestrin
