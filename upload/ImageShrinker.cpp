#include "upload/ImageShrinker.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrin {

namespace {

bool initialiseVips() {
    // Safe when the host initialised the library already.
    static const bool ok = VIPS_INIT("kestrin") == 0;
    return ok;
}

std::string takeVipsError(const char* fallback) {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? fallback : text;
}

}  // namespace

std::shared_ptr<const ByteBuffer> ImageShrinker::encodeJpeg(std::span<const std::uint8_t> data,
                                                            float factor, ErrorOut error) {
    if (!initialiseVips()) {
        setError(error,
                 KError("KestrinImageErrorDomain", 1,
                        {{kLocalizedDescriptionKey, takeVipsError("libvips did not start")}}));
        return nullptr;
    }
    if (data.empty()) {
        setError(error, KError("KestrinImageErrorDomain", 2,
                               {{kLocalizedDescriptionKey, "The image data is empty"}}));
        return nullptr;
    }
    int quality = static_cast<int>(std::lround(std::clamp(factor, 0.0f, 1.0f) * 100.0f));
    quality = std::clamp(quality, 1, 100);
    void* buffer = nullptr;
    size_t size = 0;
    try {
        vips::VImage image = vips::VImage::new_from_buffer(
            data.data(), data.size(), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        image.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", quality));
    } catch (const vips::VError& e) {
        std::string reason = e.what();
        vips_error_clear();
        setError(error, KError("KestrinImageErrorDomain", 3, {{kLocalizedDescriptionKey, reason}}));
        return nullptr;
    }
    std::shared_ptr<const void> owner(buffer, [](const void* p) { g_free(const_cast<void*>(p)); });
    return std::make_shared<const ByteBuffer>(
        std::move(owner),
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), size));
}

std::shared_ptr<const ByteBuffer> ImageShrinker::shrinkToFit(
    std::span<const std::uint8_t> data, std::uint64_t limit, float lowestFactor, ErrorOut error,
    const std::function<void(std::size_t, float)>& attempted) {
    const int lowest = static_cast<int>(lowestFactor * 10.0f);
    std::shared_ptr<const ByteBuffer> encoded;
    for (int k = 9; k >= lowest; --k) {
        const float factor = static_cast<float>(k) / 10.0f;
        encoded = encodeJpeg(data, factor, error);
        if (!encoded) return nullptr;
        if (attempted) attempted(encoded->size(), factor);
        if (encoded->size() <= limit) break;
    }
    return encoded;
}

}  // namespace kestrin
