#pragma once

#include "exportapi/ApertureExportInterface.h"
#include "platform/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {
class VXSmugMugImageObject;
}

namespace sample {

// A landscape picture (sky, sun, hills) whose colours and shapes follow `seed`, as JPEG bytes.
std::vector<std::uint8_t> pictureJpeg(int seed, int width, int height);

// What the host says about one image, as a record would be built from it.
struct ImageSpec {
    std::string versionName = "IMG_0001";
    std::optional<std::string> headline;
    std::vector<std::string> keywords;
    double width = 6000;
    double height = 4000;
    // An earlier upload, as the host's custom metadata records it.
    std::optional<std::uint64_t> smugMugId;
    std::optional<std::uint64_t> galleryId;
    std::optional<std::string> account;
};

kestrin::Value details(const ImageSpec& spec);
// A record with a generated thumbnail (longest edge `thumbnailEdge`), host index `index`.
std::shared_ptr<kestrin::VXSmugMugImageObject> record(const ImageSpec& spec, int index,
                                                      int thumbnailEdge = 256);

}  // namespace sample
