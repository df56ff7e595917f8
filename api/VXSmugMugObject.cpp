/*
 * Holds a record's copy of an answer dictionary and gives keyed reads and writes on it. They work
 * only while it is a JSON object.
 */
#include "api/VXSmugMugObject.h"

#include "platform/InternalInconsistency.h"

namespace kestrin {

namespace {
void requireKey(const std::string& key) {
    // An empty key throws InternalInconsistency.
    require(!key.empty(), "Key must not be nil");
}
}  // namespace

VXSmugMugObject::VXSmugMugObject(Value values) {
    require(!values.is_null(), "Values must not be nil");
    allValues_ = std::move(values);
}

void VXSmugMugObject::setValue(const Value& value, const std::string& key) {
    requireKey(key);
    require(!value.is_null(), "Value must not be nil");
    // A null value throws. Without an object dictionary, the write is dropped silently.
    if (allValues_ && allValues_->is_object()) (*allValues_)[key] = value;
}

Value VXSmugMugObject::getValueForKey(const std::string& key) const {
    requireKey(key);
    // A missing dictionary and a missing key both give a null Value.
    if (!allValues_ || !allValues_->is_object()) return nullptr;
    auto it = allValues_->find(key);
    return it == allValues_->end() ? Value() : *it;
}

void VXSmugMugObject::removeValueForKey(const std::string& key) {
    requireKey(key);
    if (allValues_ && allValues_->is_object()) allValues_->erase(key);
}

void VXSmugMugObject::setBool(bool flag, const std::string& key) {
    setValue(flag ? SM_TRUE_VALUE : SM_FALSE_VALUE, key);
}

bool VXSmugMugObject::boolForKey(const std::string& key) const {
    Value v = getValueForKey(key);
    // Only the string "true" reads as true; a JSON boolean true reads as false.
    return v.is_string() && v.get<std::string>() == SM_TRUE_VALUE;
}

int VXSmugMugObject::compareText(const std::optional<std::string>& a,
                                 const std::optional<std::string>& b) {
    // Absent against "a" gives -1. "B" against "a" also gives -1, because 'B' is below 'a'.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    int c = a->compare(*b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string VXSmugMugObject::description() const {
    return allValues_ ? valueText(*allValues_) : std::string("(null)");
}

}  // namespace kestrin
