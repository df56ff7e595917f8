/*
 * Re-encodes image bytes as JPEG with libvips, starting the library once per process on first use.
 * decode reads the whole image into memory inside a Decoded held by pointer, so encodeJpeg on one
 * instance can be called again and again at different qualities; the static encodeJpeg streams its
 * source once instead. shrinkToFit decodes once and walks the quality down until an encoding fits.
 * Every libvips failure is caught, the library's error buffer cleared, and the reason put in
 * `error` with its own code: 1 no start, 2 empty data, 3 encoding, 4 decoding.
 */
#include "upload/ImageShrinker.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrin {

namespace {

// A function-local static is initialised once, so VIPS_INIT runs at most once and its result is
// kept; a failed start is never tried again.
bool initialiseVips() {
    // Safe when the host initialised the library already.
    static const bool ok = VIPS_INIT("kestrin") == 0;
    return ok;
}

std::string takeVipsError(const char* fallback) {
    // The buffer is cleared after it is read, so the next failure does not carry this message;
    // trailing newlines and spaces are stripped, and an empty buffer gives `fallback`.
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? fallback : text;
}

}  // namespace

namespace {

int jpegQuality(float factor) {
    // Example: 0.7 gives 70; 0.004 gives 0, which the second clamp raises to 1; 1.5 is clamped to
    // 1.0 and gives 100.
    const int quality = static_cast<int>(std::lround(std::clamp(factor, 0.0f, 1.0f) * 100.0f));
    return std::clamp(quality, 1, 100);
}

std::shared_ptr<const ByteBuffer> encode(const vips::VImage& image, float factor, ErrorOut error) {
    void* buffer = nullptr;
    size_t size = 0;
    try {
        image.write_to_buffer(".jpg", &buffer, &size,
                              vips::VImage::option()->set("Q", jpegQuality(factor)));
    } catch (const vips::VError& e) {
        std::string reason = e.what();
        vips_error_clear();
        setError(error, KError("KestrinImageErrorDomain", 3, {{kLocalizedDescriptionKey, reason}}));
        return nullptr;
    }
    // libvips allocates the buffer with glib, so the owner releases it with g_free once the last
    // holder of the ByteBuffer lets it go.
    std::shared_ptr<const void> owner(buffer, [](const void* p) { g_free(const_cast<void*>(p)); });
    return std::make_shared<const ByteBuffer>(
        std::move(owner),
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), size));
}

// Nothing, with the reason in `error`, when libvips is not there or the data is empty.
bool readyFor(std::span<const std::uint8_t> data, ErrorOut error) {
    if (!initialiseVips()) {
        setError(error,
                 KError("KestrinImageErrorDomain", 1,
                        {{kLocalizedDescriptionKey, takeVipsError("libvips did not start")}}));
        return false;
    }
    if (data.empty()) {
        setError(error, KError("KestrinImageErrorDomain", 2,
                               {{kLocalizedDescriptionKey, "The image data is empty"}}));
        return false;
    }
    return true;
}

}  // namespace

struct ImageShrinker::Decoded {
    vips::VImage image;
};

ImageShrinker::ImageShrinker(std::unique_ptr<Decoded> decoded) : decoded_(std::move(decoded)) {}

ImageShrinker::~ImageShrinker() = default;

std::unique_ptr<ImageShrinker> ImageShrinker::decode(std::span<const std::uint8_t> data,
                                                     ErrorOut error) {
    if (!readyFor(data, error)) return nullptr;
    // fail_on error turns a truncated or corrupt source into a VError rather than a partly decoded
    // image.
    try {
        // Into memory: every later encoding reads the pixels, never the source again.
        vips::VImage image = vips::VImage::new_from_buffer(
                                 data.data(), data.size(), "",
                                 vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR))
                                 .copy_memory();
        return std::unique_ptr<ImageShrinker>(
            new ImageShrinker(std::make_unique<Decoded>(Decoded{std::move(image)})));
    } catch (const vips::VError& e) {
        std::string reason = e.what();
        vips_error_clear();
        // Trailing newlines and spaces are stripped the same way takeVipsError does.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        setError(error, KError("KestrinImageErrorDomain", 4, {{kLocalizedDescriptionKey, reason}}));
        return nullptr;
    }
}

std::shared_ptr<const ByteBuffer> ImageShrinker::encodeJpeg(float factor, ErrorOut error) const {
    return encode(decoded_->image, factor, error);
}

std::shared_ptr<const ByteBuffer> ImageShrinker::encodeJpeg(std::span<const std::uint8_t> data,
                                                            float factor, ErrorOut error) {
    if (!readyFor(data, error)) return nullptr;
    try {
        vips::VImage image = vips::VImage::new_from_buffer(
            data.data(), data.size(), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return encode(image, factor, error);
    } catch (const vips::VError& e) {
        std::string reason = e.what();
        vips_error_clear();
        setError(error, KError("KestrinImageErrorDomain", 3, {{kLocalizedDescriptionKey, reason}}));
        return nullptr;
    }
}

std::shared_ptr<const ByteBuffer> ImageShrinker::shrinkToFit(
    std::span<const std::uint8_t> data, std::uint64_t limit, float lowestFactor, ErrorOut error,
    const std::function<void(std::size_t, float)>& attempted) {
    // Truncated to tenths: 0.5 gives 5, so k runs 9, 8, 7, 6, 5; 0.95 gives 9, so only 0.9 is
    // tried; 1.0 gives 10, and nothing is returned with `error` left untouched.
    const int lowest = static_cast<int>(lowestFactor * 10.0f);
    if (lowest > 9) return nullptr;
    // Decoded once: every factor encodes the same pixels.
    auto decoded = decode(data, error);
    if (!decoded) return nullptr;
    std::shared_ptr<const ByteBuffer> encoded;
    // Each pass replaces `encoded`, so after the loop it holds the last attempt whether or not it
    // fits.
    for (int k = 9; k >= lowest; --k) {
        const float factor = static_cast<float>(k) / 10.0f;
        encoded = decoded->encodeJpeg(factor, error);
        // A failed encoding ends the search with nothing, even when an earlier factor encoded
        // well.
        if (!encoded) return nullptr;
        if (attempted) attempted(encoded->size(), factor);
        // Example: limit 500000, with 800000 bytes at 0.9 and 450000 at 0.8, stops and returns the
        // 0.8 encoding.
        if (encoded->size() <= limit) break;
    }
    return encoded;
}

}  // namespace kestrin
