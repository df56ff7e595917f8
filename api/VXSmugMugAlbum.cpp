#include "api/VXSmugMugAlbum.h"

#include "api/ValueReading.h"
#include "platform/Format.h"

namespace kestrin {

namespace {
Value creationDictionary(const std::optional<std::string>& title,
                         const std::optional<std::string>& key, uint64_t albumId) {
    Value d = Value::object();
    if (title) d[SM_TITLE_KEY] = *title;
    if (key) d[SM_KEY_KEY] = *key;
    d[SM_ALBUMID_KEY] = albumId;
    return d;
}
}  // namespace

VXSmugMugAlbum::VXSmugMugAlbum(const Value& dictionary)
    : VXSmugMugObject(dictionary),
      albumId_(static_cast<uint64_t>(readInt32(dictionary, SM_ALBUMID_KEY))),
      title_(readString(dictionary, SM_TITLE_KEY)),
      key_(readString(dictionary, SM_KEY_KEY)) {
    const Value& category = valueForKey(dictionary, SM_CATEGORY_KEY);
    if (category.is_null()) return;
    categoryId_ = static_cast<uint64_t>(readInt32(category, "id"));
    subCategoryId_ =
        static_cast<uint64_t>(readInt32(valueForKey(dictionary, SM_SUBCATEGORY_KEY), "id"));
    L4_DEBUG("Album category %d %d", categoryId_, subCategoryId_);
}

VXSmugMugAlbum::VXSmugMugAlbum(const std::optional<std::string>& title,
                               const std::optional<std::string>& key, uint64_t albumId)
    : VXSmugMugAlbum(creationDictionary(title, key, albumId)) {
    L4_DEBUG("initWithTitle %@ %@ %d", title, key, albumId);
    albumId_ = albumId;  // whole: the dictionary's integer reading keeps only 32 bits
}

int VXSmugMugAlbum::compare(const VXSmugMugAlbum& other) const {
    return compareText(title_, other.title_);
}

std::string VXSmugMugAlbum::description() const {
    return format("Album: %lu %@ %@/%@", albumId_, title_, category_, subCategory_);
}

}  // namespace kestrin
