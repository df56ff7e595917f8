#pragma once

#include "logging/Log.h"
#include "platform/KError.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kestrin {

class OAConsumer;
class OAMutableURLRequest;
class OAToken;
class VXSmugMugExportImage;

// The image upload: one signed HTTP PUT of the file's bytes to the upload host, "/" plus the
// file name, with the image's metadata in "X-Smug-" headers.
class UploadRequestBuilder {
  public:
    L4_LOGGABLE_ROOT(UploadRequestBuilder)

    // The asynchronous upload of the pipeline, or the blocking one (which knows no movies: every
    // name gets the JPEG suffix rule and "Content-Type" is always "none").
    enum class Variant { Asynchronous, Blocking };

    static constexpr double kTimeoutInterval = 120.0;
    // A body slower than this over the window has stalled; the attempt ends with an outcome that
    // is known (the service cannot hold a body it never had in full).
    static constexpr double kMinimumSendRate = 1024.0;  // bytes per second
    static constexpr double kSendRateWindow = 60.0;     // seconds
    // The answer must come this long after the last body byte; after that the outcome is unknown.
    static constexpr double kAnswerDeadline = 120.0;
    // Largest answer to an upload accepted: one image record.
    static constexpr size_t kMaximumAnswerSize = 64u << 10;
    static constexpr const char* kUserAgent = "KestrinPro/1.7";
    static constexpr const char* kApiVersion = "1.3.0";
    static constexpr const char* kResponseType = "JSON";

    // The path segment: the file name's last component encoded once, then ".jpeg" unless it ends
    // in ".jpeg", ".jpg", ".JPEG" or ".JPG" (movies keep their name).
    //   "/tmp/x/IMG 1.tif" => "IMG%201.tif.jpeg",  "IMG_1.jpg" => "IMG_1.jpg"
    static std::string uploadName(const std::string& fileName, bool keepName);
    // "X-Smug-FileName" from the version name, not encoded: ".jpeg" appended unless it ends in
    // an accepted suffix (".jpeg", ".jpg", ".png", ".PNG", ".gif", ".GIF"; the blocking variant
    // accepts ".jpeg" and ".jpg" only).
    //   "Sunset" => "Sunset.jpeg",  "Sunset.PNG" => "Sunset.PNG",  "Sunset.JPG" =>
    //   "Sunset.JPG.jpeg"
    static std::string versionFileName(const std::string& versionName, Variant variant);

    // The signed request with every header in order and the image's bytes as its body (sent
    // from the mapped file, never copied). Nothing, with the reason in `error`, when the image's
    // bytes cannot be had or a header would have to carry a control character (a version name
    // with a line break); such a request could never be sent.
    static std::shared_ptr<OAMutableURLRequest> build(const VXSmugMugExportImage& image,
                                                      bool replaceExisting,
                                                      std::shared_ptr<OAConsumer> consumer,
                                                      std::shared_ptr<OAToken> token,
                                                      Variant variant, ErrorOut error);
};

}  // namespace kestrin
