/*
 * Reads the file facts and the metadata the library stores for one photo or movie. read opens the
 * file once to get its size, its modification time and its first 64 bytes, and names the version
 * and project from the path. It returns early for movies recognised from those bytes. Otherwise
 * exiv2 handles JPEG, PNG and TIFF files, giving picture size, orientation, GPS position, IPTC
 * keywords, headline and caption, and XMP subjects, with libvips as a fallback for a missing size.
 * Failures come back as nothing, with a short reason in the optional problem string, instead of as
 * exceptions.
 */
#include "host/MetadataReader.h"

#include "host/ImageLibraries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kestrin {

namespace {

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        // The lead byte fixes the sequence length. C0 and C1 are refused because they could only
        // encode ASCII overlong, and F5 and above because they exceed the Unicode range.
        if (c < 0x80) {
            len = 1;
        } else if ((c & 0xe0) == 0xc0 && c >= 0xc2) {
            len = 2;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
        } else if ((c & 0xf8) == 0xf0 && c <= 0xf4) {
            len = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is invalid.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        // The second byte narrows the range for some lead bytes. For example, E0 80 80 is an
        // overlong form and is refused because 0x80 < 0xa0.
        auto c1 = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        // Overlong forms, UTF-16 surrogates and code points above U+10FFFF.
        if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0) || (c == 0xf0 && c1 < 0x90) ||
            (c == 0xf4 && c1 >= 0x90))
            return false;
        i += len;
    }
    return true;
}

// IPTC and XMP texts sometimes carry trailing NULs.
std::string cleanText(const std::string& raw) {
    // Trailing NULs are trimmed before conversion, so "Trip\0\0" becomes "Trip".
    std::string_view v(raw);
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    return MetadataReader::toUtf8(v);
}

// Unknown marks HEIF and AVIF stills. read treats only Movie as a movie, so these go on to the
// exiv2 type check.
enum class Kind { Image, Movie, Unknown };

// Movies by their container header: ISO media ("ftyp" and the old QuickTime atoms), AVI,
// Matroska. HEIF and AVIF share the ISO container but are still images.
Kind sniffMovie(const unsigned char* h, size_t n) {
    // The brand sits at offset 8, directly after "ftyp" at offset 4.
    if (n >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0) {
        static const char* const stillBrands[] = {"heic", "heix", "mif1", "msf1", "avif", "heim"};
        for (const char* brand : stillBrands)
            if (std::memcmp(h + 8, brand, 4) == 0) return Kind::Unknown;
        return Kind::Movie;
    }
    // Older QuickTime files start with an atom whose type, at offset 4, is one of these.
    if (n >= 8) {
        static const char* const atoms[] = {"moov", "mdat", "wide", "free", "skip", "pnot"};
        for (const char* atom : atoms)
            if (std::memcmp(h + 4, atom, 4) == 0) return Kind::Movie;
    }
    if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0)
        return Kind::Movie;
    if (n >= 4 && h[0] == 0x1a && h[1] == 0x45 && h[2] == 0xdf && h[3] == 0xa3) return Kind::Movie;
    return Kind::Image;
}

// Three rationals of degrees, minutes and seconds => signed degrees; nothing when malformed or
// out of range.
std::optional<double> gpsDegrees(const Exiv2::Exifdatum* value, const Exiv2::Exifdatum* ref,
                                 char negative, double limit) {
    // Needs all three components: degrees, minutes and seconds.
    if (!value || value->count() < 3) return std::nullopt;
    double degrees = 0;
    const double scale[3] = {1.0, 60.0, 3600.0};
    for (long i = 0; i < 3; ++i) {
        Exiv2::Rational r = value->toRational(i);
        if (r.second == 0) return std::nullopt;
        // For example, 51/1, 30/1 and 36/1 give 51 + 0.5 + 0.01 = 51.51. A zero denominator
        // rejects the whole value.
        degrees += static_cast<double>(r.first) / r.second / scale[i];
    }
    if (ref) {
        std::string text = ref->toString();
        // Only the reference's first character counts, compared case-insensitively, so "s" also
        // negates.
        if (!text.empty() && std::toupper(static_cast<unsigned char>(text[0])) == negative)
            degrees = -degrees;
    }
    // The negated form also rejects NaN, which fails both comparisons.
    if (!(degrees >= -limit && degrees <= limit)) return std::nullopt;
    return degrees;
}

// "/a/Trip/IMG_1.jpg" => {"Trip", "IMG_1"}; cheaper than std::filesystem's decomposition.
std::pair<std::string, std::string> projectAndStem(const std::string& path) {
    // Tracing the example: the last slash is at 7, so name is "IMG_1.jpg" and is cut at its dot to
    // "IMG_1". The previous slash is at 2, which makes the project the 4 characters from 3,
    // "Trip".
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // dot > 0 keeps a name such as ".hidden" whole.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    std::string project;
    // A file directly under the root, such as "/x.jpg", or a path with no slash gets an empty
    // project.
    if (slash != std::string::npos && slash > 0) {
        size_t before = path.rfind('/', slash - 1);
        project = path.substr(before == std::string::npos ? 0 : before + 1,
                              slash - (before == std::string::npos ? 0 : before + 1));
    }
    return {project, name};
}

void addKeyword(std::vector<std::string>& keywords, std::string keyword) {
    // Empty keywords and duplicates are dropped, so the first-seen order is kept.
    if (keyword.empty()) return;
    if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end())
        keywords.push_back(std::move(keyword));
}

std::optional<std::string> iptcText(const Exiv2::IptcData& iptc, const char* key) {
    // Only the first dataset with this key is read.
    auto it = iptc.findKey(Exiv2::IptcKey(key));
    if (it == iptc.end()) return std::nullopt;
    std::string text = cleanText(it->toString());
    if (text.empty()) return std::nullopt;
    return text;
}

// The picture size from libvips, which opens files lazily and reads only the header here.
std::optional<std::pair<std::int64_t, std::int64_t>> headerSize(const std::filesystem::path& path) {
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (!image) {
        // Clears the libvips error buffer so a failed header read does not leave a stale message
        // behind.
        vips_error_clear();
        return std::nullopt;
    }
    std::pair<std::int64_t, std::int64_t> size{vips_image_get_width(image),
                                               vips_image_get_height(image)};
    g_object_unref(image);
    if (size.first <= 0 || size.second <= 0) return std::nullopt;
    return size;
}

}  // namespace

MetadataReader::MetadataReader() {
    // The image libraries are set up before any read.
    ImageLibraries::initialize();
}

std::string MetadataReader::toUtf8(std::string_view bytes) {
    // Valid input is returned unchanged. Anything else is taken as Latin-1, and each high byte
    // becomes two UTF-8 bytes, e.g. 0xE9 becomes C3 A9, which is why the reserve doubles the size.
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::optional<MetadataReader::FileState> MetadataReader::fileState(
    const std::filesystem::path& path, std::string* problem) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (problem) *problem = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        if (problem) *problem = "not a regular file";
        return std::nullopt;
    }
    // Modification time in nanoseconds, e.g. 12 s and 500 ns give 12000000500.
    return FileState{
        static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<ImageMetadata> MetadataReader::read(const std::filesystem::path& path,
                                                  std::string* problem) const {
    auto fail = [&](std::string why) -> std::optional<ImageMetadata> {
        if (problem) *problem = std::move(why);
        return std::nullopt;
    };

    // The file is opened once and closed at once. fstat and a pread of up to 64 header bytes from
    // offset 0 give everything the checks below need.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
    struct stat st {};
    unsigned char header[64] = {};
    ssize_t got = -1;
    // If fstat fails, got stays -1, and the reported error is fstat's.
    if (::fstat(fd, &st) == 0) got = ::pread(fd, header, sizeof header, 0);
    // errno is saved before close, which could overwrite it.
    int readError = errno;
    ::close(fd);
    // Checked in this order: read errors first, then non-regular files, then empty files.
    if (got < 0) return fail(std::string("cannot be read: ") + std::strerror(readError));
    if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
    if (got == 0) return fail("is empty");

    ImageMetadata m;
    m.path = path;
    auto [project, stem] = projectAndStem(path.native());
    m.versionName = toUtf8(stem);
    m.project = toUtf8(project);
    m.fileSize = static_cast<std::int64_t>(st.st_size);
    m.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;

    // A movie keeps its path, names, size and time, but gets no picture size or metadata.
    if (sniffMovie(header, static_cast<size_t>(got)) == Kind::Movie) {
        m.isMovie = true;
        return m;
    }

    try {
        int type = Exiv2::ImageType::none;
        try {
            // getType can throw on a header too short for some signature. type then stays none,
            // and the file is refused below.
            type = Exiv2::ImageFactory::getType(header, static_cast<long>(got));
        } catch (const Exiv2::AnyError&) {
            // Too short for some format's signature: none of ours.
        }
        if (type != Exiv2::ImageType::jpeg && type != Exiv2::ImageType::png &&
            type != Exiv2::ImageType::tiff)
            return fail("is not a JPEG, PNG or TIFF image or a movie");
        auto image = Exiv2::ImageFactory::open(path.native());
        if (!image.get()) return fail("is not a JPEG, PNG or TIFF image or a movie");
        // readMetadata can throw. The handlers at the end turn that into a reason.
        image->readMetadata();
        m.width = image->pixelWidth();
        m.height = image->pixelHeight();
        // exiv2 reads metadata without decoding; a file without a picture size is damaged
        // unless libvips can read the header.
        if (m.width <= 0 || m.height <= 0) {
            auto size = headerSize(path);
            if (!size) return fail("is damaged: it has no picture size");
            m.width = size->first;
            m.height = size->second;
        }

        // One pass over the EXIF entries, by tag number, rather than a search per key.
        const Exiv2::Exifdatum* orientation = nullptr;
        // Indexed directly by tag number, so slot 0 is never used.
        const Exiv2::Exifdatum* gps[5] = {};  // by GPS tag: 1 and 2 latitude, 3 and 4 longitude
        for (const auto& datum : image->exifData()) {
            const std::uint16_t tag = datum.tag();
            // Only the Image group's orientation counts, not another group's entry with the same
            // tag number.
            if (tag == 0x0112 && datum.groupName() == "Image")
                orientation = &datum;
            else if (tag >= 1 && tag <= 4 && datum.groupName() == "GPSInfo")
                gps[tag] = &datum;
        }
        // Orientations 5 to 8 turn the picture by a quarter; the rendered image is upright.
        if (orientation && orientation->count() > 0) {
            long o = orientation->toLong();
            // For example, 4000 by 3000 with orientation 6 is stored as 3000 by 4000.
            if (o >= 5 && o <= 8) std::swap(m.width, m.height);
        }
        // GPS tag 1 is the reference for tag 2, and tag 3 for tag 4. Each value is checked against
        // its own limit.
        m.latitude = gpsDegrees(gps[2], gps[1], 'S', 90.0);
        m.longitude = gpsDegrees(gps[4], gps[3], 'W', 180.0);

        const Exiv2::IptcData& iptc = image->iptcData();
        // IPTC repeats the keywords dataset once per keyword, so every matching entry is
        // collected.
        for (const auto& datum : iptc)
            if (datum.key() == "Iptc.Application2.Keywords")
                addKeyword(m.keywords, cleanText(datum.toString()));
        m.headline = iptcText(iptc, "Iptc.Application2.Headline");
        m.caption = iptcText(iptc, "Iptc.Application2.Caption");

        const Exiv2::XmpData& xmp = image->xmpData();
        auto subject = xmp.findKey(Exiv2::XmpKey("Xmp.dc.subject"));
        if (subject != xmp.end()) {
            // Each element of the XMP subject array is added. Keywords already taken from IPTC are
            // dropped as duplicates.
            for (long i = 0; i < subject->count(); ++i)
                addKeyword(m.keywords, cleanText(subject->toString(i)));
        }
    } catch (const Exiv2::AnyError& e) {
        std::string why = e.what();
        // exiv2's unknown-type error gives the same reason as the type check above.
        if (e.code() == Exiv2::kerFileContainsUnknownImageType)
            return fail("is not a JPEG, PNG or TIFF image or a movie");
        return fail("cannot be read as an image: " + why);
    } catch (const std::exception& e) {
        return fail(std::string("cannot be read as an image: ") + e.what());
    }
    return m;
}

}  // namespace kestrin
