#pragma once

#include "host/ImageRecord.h"
#include "platform/Value.h"

namespace kestrin {

// The property dictionary an export plug-in receives for an image (the kExportKey... keys).
class ImageProperties {
  public:
    static Value dictionary(const ImageRecord& record);
};

}  // namespace kestrin
