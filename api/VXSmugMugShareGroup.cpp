#include "api/VXSmugMugShareGroup.h"

#include "api/ValueReading.h"
#include "platform/Format.h"

namespace kestrin {

VXSmugMugShareGroup::VXSmugMugShareGroup(const Value& dictionary)
    : VXSmugMugObject(dictionary),
      sharegroupId_(static_cast<uint64_t>(readInt32(dictionary, SM_SHAREGROUPID_KEY))),
      name_(readString(dictionary, SM_SHAREGROUPNAME_KEY)) {}

VXSmugMugShareGroup::VXSmugMugShareGroup(const std::string& name, uint64_t sharegroupId)
    : VXSmugMugShareGroup(
          Value{{SM_SHAREGROUPNAME_KEY, name}, {SM_SHAREGROUPID_KEY, sharegroupId}}) {
    L4_DEBUG("initWithName %@ %d", name, sharegroupId);
    sharegroupId_ = sharegroupId;
}

int VXSmugMugShareGroup::compare(const VXSmugMugShareGroup& other) const {
    return compareText(name_, other.name_);
}

std::string VXSmugMugShareGroup::description() const {
    return format("Sharegroup %@ %ld", name_, sharegroupId_);
}

}  // namespace kestrin
