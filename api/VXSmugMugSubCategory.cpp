#include "api/VXSmugMugSubCategory.h"

#include "api/ValueReading.h"
#include "platform/Format.h"
#include "platform/Localization.h"

namespace kestrin {

VXSmugMugSubCategory::VXSmugMugSubCategory()
    : name_(localized("None selected")), niceName_(std::string()) {}

VXSmugMugSubCategory::VXSmugMugSubCategory(const Value& dictionary)
    : VXSmugMugObject(dictionary),
      subCategoryId_(static_cast<uint64_t>(readInt32(dictionary, "id"))),
      niceName_(readString(dictionary, SM_NICENAME_KEY)) {
    auto name = readString(dictionary, "Name");
    name_ = name ? *name : format("SubCategory %ld", subCategoryId_);
    const Value& category = valueForKey(dictionary, "Category");
    if (category.is_object()) categoryId_ = static_cast<uint64_t>(readInt32(category, "id"));
}

int VXSmugMugSubCategory::compare(const VXSmugMugSubCategory& other) const {
    return compareText(name_, other.name_);
}

bool VXSmugMugSubCategory::isEqual(const VXSmugMugObject* other) const {
    if (other == this) return true;
    auto* sub = dynamic_cast<const VXSmugMugSubCategory*>(other);
    return sub && sub->subCategoryId_ == subCategoryId_ && sub->categoryId_ == categoryId_;
}

std::string VXSmugMugSubCategory::description() const {
    return format("Subcategory: %@ %ld %ld", name_, subCategoryId_, categoryId_);
}

}  // namespace kestrin
