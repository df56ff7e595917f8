/*
 * Turns library records into export bytes. Images are decoded with libvips, made upright and
 * brought to grey or sRGB without alpha, then encoded as JPEG. The JPEG then goes through Exiv2 so
 * the library's keywords, headline and caption replace those in its IPTC record. Movies skip all
 * of this and are returned as a read-only memory map of the file. Each result is an ExportData
 * whose shared owner frees the buffer: g_free for vips output, munmap for maps. render() is strict
 * and reports failures as a sentence; thumbnail() reads damaged files as far as it can and strips
 * metadata.
 */
#include "host/Renderer.h"

#include "host/ImageLibraries.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kestrin {

namespace {

// The image upright, 8-bit, in sRGB or grey, without alpha: what a JPEG can hold. `strict`: a
// damaged file (cut short, corrupt data) fails instead of rendering what could be read.
vips::VImage loadForJpeg(const std::filesystem::path& path, int maxEdge, bool strict) {
    // Made where they are handed over: the call that takes them frees them, and a load that throws
    // first would leave them behind.
    auto options = [maxEdge] {
        // VIPS_SIZE_DOWN only shrinks, so an image smaller than maxEdge keeps its pixel size.
        // Setting "height" as well as the width argument makes maxEdge bound the longest edge, not
        // only the width.
        return vips::VImage::option()->set("height", maxEdge)->set("size", VIPS_SIZE_DOWN);
    };
    // thumbnail() reads what it can of a damaged file; a load of its own can be told to fail.
    vips::VImage image = strict ? vips::VImage::new_from_file(
                                      path.c_str(), vips::VImage::option()
                                                        ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                        ->set("fail_on", VIPS_FAIL_ON_ERROR))
                                      .thumbnail_image(maxEdge, options())
                                : vips::VImage::thumbnail(path.c_str(), maxEdge, options());
    // JPEG has no alpha, so transparent areas are composited onto white (255).
    if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", 255.0));
    VipsInterpretation kind = image.interpretation();
    // 16-bit grey becomes 8-bit B_W. Any space other than sRGB or B_W, such as CMYK or Lab, is
    // converted to sRGB, so the encoder sees grey or sRGB data.
    if (kind == VIPS_INTERPRETATION_GREY16)
        image = image.colourspace(VIPS_INTERPRETATION_B_W);
    else if (kind != VIPS_INTERPRETATION_sRGB && kind != VIPS_INTERPRETATION_B_W)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    return image;
}

ExportData encodeJpeg(const vips::VImage& image, int quality, bool strip) {
    void* buffer = nullptr;
    size_t size = 0;
    image.write_to_buffer(".jpg", &buffer, &size,
                          vips::VImage::option()->set("Q", quality)->set("strip", strip));
    // The encoded buffer was allocated by glib. The owner frees it with g_free when the last copy
    // of the ExportData is released.
    std::shared_ptr<const void> owner(buffer, [](const void* p) { g_free(const_cast<void*>(p)); });
    return ExportData(std::move(owner), {static_cast<const std::uint8_t*>(buffer), size});
}

// Puts the library's keywords, headline and caption into the JPEG's IPTC record (PNG and TIFF
// sources reach the JPEG without one), keeping its other IPTC entries.
ExportData withLibraryIptc(const ExportData& jpeg, const ImageMetadata& m) {
    // Exiv2 reads and rewrites the JPEG through an in-memory stream; the rewritten bytes are read
    // back from that stream further down.
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    image->readMetadata();
    Exiv2::IptcData& iptc = image->iptcData();
    // Every existing entry of the four managed keys is removed, including repeated keywords, so
    // the library's values replace the file's instead of adding to them.
    for (auto it = iptc.begin(); it != iptc.end();) {
        const std::string key = it->key();
        if (key == "Iptc.Application2.Keywords" || key == "Iptc.Application2.Headline" ||
            key == "Iptc.Application2.Caption" || key == "Iptc.Envelope.CharacterSet")
            it = iptc.erase(it);
        else
            ++it;
    }
    // The UTF-8 character set entry is written whenever any IPTC data will remain, including
    // entries kept from the source. With nothing to add and nothing left, the JPEG gets no IPTC
    // record.
    if (!m.keywords.empty() || m.headline || m.caption || !iptc.empty()) {
        iptc["Iptc.Envelope.CharacterSet"] = "\033%G";  // UTF-8
        // Keywords repeat, so each is added as its own datum; assigning through operator[] would
        // keep only one.
        for (const auto& keyword : m.keywords) {
            Exiv2::Iptcdatum datum(Exiv2::IptcKey("Iptc.Application2.Keywords"));
            datum.setValue(keyword);
            iptc.add(datum);
        }
        if (m.headline) iptc["Iptc.Application2.Headline"] = *m.headline;
        if (m.caption) iptc["Iptc.Application2.Caption"] = *m.caption;
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // The stream is opened again so the whole rewritten file is read from the start. A short read
    // throws instead of returning a truncated JPEG.
    if (io.open() != 0) throw std::runtime_error("cannot reopen the rendered data");
    std::vector<std::uint8_t> bytes(static_cast<size_t>(io.size()));
    long got = io.read(bytes.data(), static_cast<long>(bytes.size()));
    io.close();
    if (got != static_cast<long>(bytes.size()))
        throw std::runtime_error("cannot read back the rendered data");
    return ExportData::fromVector(std::move(bytes));
}

// A movie's bytes as they are, mapped rather than read: movies are large.
ExportData mapFile(const std::filesystem::path& path, std::string* problem) {
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (problem) *problem = std::string("cannot be read: ") + std::strerror(errno);
        return {};
    }
    struct stat st {};
    // mmap rejects a zero length, so an empty movie is reported before mapping.
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        if (problem) *problem = st.st_size == 0 ? "is empty" : std::strerror(errno);
        ::close(fd);
        return {};
    }
    size_t size = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is saved before close(), which may change it.
    int mapError = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
        if (problem) *problem = std::string("cannot be read: ") + std::strerror(mapError);
        return {};
    }
    // The mapping stays valid after the descriptor is closed. The deleter captures the size that
    // munmap needs.
    std::shared_ptr<const void> owner(
        p, [size](const void* q) { ::munmap(const_cast<void*>(q), size); });
    return ExportData(std::move(owner), {static_cast<const std::uint8_t*>(p), size});
}

}  // namespace

Renderer::Renderer(RenderOptions options) : options_(options) {
    ImageLibraries::initialize();
    // Quality outside 1..100 is pulled into range: 0 becomes 1, 150 becomes 100.
    options_.quality = std::clamp(options_.quality, 1, 100);
}

std::string Renderer::fileExtension(const ImageRecord& record) {
    // Images always come out as JPEG. A movie keeps its own extension in lower case, so clip.MOV
    // gives .mov, and a movie without an extension gets .mov.
    if (!record.metadata.isMovie) return ".jpg";
    std::string ext = record.metadata.path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext.empty() ? ".mov" : ext;
}

ExportData Renderer::render(const ImageRecord& record, std::string* problem) const {
    if (record.metadata.isMovie) return mapFile(record.metadata.path, problem);
    try {
        // No limit, or a limit of zero or less, means VIPS_MAX_COORD, so with VIPS_SIZE_DOWN the
        // image keeps its full size.
        int edge = options_.maxSize && *options_.maxSize > 0 ? *options_.maxSize : VIPS_MAX_COORD;
        // Strict loading makes a damaged image an error here instead of a partial export.
        vips::VImage image = loadForJpeg(record.metadata.path, edge, true);
        // Passing false for strip keeps the source's metadata in the JPEG. The IPTC step then
        // overwrites only the managed keys.
        return withLibraryIptc(encodeJpeg(image, options_.quality, false), record.metadata);
    } catch (const vips::VError& e) {
        // libvips messages can end in newlines or be empty. They are trimmed, and an empty one
        // gets a generic reason. The library's error buffer is cleared so this error does not
        // carry over into later messages.
        std::string reason = e.what();
        vips_error_clear();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        if (reason.empty()) reason = "the image data is damaged";
        if (problem) *problem = "cannot be rendered: " + reason;
    } catch (const Exiv2::AnyError& e) {
        if (problem) *problem = std::string("cannot be rendered: ") + e.what();
    } catch (const std::exception& e) {
        if (problem) *problem = std::string("cannot be rendered: ") + e.what();
    }
    return {};
}

ExportData Renderer::thumbnail(const std::filesystem::path& path, int maxEdge) {
    ImageLibraries::initialize();
    try {
        // Fixed quality 75 with metadata stripped. Only libvips errors are caught here; they give
        // empty data.
        return encodeJpeg(loadForJpeg(path, maxEdge, false), 75, true);
    } catch (const vips::VError&) {
        vips_error_clear();
    }
    return {};
}

}  // namespace kestrin
