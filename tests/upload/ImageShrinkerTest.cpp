/*
 * Tests ImageShrinker, which re-encodes image bytes as JPEG at a quality factor, using libvips
 * both to build a source JPEG and to read the results back. Lower factors must give smaller files
 * with the same dimensions, bands and EXIF Make field. shrinkToFit steps down through factors in
 * tenths from 0.9 to a lowest factor, reporting each try through a callback, and returns the first
 * result that fits or else the last one tried. A decoded shrinker re-encodes without its source
 * bytes, and data that is no image returns nothing and fills the error.
 */
#include "upload/ImageShrinker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vips/vips8>

#include <cmath>
#include <map>
#include <vector>

using kestrin::ImageShrinker;

namespace {

// A noisy photo-like JPEG at high quality, with an EXIF field to follow through the re-encode.
std::vector<uint8_t> sampleJpeg(int width, int height) {
    // VIPS_INIT runs on each call, and a result of 0 means libvips started.
    EXPECT_EQ(VIPS_INIT("image-shrinker-test"), 0);
    // Gaussian noise compresses poorly, so each drop in quality shrinks the file by a visible
    // amount.
    vips::VImage noise = vips::VImage::gaussnoise(
        width, height, vips::VImage::option()->set("mean", 128.0)->set("sigma", 40.0));
    // The three bands are the same noise rotated and flipped so that the channels differ, then
    // cast to 8-bit samples.
    vips::VImage rgb =
        vips::VImage::bandjoin(std::vector<vips::VImage>{noise, noise.rot180(), noise.fliphor()})
            .cast(VIPS_FORMAT_UCHAR);
    rgb = rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    rgb.set("exif-ifd0-Make", "Kestrin Test Camera");
    void* buffer = nullptr;
    size_t size = 0;
    // Quality 98 makes the source larger than every lower-factor encode; libvips allocates the
    // buffer, which is copied into the vector and then released with g_free.
    rgb.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", 98));
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

TEST(ImageShrinker, LowerFactorsGiveSmallerJpegsOfTheSameImage) {
    auto source = sampleJpeg(640, 480);
    size_t previous = source.size();
    for (float factor : {0.9f, 0.7f, 0.5f, 0.2f}) {
        std::optional<kestrin::KError> error;
        auto encoded = ImageShrinker::encodeJpeg(source, factor, &error);
        ASSERT_TRUE(encoded) << (error ? error->description() : "");
        // The first factor is compared with the source itself, and each later factor with the one
        // before it.
        EXPECT_LT(encoded->size(), previous) << "factor " << factor;
        previous = encoded->size();
        vips::VImage back = vips::VImage::new_from_buffer(encoded->data(), encoded->size(), "");
        EXPECT_EQ(back.width(), 640);
        EXPECT_EQ(back.height(), 480);
        EXPECT_EQ(back.bands(), 3);
        EXPECT_NE(std::string(back.get_string("exif-ifd0-Make")).find("Kestrin Test Camera"),
                  std::string::npos);
    }
}

TEST(ImageShrinker, ShrinkToFitTriesFallingFactorsUntilTheDataFits) {
    const auto source = sampleJpeg(320, 240);
    // Reference sizes for factors 0.1 to 0.9 come from encodeJpeg, and each shrinkToFit attempt
    // must match the size for its tenth.
    std::map<int, size_t> sizes;  // tenths -> bytes
    for (int k = 1; k <= 9; ++k)
        sizes[k] = ImageShrinker::encodeJpeg(source, static_cast<float>(k) / 10.0f)->size();
    const struct {
        uint64_t limit;
        float lowest;
        std::vector<int> tried;  // tenths, in order; empty: nothing comes back
    } cases[] = {
        {sizes[9], 0.5f, {9}},                  // fits at once
        {sizes[7], 0.5f, {9, 8, 7}},            // fits on the way down
        {sizes[5] - 1, 0.5f, {9, 8, 7, 6, 5}},  // never fits: the last attempt comes back
        {sizes[6], 0.8f, {9, 8}},               // stops at the lowest factor
        {sizes[9] - 1, 0.95f, {9}},             // truncated to tenths: 0.9 is still tried
        {sizes[9] - 1, 1.0f, {}},               // no factor in range
    };
    for (const auto& c : cases) {
        std::vector<int> tried;
        std::optional<kestrin::KError> error;
        auto encoded = ImageShrinker::shrinkToFit(
            source, c.limit, c.lowest, &error, [&](size_t size, float factor) {
                // The factor is rounded back to tenths because a float such as 0.7f times 10 need
                // not be exactly 7.
                const int k = static_cast<int>(std::lround(factor * 10.0f));
                tried.push_back(k);
                EXPECT_EQ(size, sizes[k]);
            });
        EXPECT_EQ(tried, c.tried) << c.limit << " " << c.lowest;
        // Not fitting the limit is not an error; only the returned value differs.
        EXPECT_FALSE(error);
        ASSERT_EQ(static_cast<bool>(encoded), !c.tried.empty());
        if (encoded) {
            EXPECT_EQ(encoded->size(), sizes[c.tried.back()]);
        }
    }
    std::optional<kestrin::KError> error;
    // Three bytes that are no image fail before any attempt and leave an error.
    EXPECT_FALSE(ImageShrinker::shrinkToFit(std::vector<uint8_t>{1, 2, 3}, 1, 0.5f, &error));
    EXPECT_TRUE(error);
}

TEST(ImageShrinker, DecodesOnceForEveryFactor) {
    auto source = sampleJpeg(320, 240);
    auto shrinker = ImageShrinker::decode(source);
    ASSERT_TRUE(shrinker);
    // The source is needed no more: had it been decoded again, these would not be images.
    std::fill(source.begin(), source.end(), 0);
    // SIZE_MAX lets the first encode pass the size check.
    size_t previous = SIZE_MAX;
    for (float factor : {0.9f, 0.6f, 0.3f}) {
        std::optional<kestrin::KError> error;
        auto encoded = shrinker->encodeJpeg(factor, &error);
        ASSERT_TRUE(encoded) << (error ? error->description() : "");
        EXPECT_LT(encoded->size(), previous) << "factor " << factor;
        previous = encoded->size();
        vips::VImage back = vips::VImage::new_from_buffer(encoded->data(), encoded->size(), "");
        EXPECT_EQ(back.width(), 320);
        EXPECT_NE(std::string(back.get_string("exif-ifd0-Make")).find("Kestrin Test Camera"),
                  std::string::npos);
    }
    // A JPEG cut short is no image to shrink.
    auto cut = sampleJpeg(320, 240);
    // Keeping only the first half of the bytes leaves data that cannot be decoded.
    cut.resize(cut.size() / 2);
    std::optional<kestrin::KError> error;
    EXPECT_FALSE(ImageShrinker::decode(cut, &error));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->localizedDescription().empty());
}

TEST(ImageShrinker, DataThatIsNoImageFailsWithAReason) {
    // The inputs are empty data, plain text and a four-byte fragment; each must fail with a
    // non-empty reason.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, {0xff, 0xd8, 0xff, 0xe0}};
    for (const auto& input : inputs) {
        std::optional<kestrin::KError> error;
        EXPECT_FALSE(ImageShrinker::encodeJpeg(input, 0.5f, &error)) << input.size();
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
}

}  // namespace
