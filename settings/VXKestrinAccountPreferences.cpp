/*
 * Holds one account's settings as a dictionary in memory, with typed getters and setters that read
 * through PreferenceValue and write through setObject. Nothing here is saved: VXKestrinPreferences
 * copies a record out of its account list, changes it and writes the whole dictionary back with
 * setAccountDetails. Identifiers go through PreferenceValue's identifier conversions in both
 * directions.
 */
#include "settings/VXKestrinAccountPreferences.h"

#include "platform/InternalInconsistency.h"
#include "settings/PreferenceKeys.h"
#include "settings/PreferenceValue.h"

namespace kestrin {

namespace {
// The message passed to require when a key is empty.
constexpr const char* kKeyMissing = "Key must not be nil";

// The identifiers a new record starts with at 0.
constexpr const char* kIdentifierKeys[] = {
    prefs::kLastGalleryID,      prefs::kLastThemeID,    prefs::kLastCategoryID,
    prefs::kLastSubCategoryID,  prefs::kLastTemplateID, prefs::kLastSharegroupID,
    prefs::kAutoCreateCategory,
};
}  // namespace

// Starts from an empty dictionary, then writes 0 under each of the seven identifier keys.
VXKestrinAccountPreferences::VXKestrinAccountPreferences() : accountPreferences_(Value::object()) {
    resetToDefaults();
}

// Copies the dictionary without resetting to defaults, so keys it lacks stay absent; a stored
// record that is not a dictionary is replaced by an empty one.
VXKestrinAccountPreferences::VXKestrinAccountPreferences(const Value& dictionary)
    : accountPreferences_(dictionary.is_object() ? dictionary : Value::object()) {}

void VXKestrinAccountPreferences::resetToDefaults() {
    // Overwrites any values already held under these keys; the connection key and all other keys
    // are left alone.
    for (const char* key : kIdentifierKeys) setInteger(0, key);
}

std::uint64_t VXKestrinAccountPreferences::identifier(const char* key) const {
    return PreferenceValue::toIdentifier(objectForKey(key));
}

void VXKestrinAccountPreferences::setIdentifier(std::uint64_t id, const char* key) {
    setObject(PreferenceValue::fromIdentifier(id), key);
}

std::uint64_t VXKestrinAccountPreferences::lastGalleryID() const {
    return identifier(prefs::kLastGalleryID);
}
void VXKestrinAccountPreferences::setLastGalleryID(std::uint64_t id) {
    setIdentifier(id, prefs::kLastGalleryID);
}
std::uint64_t VXKestrinAccountPreferences::lastThemeID() const {
    return identifier(prefs::kLastThemeID);
}
void VXKestrinAccountPreferences::setLastThemeID(std::uint64_t id) {
    setIdentifier(id, prefs::kLastThemeID);
}
std::uint64_t VXKestrinAccountPreferences::lastCategoryID() const {
    return identifier(prefs::kLastCategoryID);
}
void VXKestrinAccountPreferences::setLastCategoryID(std::uint64_t id) {
    setIdentifier(id, prefs::kLastCategoryID);
}
std::uint64_t VXKestrinAccountPreferences::lastSubCategoryID() const {
    return identifier(prefs::kLastSubCategoryID);
}
void VXKestrinAccountPreferences::setLastSubCategoryID(std::uint64_t id) {
    setIdentifier(id, prefs::kLastSubCategoryID);
}
std::uint64_t VXKestrinAccountPreferences::lastTemplateID() const {
    return identifier(prefs::kLastTemplateID);
}
void VXKestrinAccountPreferences::setLastTemplateID(std::uint64_t id) {
    setIdentifier(id, prefs::kLastTemplateID);
}
std::uint64_t VXKestrinAccountPreferences::lastSharegroupID() const {
    return identifier(prefs::kLastSharegroupID);
}
void VXKestrinAccountPreferences::setLastSharegroupID(std::uint64_t id) {
    setIdentifier(id, prefs::kLastSharegroupID);
}
std::uint64_t VXKestrinAccountPreferences::autoCreateCategoryID() const {
    return identifier(prefs::kAutoCreateCategory);
}
void VXKestrinAccountPreferences::setAutoCreateCategoryID(std::uint64_t id) {
    setIdentifier(id, prefs::kAutoCreateCategory);
}

std::optional<std::string> VXKestrinAccountPreferences::connectionKey() const {
    return stringForKey(prefs::kConnectionKey);
}

void VXKestrinAccountPreferences::setConnectionKey(const std::optional<std::string>& key) {
    L4_INFO("setConnectionKey %@", key);
    // No key removes the stored entry.
    setObject(key ? std::optional<Value>(*key) : std::nullopt, prefs::kConnectionKey);
}

bool VXKestrinAccountPreferences::boolForKey(const std::string& key) const {
    return PreferenceValue::toBool(objectForKey(key));
}

void VXKestrinAccountPreferences::setBool(bool value, const std::string& key) {
    setObject(Value(value), key);
}

std::optional<std::string> VXKestrinAccountPreferences::stringForKey(const std::string& key) const {
    return PreferenceValue::toString(objectForKey(key));
}

void VXKestrinAccountPreferences::setObject(std::optional<Value> value, const std::string& key) {
    // The key must be non-empty; require checks this before any change.
    require(!key.empty(), kKeyMissing);
    // A null value is treated like no value: the key is erased, so null is never stored.
    if (value && !value->is_null()) {
        accountPreferences_[key] = std::move(*value);
    } else {
        accountPreferences_.erase(key);
    }
}

std::int64_t VXKestrinAccountPreferences::integerForKey(const std::string& key) const {
    return PreferenceValue::toInteger(objectForKey(key));
}

void VXKestrinAccountPreferences::setInteger(std::int64_t value, const std::string& key) {
    setObject(Value(value), key);
}

float VXKestrinAccountPreferences::floatForKey(const std::string& key) const {
    return PreferenceValue::toFloat(objectForKey(key));
}

void VXKestrinAccountPreferences::setFloat(float value, const std::string& key) {
    // Stored as the shortest decimal of the float, so floatForKey returns the same float.
    setObject(PreferenceValue::fromFloat(value), key);
}

std::optional<Value> VXKestrinAccountPreferences::objectForKey(const std::string& key) const {
    require(!key.empty(), kKeyMissing);
    auto it = accountPreferences_.find(key);
    if (it == accountPreferences_.end()) return std::nullopt;
    // Returns a copy of the stored value; a missing key gives nullopt, which the typed getters
    // turn into 0, false or nothing.
    return *it;
}

}  // namespace kestrin
