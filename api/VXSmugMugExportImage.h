#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kestrin {

class VXSmugMugImage;

// The export image record as the API client reads it: the upload request and the image
// settings update need these, and the record itself lives in the upload layer above.
class VXSmugMugExportImage {
  public:
    virtual ~VXSmugMugExportImage() = default;
    virtual std::shared_ptr<VXSmugMugImage> smugMugImage() const = 0;
    virtual std::optional<std::string> versionName() const = 0;
    // The keywords to send, joined by ", ".
    virtual std::optional<std::string> keywordString() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual bool isMovie() const = 0;
};

}  // namespace kestrin
