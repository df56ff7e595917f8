/*
 * Reads and writes the plug-in's preference domain. The setters write through setObject and store,
 * which hand the value to the domain and synchronize at once, and the getters read a copy back
 * through PreferenceValue. A failed synchronization is logged and handed to PreferenceWriteCheck,
 * so an action wrapped in a check learns of it. Remembered identifiers and the connection key
 * belong to the current account whenever the account list holds a record for it, read from and
 * written to a copy of that record; otherwise they live at the top level. sharedDefaults hands out
 * one process-wide instance under a mutex until cleanup drops it.
 */
#include "settings/VXKestrinPreferences.h"

#include "platform/InternalInconsistency.h"
#include "platform/PropertyList.h"
#include "settings/PreferenceKeys.h"
#include "settings/PreferenceValue.h"
#include "settings/PreferenceWriteCheck.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace kestrin {

namespace {

constexpr const char* kKeyMissing = "Key must not be nil";
// The range that maxCompressionFactor accepts on reading; anything outside it reads as the
// default.
constexpr float kLowestCompressionFactor = 0.2f;
constexpr float kHighestCompressionFactor = 1.0f;
constexpr float kDefaultCompressionFactor = 0.5f;

// Guards the shared slot in sharedDefaults and cleanup.
std::mutex sharedMutex;
std::shared_ptr<VXKestrinPreferences>& sharedSlot() {
    static std::shared_ptr<VXKestrinPreferences> shared;
    return shared;
}

// Maps no text to no value, so setObject passes nothing to the domain rather than a text.
std::optional<Value> optionalText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return Value(*text);
}

}  // namespace

// Created on the first call; later calls return the same instance until cleanup, and the next call
// after that creates a new one. Callers still holding the old pointer keep it alive.
std::shared_ptr<VXKestrinPreferences> VXKestrinPreferences::sharedDefaults() {
    std::lock_guard lock(sharedMutex);
    auto& shared = sharedSlot();
    if (!shared) shared = std::make_shared<VXKestrinPreferences>();
    return shared;
}

void VXKestrinPreferences::cleanup() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

// Only a domain with no keys at all gets the first-run values, so a domain holding even one key
// keeps whatever it holds.
VXKestrinPreferences::VXKestrinPreferences(PreferenceDomain& domain) : domain_(domain) {
    if (domain_.keyList().empty()) resetToDefaults();
}

// Overwrites every listed key; keys not listed, such as kAdoptCopiesOnline and kUploadSpeedLimit,
// are left as they are and read through their getters' own defaults.
void VXKestrinPreferences::resetToDefaults() {
    // One write for all of them: a first run cut short must not leave a domain that looks set up.
    const std::pair<const char*, Value> firstRun[] = {
        {prefs::kAutoLogin, true},
        {prefs::kStorePassword, true},
        {prefs::kAddSmugMugID, true},
        {prefs::kAddSmugMugURL, true},
        {prefs::kReplaceExisting, true},
        {prefs::kAddSmugMugAlbum, true},
        {prefs::kOpenSmugMugAfterExport, true},
        {prefs::kAutoCreateAlbums, false},
        {prefs::kShowGalleriesAsList, false},
        {prefs::kSetLatLongOnExport, false},
        {prefs::kResizeLargeImages, false},
        {prefs::kWantBetas, false},
        {prefs::kCheckForUpdates, true},
        {prefs::kErrorsOnly, false},
        {prefs::kReplaceMethod, std::int64_t{prefs::kReplaceReupload}},
        {prefs::kCaptionItems, prefs::kDefaultCaptionItems},
        {prefs::kTitleItems, prefs::kDefaultTitleItems},
        {prefs::kLastGalleryID, std::int64_t{0}},
        {prefs::kLastThemeID, std::int64_t{0}},
        {prefs::kLastTemplateID, std::int64_t{0}},
        {prefs::kLastCategoryID, std::int64_t{0}},
        {prefs::kLastSubCategoryID, std::int64_t{0}},
        {prefs::kLastSharegroupID, std::int64_t{0}},
        {prefs::kFilenameFormat, std::int64_t{0}},
        {prefs::kMaxCompressionFactor, PreferenceValue::fromFloat(kDefaultCompressionFactor)},
        {prefs::kFixedTmpFileName, false},
    };
    for (const auto& [key, value] : firstRun) domain_.setValue(key, value);
    flush();
}

void VXKestrinPreferences::flush() {
    std::optional<KError> error;
    // Success ends here, with nothing logged or reported.
    if (domain_.synchronize(&error)) return;
    // A failure without an error object still reaches the check, as a generic PropertyList write
    // failure; the log then shows an empty description.
    L4_ERROR("Preferences not saved: %@", error ? error->localizedDescription() : "");
    // Taken by the action that wrote, never left for a later one to find.
    PreferenceWriteCheck::report(
        error ? *error : KError(kPropertyListErrorDomain, PropertyList::WriteFailed));
}

// Every setter ends here, so each call synchronizes on its own; a caller that changes several keys
// pays one synchronization per key.
void VXKestrinPreferences::store(const std::string& key, std::optional<Value> value) {
    domain_.setValue(key, std::move(value));
    flush();
}

// --- named settings ------------------------------------------------------------------------

bool VXKestrinPreferences::shouldLoginAutomatically() {
    // Each of these boolean getters reads false when the key is missing or unreadable, except
    // checkForUpdates and adoptCopiesOnline.
    return boolForKey(prefs::kAutoLogin);
}
void VXKestrinPreferences::setShouldLoginAutomatically(bool v) {
    setBool(v, prefs::kAutoLogin);
}
bool VXKestrinPreferences::shouldStorePassword() {
    return boolForKey(prefs::kStorePassword);
}
void VXKestrinPreferences::setShouldStorePassword(bool v) {
    setBool(v, prefs::kStorePassword);
}
bool VXKestrinPreferences::shouldAddSmugMugID() {
    return boolForKey(prefs::kAddSmugMugID);
}
void VXKestrinPreferences::setShouldAddSmugMugID(bool v) {
    setBool(v, prefs::kAddSmugMugID);
}
bool VXKestrinPreferences::shouldAddSmugMugURL() {
    return boolForKey(prefs::kAddSmugMugURL);
}
void VXKestrinPreferences::setShouldAddSmugMugURL(bool v) {
    setBool(v, prefs::kAddSmugMugURL);
}
bool VXKestrinPreferences::shouldReplaceExistingImages() {
    return boolForKey(prefs::kReplaceExisting);
}
void VXKestrinPreferences::setShouldReplaceExistingImages(bool v) {
    setBool(v, prefs::kReplaceExisting);
}
bool VXKestrinPreferences::shouldAddSmugMugAlbum() {
    return boolForKey(prefs::kAddSmugMugAlbum);
}
void VXKestrinPreferences::setShouldAddSmugMugAlbum(bool v) {
    setBool(v, prefs::kAddSmugMugAlbum);
}
bool VXKestrinPreferences::shouldOpenSmugMug() {
    return boolForKey(prefs::kOpenSmugMugAfterExport);
}
void VXKestrinPreferences::setShouldOpenSmugMug(bool v) {
    setBool(v, prefs::kOpenSmugMugAfterExport);
}
bool VXKestrinPreferences::shouldAutoCreateAlbums() {
    return boolForKey(prefs::kAutoCreateAlbums);
}
void VXKestrinPreferences::setShouldAutoCreateAlbums(bool v) {
    setBool(v, prefs::kAutoCreateAlbums);
}
bool VXKestrinPreferences::showGalleriesAsList() {
    return boolForKey(prefs::kShowGalleriesAsList);
}
void VXKestrinPreferences::setShowGalleriesAsList(bool v) {
    setBool(v, prefs::kShowGalleriesAsList);
}
bool VXKestrinPreferences::setLatLongOnUpload() {
    return boolForKey(prefs::kSetLatLongOnExport);
}
void VXKestrinPreferences::setSetLatLongOnUpload(bool v) {
    setBool(v, prefs::kSetLatLongOnExport);
}
bool VXKestrinPreferences::shouldResizeLargeImages() {
    return boolForKey(prefs::kResizeLargeImages);
}
void VXKestrinPreferences::setShouldResizeLargeImages(bool v) {
    setBool(v, prefs::kResizeLargeImages);
}
bool VXKestrinPreferences::wantBetaUpdates() {
    return boolForKey(prefs::kWantBetas);
}
void VXKestrinPreferences::setWantBetaUpdates(bool v) {
    setBool(v, prefs::kWantBetas);
}
bool VXKestrinPreferences::checkForUpdates() {
    // Reads as true when absent, matching its first-run value.
    return boolForKey(prefs::kCheckForUpdates, true);
}
void VXKestrinPreferences::setCheckForUpdates(bool v) {
    setBool(v, prefs::kCheckForUpdates);
}
bool VXKestrinPreferences::showErrorsOnly() {
    return boolForKey(prefs::kErrorsOnly);
}
void VXKestrinPreferences::setShowErrorsOnly(bool v) {
    setBool(v, prefs::kErrorsOnly);
}
bool VXKestrinPreferences::adoptCopiesOnline() {
    return boolForKey(prefs::kAdoptCopiesOnline, true);
}
void VXKestrinPreferences::setAdoptCopiesOnline(bool v) {
    setBool(v, prefs::kAdoptCopiesOnline);
}
std::int64_t VXKestrinPreferences::uploadSpeedLimit() {
    const std::int64_t value = integerForKey(prefs::kUploadSpeedLimit);
    // Negative values and values above kMaximumUploadSpeedLimit, such as a hand-edited -5, read as
    // 0, no limit.
    return value < 0 || value > kMaximumUploadSpeedLimit ? 0 : value;
}
void VXKestrinPreferences::setUploadSpeedLimit(std::int64_t kilobytesPerSecond) {
    // Unlike the getter, the setter refuses out-of-range values through require instead of storing
    // them.
    require(kilobytesPerSecond >= 0 && kilobytesPerSecond <= kMaximumUploadSpeedLimit,
            "Invalid upload speed limit");
    setInteger(kilobytesPerSecond, prefs::kUploadSpeedLimit);
}

std::uint32_t VXKestrinPreferences::replaceMethod() {
    return static_cast<std::uint32_t>(integerForKey(prefs::kReplaceMethod));
}

void VXKestrinPreferences::setReplaceMethod(std::uint32_t method) {
    // Only 0, 1 and 2 are accepted; require rejects anything higher.
    require(method <= prefs::kReplaceUpdateOnly, "Invalid replace method");
    setInteger(method, prefs::kReplaceMethod);
}

std::int64_t VXKestrinPreferences::filenameFormat() {
    return integerForKey(prefs::kFilenameFormat);
}
void VXKestrinPreferences::setFilenameFormat(std::int64_t format) {
    setInteger(format, prefs::kFilenameFormat);
}

std::vector<std::string> VXKestrinPreferences::excludedKeywords() {
    return PreferenceValue::toStringList(objectForKey(prefs::kExcludedKeywords));
}

void VXKestrinPreferences::setExcludedKeywords(const std::vector<std::string>& keywords) {
    // The list is stored even when empty, as an empty array, so this setter never removes the key.
    Value list = PreferenceValue::fromStringList(keywords);
    L4_INFO("setExcludedKeywords %@", list);
    setObject(std::move(list), prefs::kExcludedKeywords);
}

std::vector<std::string> VXKestrinPreferences::includedKeywords() {
    return PreferenceValue::toStringList(objectForKey(prefs::kIncludedKeywords));
}

void VXKestrinPreferences::setIncludedKeywords(const std::vector<std::string>& keywords) {
    Value list = PreferenceValue::fromStringList(keywords);
    L4_INFO("setIncludedKeywords %@", list);
    setObject(std::move(list), prefs::kIncludedKeywords);
}

std::optional<std::string> VXKestrinPreferences::lastSkipVersion() {
    return stringForKey(prefs::kLastSkipVersion);
}

void VXKestrinPreferences::setLastSkipVersion(const std::optional<std::string>& version) {
    L4_INFO("setLastSkipVersion %@", version);
    setObject(optionalText(version), prefs::kLastSkipVersion);
}

float VXKestrinPreferences::maxCompressionFactor() {
    // Stored texts are parsed too, so "0.3" gives 0.3; a stored 1.5 or 0.1 gives the default 0.5.
    float factor = floatForKey(prefs::kMaxCompressionFactor);
    // NaN fails both comparisons and must not reach the encoder either.
    if (!(factor >= kLowestCompressionFactor && factor <= kHighestCompressionFactor))
        return kDefaultCompressionFactor;
    return factor;
}

void VXKestrinPreferences::setMaxCompressionFactor(float factor) {
    L4_INFO("setMaxCompressionFactor %f", factor);
    // The value is not checked against the range here; an out-of-range value is stored, and
    // maxCompressionFactor reads it back as 0.5.
    setFloat(factor, prefs::kMaxCompressionFactor);
}

// --- per-account settings ------------------------------------------------------------------

std::shared_ptr<VXKestrinAccountPreferences> VXKestrinPreferences::currentAccountDetails(
    std::string* name) {
    // The account name comes from kUserName; name is filled only when a record for it exists. The
    // record is a new copy, so changes to it are kept only through setAccountDetails.
    auto current = currentAccountName();
    if (!current) return nullptr;
    auto record = accountDetailsForAccount(*current);
    if (record && name) *name = *current;
    return record;
}

std::uint64_t VXKestrinPreferences::accountIdentifier(const char* key) {
    // With a current record the value comes from it alone, even when the record lacks the key; the
    // top-level key is read only when there is no current account record.
    if (auto record = currentAccountDetails(nullptr))
        return PreferenceValue::toIdentifier(record->objectForKey(key));
    return PreferenceValue::toIdentifier(objectForKey(key));
}

void VXKestrinPreferences::setAccountIdentifier(std::uint64_t id, const char* key) {
    std::string name;
    // Writes back the whole account list after changing the copy, which costs one synchronization.
    if (auto record = currentAccountDetails(&name)) {
        record->setObject(PreferenceValue::fromIdentifier(id), key);
        setAccountDetails(*record, name);
    } else {
        setObject(PreferenceValue::fromIdentifier(id), key);
    }
}

std::uint64_t VXKestrinPreferences::lastGalleryID() {
    return accountIdentifier(prefs::kLastGalleryID);
}
void VXKestrinPreferences::setLastGalleryID(std::uint64_t id) {
    setAccountIdentifier(id, prefs::kLastGalleryID);
}
std::uint64_t VXKestrinPreferences::lastThemeID() {
    return accountIdentifier(prefs::kLastThemeID);
}
void VXKestrinPreferences::setLastThemeID(std::uint64_t id) {
    setAccountIdentifier(id, prefs::kLastThemeID);
}
std::uint64_t VXKestrinPreferences::lastTemplateID() {
    return accountIdentifier(prefs::kLastTemplateID);
}
void VXKestrinPreferences::setLastTemplateID(std::uint64_t id) {
    setAccountIdentifier(id, prefs::kLastTemplateID);
}
std::uint64_t VXKestrinPreferences::lastCategoryID() {
    return accountIdentifier(prefs::kLastCategoryID);
}
void VXKestrinPreferences::setLastCategoryID(std::uint64_t id) {
    setAccountIdentifier(id, prefs::kLastCategoryID);
}
std::uint64_t VXKestrinPreferences::lastSubCategoryID() {
    return accountIdentifier(prefs::kLastSubCategoryID);
}
void VXKestrinPreferences::setLastSubCategoryID(std::uint64_t id) {
    setAccountIdentifier(id, prefs::kLastSubCategoryID);
}
std::uint64_t VXKestrinPreferences::lastSharegroupID() {
    return accountIdentifier(prefs::kLastSharegroupID);
}
void VXKestrinPreferences::setLastSharegroupID(std::uint64_t id) {
    setAccountIdentifier(id, prefs::kLastSharegroupID);
}
std::uint64_t VXKestrinPreferences::autoCreateCategoryID() {
    return accountIdentifier(prefs::kAutoCreateCategory);
}
void VXKestrinPreferences::setAutoCreateCategoryID(std::uint64_t id) {
    setAccountIdentifier(id, prefs::kAutoCreateCategory);
}

std::optional<std::string> VXKestrinPreferences::connectionKey() {
    // Same rule as accountIdentifier: the record's key is used whenever a current record exists.
    if (auto record = currentAccountDetails(nullptr)) return record->connectionKey();
    return stringForKey(prefs::kConnectionKey);
}

void VXKestrinPreferences::setConnectionKey(const std::optional<std::string>& key) {
    L4_INFO("setConnectionKey %@", key);
    std::string name;
    if (auto record = currentAccountDetails(&name)) {
        record->setConnectionKey(key);
        setAccountDetails(*record, name);
    } else {
        setObject(optionalText(key), prefs::kConnectionKey);
    }
}

// --- account list --------------------------------------------------------------------------

std::optional<std::string> VXKestrinPreferences::currentAccountName() {
    // Also the user name of the older single-account form; accountNames relies on it when
    // converting that form.
    return stringForKey(prefs::kUserName);
}

void VXKestrinPreferences::setCurrentAccountName(const std::optional<std::string>& name) {
    setObject(optionalText(name), prefs::kUserName);
}

std::optional<Value> VXKestrinPreferences::allAccountDetails() {
    // A stored list that is not a dictionary counts as no list.
    auto list = objectForKey(prefs::kAccountList);
    if (list && list->is_object()) return list;
    return std::nullopt;
}

void VXKestrinPreferences::setAllAccountDetails(const Value& details) {
    setObject(details, prefs::kAccountList);
}

std::optional<std::string> VXKestrinPreferences::defaultAccount() {
    return stringForKey(prefs::kDefaultAccount);
}

void VXKestrinPreferences::setDefaultAccount(const std::optional<std::string>& name) {
    setObject(optionalText(name), prefs::kDefaultAccount);
}

std::shared_ptr<VXKestrinAccountPreferences> VXKestrinPreferences::accountDetailsForAccount(
    const std::string& name) {
    auto list = allAccountDetails();
    if (!list) return nullptr;
    // Entries that are not dictionaries count as missing accounts.
    auto it = list->find(name);
    if (it == list->end() || !it->is_object()) return nullptr;
    // The record copies the entry, so the stored list is unchanged until setAccountDetails.
    return std::make_shared<VXKestrinAccountPreferences>(*it);
}

void VXKestrinPreferences::setAccountDetails(const VXKestrinAccountPreferences& details,
                                             const std::string& name) {
    // Reads, changes and writes the entire list: an entry of the same name is replaced, and a
    // missing or non-dictionary list starts afresh with only this account.
    Value list = allAccountDetails().value_or(Value::object());
    list[name] = details.accountPreferences();
    setAllAccountDetails(list);
}

void VXKestrinPreferences::removeDetailsForAccount(const std::string& name) {
    auto list = allAccountDetails();
    if (list) {
        list->erase(name);
        // Written through the domain directly, not through setObject, so the list and the user
        // name below share the one flush at the end. A name that is not in the list still causes
        // the list to be rewritten and saved.
        domain_.setValue(prefs::kAccountList, *list);
    }
    // No account left means no current account.
    if (!list || list->empty()) domain_.setValue(prefs::kUserName, Value(""));
    flush();
}

std::vector<std::string> VXKestrinPreferences::accountNames() {
    std::vector<std::string> names;
    // A list, even an empty one, is returned as its names alone, with no conversion of the older
    // form.
    if (auto list = allAccountDetails()) {
        for (const auto& [name, record] : list->items()) names.push_back(name);
        return names;
    }
    // An account of the older single-account form; an empty name or key is no account.
    auto user = stringForKey(prefs::kUserName);
    auto key = stringForKey(prefs::kConnectionKey);
    if (!user || user->empty() || !key || key->empty()) return names;
    // The converted account gets a new record, so its identifiers start at 0, and only the
    // connection key is copied in. It is stored in the list and made the default, which takes two
    // synchronizations. kUserName still names it, so it becomes the current account, and the next
    // call finds the list.
    VXKestrinAccountPreferences record;
    record.setConnectionKey(*key);
    setAccountDetails(record, *user);
    setDefaultAccount(*user);
    names.push_back(*user);
    return names;
}

// --- generic access ------------------------------------------------------------------------

bool VXKestrinPreferences::boolForKey(const std::string& key) {
    // Missing or unreadable values read as false.
    return boolForKey(key, false);
}

bool VXKestrinPreferences::boolForKey(const std::string& key, bool defaultValue) {
    return PreferenceValue::toBool(objectForKey(key), defaultValue);
}

void VXKestrinPreferences::setBool(bool value, const std::string& key) {
    setObject(Value(value), key);
}

std::optional<std::string> VXKestrinPreferences::stringForKey(const std::string& key) {
    return PreferenceValue::toString(objectForKey(key));
}

void VXKestrinPreferences::setObject(std::optional<Value> value, const std::string& key) {
    require(!key.empty(), kKeyMissing);
    store(key, std::move(value));
}

std::int64_t VXKestrinPreferences::integerForKey(const std::string& key) {
    return PreferenceValue::toInteger(objectForKey(key));
}

void VXKestrinPreferences::setInteger(std::int64_t value, const std::string& key) {
    setObject(Value(value), key);
}

float VXKestrinPreferences::floatForKey(const std::string& key) {
    return PreferenceValue::toFloat(objectForKey(key));
}

void VXKestrinPreferences::setFloat(float value, const std::string& key) {
    setObject(PreferenceValue::fromFloat(value), key);
}

std::optional<Value> VXKestrinPreferences::objectForKey(const std::string& key) {
    require(!key.empty(), kKeyMissing);
    // Every getter reads through here, so each read asks the domain again; this object caches
    // nothing.
    return domain_.copyValue(key);
}

}  // namespace kestrin
