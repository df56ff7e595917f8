#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// What the library knows of a file from the file itself (read again on every import).
struct ImageMetadata {
    std::filesystem::path path;  // absolute
    bool isMovie = false;
    std::string versionName;  // file name without extension
    std::string project;      // name of the folder that holds the file
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::string> keywords;  // IPTC keywords, then XMP dc:subject, without repeats
    std::optional<std::string> headline;
    std::optional<std::string> caption;
    std::optional<double> latitude;   // signed degrees, north positive
    std::optional<double> longitude;  // signed degrees, east positive
    std::int64_t fileSize = 0;
    std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
};

// One image of the library.
struct ImageRecord {
    std::int64_t id = 0;
    std::string uniqueId;  // kept across re-imports of the same file
    ImageMetadata metadata;
    std::map<std::string, std::string> customMetadata;  // written by export plug-ins
};

}  // namespace kestrin
