#pragma once

#include "exportapi/ApertureExportInterface.h"
#include "host/ImageRecord.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrin {

// How exported images are rendered.
struct RenderOptions {
    int quality = 90;            // JPEG quality, 1 to 100
    std::optional<int> maxSize;  // longest edge in pixels; the image is never enlarged
};

// Renders library images for export with libvips: upright, in sRGB, as JPEG at the chosen
// quality, metadata kept, the library's keywords, headline and caption in the IPTC record.
// Movies are handed over as they are. Safe to use from several threads.
class Renderer {
  public:
    explicit Renderer(RenderOptions options = {});

    const RenderOptions& options() const { return options_; }

    // The rendered bytes, or empty data with a sentence in `problem`.
    ExportData render(const ImageRecord& record, std::string* problem) const;

    // The file name extension of the rendered file (".jpg", or the movie's own).
    static std::string fileExtension(const ImageRecord& record);

    // A JPEG whose longest edge is at most `maxEdge`; empty when the file cannot be read.
    static ExportData thumbnail(const std::filesystem::path& path, int maxEdge);

  private:
    RenderOptions options_;
};

}  // namespace kestrin
