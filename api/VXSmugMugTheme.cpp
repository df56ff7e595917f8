#include "api/VXSmugMugTheme.h"

#include "api/ValueReading.h"
#include "platform/Format.h"

namespace kestrin {

VXSmugMugTheme::VXSmugMugTheme(const Value& dictionary)
    : VXSmugMugObject(dictionary),
      themeId_(static_cast<uint64_t>(readInt32(dictionary, "id"))),
      name_(readString(dictionary, "Name")),
      type_(readString(dictionary, "Type")) {}

std::string VXSmugMugTheme::description() const {
    return format("Theme: %ld %@ %@", themeId_, name_, type_);
}

}  // namespace kestrin
