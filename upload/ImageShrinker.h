#pragma once

#include "platform/KError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrin {

// Re-encodes image data as JPEG at a chosen quality (libvips). The source is decoded afresh for
// each encoding with sequential access, so only a band of scanlines is ever held in memory,
// whatever the image's size; metadata (EXIF, IPTC, XMP) is kept.
class ImageShrinker {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // `factor`: the JPEG quality on a 0 to 1 scale (0.7 is quality 70). Nothing, with the
    // decoder's or encoder's reason in `error`, when the data is no image libvips can read.
    static std::optional<Bytes> encodeJpeg(std::span<const std::uint8_t> data, float factor,
                                           ErrorOut error = nullptr);
};

}  // namespace kestrin
