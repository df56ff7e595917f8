#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::test {

// A photo for tests and benchmarks, written with libvips and tagged with exiv2.
struct TestPhoto {
    int width = 64;
    int height = 48;
    std::vector<std::string> iptcKeywords;
    std::vector<std::string> xmpSubjects;
    std::optional<std::string> headline;
    std::optional<std::string> caption;
    std::optional<std::pair<double, double>> gps;  // latitude, longitude in signed degrees
    std::optional<int> orientation;                // EXIF orientation
};

// Writes the photo in the format the extension names (.jpg, .png, .tif).
void writeTestPhoto(const std::filesystem::path& path, const TestPhoto& photo);

// A small file with a movie container header.
void writeTestMovie(const std::filesystem::path& path);

// A fresh, empty folder under $TMPDIR (or /tmp) for one test.
std::filesystem::path makeScratchFolder(const std::string& name);

// A scratch folder removed with everything in it when the test ends.
struct ScratchFolder {
    explicit ScratchFolder(const std::string& name) : path(makeScratchFolder(name)) {}
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path path;
};

}  // namespace kestrin::test
