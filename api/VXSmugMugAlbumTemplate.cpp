#include "api/VXSmugMugAlbumTemplate.h"

#include "api/ValueReading.h"
#include "platform/Format.h"

namespace kestrin {

VXSmugMugAlbumTemplate::VXSmugMugAlbumTemplate(const Value& dictionary)
    : VXSmugMugObject(dictionary), templateId_(static_cast<uint64_t>(readInt32(dictionary, "id"))) {
    name_ = readString(dictionary, "Name");
    if (!name_) name_ = readString(dictionary, "AlbumTemplateName");
}

std::string VXSmugMugAlbumTemplate::description() const {
    return format("AlbumTemplate: %ld %@", templateId_, name_);
}

}  // namespace kestrin
