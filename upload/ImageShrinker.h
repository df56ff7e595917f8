#pragma once

#include "platform/ByteBuffer.h"
#include "platform/KError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace kestrin {

// Re-encodes image data as JPEG at a chosen quality (libvips); metadata (EXIF, IPTC, XMP) is
// kept. An instance holds the image decoded once, for trying several qualities in turn.
class ImageShrinker {
  public:
    // Decodes `data` into memory; the shrinker no longer needs `data` afterwards. Nothing, with
    // the decoder's reason in `error`, when the data is no image libvips can read.
    static std::unique_ptr<ImageShrinker> decode(std::span<const std::uint8_t> data,
                                                 ErrorOut error = nullptr);
    ~ImageShrinker();
    ImageShrinker(const ImageShrinker&) = delete;
    ImageShrinker& operator=(const ImageShrinker&) = delete;

    // The decoded image as JPEG; `factor`: the quality on a 0 to 1 scale (0.7 is quality 70).
    std::shared_ptr<const ByteBuffer> encodeJpeg(float factor, ErrorOut error = nullptr) const;

    // One encoding straight from `data`, decoded with sequential access so that only a band of
    // scanlines is ever held in memory, whatever the image's size.
    static std::shared_ptr<const ByteBuffer> encodeJpeg(std::span<const std::uint8_t> data,
                                                        float factor, ErrorOut error = nullptr);

    // Re-encodes at falling factors, 0.9 first and a tenth less each time, until the result is
    // at most `limit` bytes or the factor reached `lowestFactor` (single precision, truncated to
    // tenths: 0.5 tries 0.5 last). The last encoding, which may still be too large; nothing when
    // an encoding failed (the reason in `error`) or no factor lies in the range (no error).
    // `attempted` hears each encoding's size and factor.
    static std::shared_ptr<const ByteBuffer> shrinkToFit(
        std::span<const std::uint8_t> data, std::uint64_t limit, float lowestFactor,
        ErrorOut error = nullptr,
        const std::function<void(std::size_t size, float factor)>& attempted = {});
  private:
    struct Decoded;
    explicit ImageShrinker(std::unique_ptr<Decoded> decoded);
    std::unique_ptr<Decoded> decoded_;
};

}  // namespace kestrin
