/*
 * Checks the renderer against fixture files written by the TestPhotos helpers. A truncated photo
 * must fail with a reason; JPEG, PNG and TIFF sources must come out as JPEG that carries their
 * IPTC and XMP keywords, with the longest edge capped; a movie must be handed over byte for byte.
 * Each test builds its ImageRecord from the intact file and only then damages it, so the renderer
 * must read the file again rather than rely on the metadata read earlier.
 */
#include "TestPhotos.h"
#include "host/MetadataReader.h"
#include "host/Renderer.h"

#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <fstream>
#include <sstream>

namespace kestrin {
namespace {

// Parses the rendered bytes in memory and returns each IPTC Keywords entry in file order, so a
// merged list can be compared exactly.
std::vector<std::string> iptcKeywords(const ExportData& data) {
    auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
    image->readMetadata();
    std::vector<std::string> keywords;
    for (const auto& datum : image->iptcData())
        if (datum.key() == "Iptc.Application2.Keywords") keywords.push_back(datum.toString());
    return keywords;
}

// EXPECT rather than ASSERT, so an unreadable file fails the test but still yields a record with
// default metadata.
ImageRecord recordFor(const std::filesystem::path& path) {
    MetadataReader reader;
    std::string problem;
    auto metadata = reader.read(path, &problem);
    EXPECT_TRUE(metadata) << problem;
    ImageRecord record;
    if (metadata) record.metadata = *metadata;
    return record;
}

// A photo cut short (a copy interrupted, a disk gone bad) is not rendered as a grey-filled
// image: it fails, with a reason.
TEST(RendererTest, ADamagedPhotoFailsWithAReason) {
    test::ScratchFolder scratch("damaged");
    for (const char* name : {"cut.jpg", "cut.png"}) {
        const auto path = scratch.path / name;
        test::TestPhoto photo;
        photo.width = 400;
        photo.height = 300;
        test::writeTestPhoto(path, photo);
        ImageRecord record = recordFor(path);
        // The metadata above came from the intact file; cutting it to six tenths afterwards, say
        // 10000 bytes to 6000, leaves a record that looks whole and a file that cannot be decoded.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
        std::string problem;
        ExportData data = Renderer().render(record, &problem);
        EXPECT_TRUE(data.empty()) << name;
        EXPECT_NE(problem.find("cannot be rendered: "), std::string::npos)
            << name << ": " << problem;
        // A bare prefix is not enough: some reason must follow it.
        EXPECT_GT(problem.size(), std::string("cannot be rendered: ").size()) << name;
    }
}

// Whatever the source format, the rendered JPEG carries the keywords in IPTC, where export
// plug-ins look for them, and the longest edge respects the limit.
TEST(RendererTest, RendersJpegWithKeywordsAndSizeLimit) {
    test::ScratchFolder scratch("render");
    const auto& folder = scratch.path;
    for (const char* name : {"a.jpg", "b.png", "c.tif"}) {
        test::TestPhoto photo;
        photo.width = 300;
        photo.height = 200;
        photo.iptcKeywords = {"Anna"};
        photo.xmpSubjects = {"holiday"};
        test::writeTestPhoto(folder / name, photo);
        ImageRecord record = recordFor(folder / name);

        RenderOptions options;
        options.quality = 70;
        options.maxSize = 150;
        std::string problem;
        ExportData data = Renderer(options).render(record, &problem);
        ASSERT_FALSE(data.empty()) << name << ": " << problem;
        EXPECT_EQ(data.data()[0], 0xFF) << name;
        EXPECT_EQ(data.data()[1], 0xD8) << name;
        // The IPTC keyword and the XMP subject both reach the output, IPTC first.
        EXPECT_EQ(iptcKeywords(data), (std::vector<std::string>{"Anna", "holiday"})) << name;

        vips::VImage rendered = vips::VImage::new_from_buffer(data.data(), data.size(), "");
        // A 300 by 200 source with maxSize 150 is halved on both edges, giving 150 by 100.
        EXPECT_EQ(rendered.width(), 150) << name;
        EXPECT_EQ(rendered.height(), 100) << name;

        // Without a limit nothing is resized, and a limit above the size does not enlarge.
        options.maxSize = 1000;
        ExportData full = Renderer(options).render(record, &problem);
        EXPECT_EQ(vips::VImage::new_from_buffer(full.data(), full.size(), "").width(), 300);
    }
}

TEST(RendererTest, MoviesAreHandedOverAsTheyAreAndDamageIsReported) {
    test::ScratchFolder scratch("render-movie");
    const auto& folder = scratch.path;
    test::writeTestMovie(folder / "clip.mov");
    ImageRecord movie = recordFor(folder / "clip.mov");
    ASSERT_TRUE(movie.metadata.isMovie);
    std::string problem;
    ExportData data = Renderer().render(movie, &problem);
    std::ifstream in(folder / "clip.mov", std::ios::binary);
    std::stringstream original;
    original << in.rdbuf();
    EXPECT_EQ(std::string(data.data(), data.data() + data.size()), original.str());
    EXPECT_EQ(Renderer::fileExtension(movie), ".mov");

    test::writeTestPhoto(folder / "gone.jpg", {});
    ImageRecord gone = recordFor(folder / "gone.jpg");
    // Overwritten after the record was read, so the failure can only come from reading the file
    // again.
    std::ofstream(folder / "gone.jpg", std::ios::trunc) << "\xff\xd8 truncated";
    EXPECT_TRUE(Renderer().render(gone, &problem).empty());
    EXPECT_NE(problem.find("cannot be rendered"), std::string::npos) << problem;
}

}  // namespace
}  // namespace kestrin
