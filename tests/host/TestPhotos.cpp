/*
 * Produces the fixtures the host tests use: photos in whatever format libvips picks from the
 * extension, a small movie file and per-process scratch folders. writeTestPhoto works in two
 * passes, first encoding gradient pixels with libvips and then reopening the file with exiv2 to
 * add IPTC keywords and texts, XMP subjects and EXIF GPS and orientation, so every format gets its
 * metadata through the same path. The image libraries are initialized before each photo is
 * written.
 */
#include "TestPhotos.h"

#include "host/ImageLibraries.h"

#include <unistd.h>
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <cmath>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace kestrin::test {

namespace {

void initialize() {
    ImageLibraries::initialize();
}

// 48.8566 => "48/1 51/1 2376/100"
std::string rationalDegrees(double value) {
    value = std::fabs(value);
    int degrees = static_cast<int>(value);
    double minutesAll = (value - degrees) * 60.0;
    int minutes = static_cast<int>(minutesAll);
    auto hundredthsOfSeconds = static_cast<long>(std::lround((minutesAll - minutes) * 6000.0));
    return std::to_string(degrees) + "/1 " + std::to_string(minutes) + "/1 " +
           std::to_string(hundredthsOfSeconds) + "/100";
}

}  // namespace

void writeTestPhoto(const std::filesystem::path& path, const TestPhoto& photo) {
    initialize();
    // A gradient, so that the encoders have something to encode.
    vips::VImage x = vips::VImage::xyz(photo.width, photo.height);
    // Red rises across the columns and green down the rows, each scaled to reach about 255 at the
    // far edge, and blue is a flat 128; the max with 1 keeps a zero size from dividing by zero.
    // For a width of 300 the factor is 0.85, so column 299 gets 254.
    vips::VImage image = (x.extract_band(0) * (255.0 / std::max(photo.width, 1)))
                             .bandjoin(x.extract_band(1) * (255.0 / std::max(photo.height, 1)))
                             .bandjoin(vips::VImage::black(photo.width, photo.height) + 128)
                             .cast(VIPS_FORMAT_UCHAR);
    image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.write_to_file(path.c_str());

    auto file = Exiv2::ImageFactory::open(path.string());
    file->readMetadata();
    Exiv2::IptcData& iptc = file->iptcData();
    for (const auto& keyword : photo.iptcKeywords) {
        Exiv2::Iptcdatum datum(Exiv2::IptcKey("Iptc.Application2.Keywords"));
        datum.setValue(keyword);
        iptc.add(datum);
    }
    if (photo.headline) iptc["Iptc.Application2.Headline"] = *photo.headline;
    if (photo.caption) iptc["Iptc.Application2.Caption"] = *photo.caption;
    // The character set entry is added only when some IPTC field was set, so a photo without
    // keywords, headline or caption gets no IPTC data.
    if (!iptc.empty()) iptc["Iptc.Envelope.CharacterSet"] = "\033%G";

    Exiv2::XmpData& xmp = file->xmpData();
    if (!photo.xmpSubjects.empty()) {
        Exiv2::Value::AutoPtr bag = Exiv2::Value::create(Exiv2::xmpBag);
        // Each subject becomes one entry of a single XMP bag.
        for (const auto& subject : photo.xmpSubjects) bag->read(subject);
        xmp.add(Exiv2::XmpKey("Xmp.dc.subject"), bag.get());
    }

    Exiv2::ExifData& exif = file->exifData();
    if (photo.gps) {
        auto [latitude, longitude] = *photo.gps;
        exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = latitude < 0 ? "S" : "N";
        exif["Exif.GPSInfo.GPSLatitude"] = rationalDegrees(latitude);
        exif["Exif.GPSInfo.GPSLongitudeRef"] = longitude < 0 ? "W" : "E";
        exif["Exif.GPSInfo.GPSLongitude"] = rationalDegrees(longitude);
    }
    // Stored as a 16-bit value, the type the EXIF orientation tag holds.
    if (photo.orientation) exif["Exif.Image.Orientation"] = uint16_t(*photo.orientation);
    file->writeMetadata();
}

// Writes the fixed header bytes followed by a short text payload and nothing else.
void writeTestMovie(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    static const unsigned char header[] = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ',
                                           0, 0, 0, 0,    'q', 't', ' ', ' ', 0,   0,   0,   8};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out << "mdat movie bytes";
}

// The process id in the name keeps concurrent test processes apart, and anything left by an
// earlier run with the same name and id is removed before the folder is made again.
std::filesystem::path makeScratchFolder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    std::filesystem::path folder =
        base / ("kestrin-host-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace kestrin::test
