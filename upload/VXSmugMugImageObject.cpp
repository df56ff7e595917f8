/*
 * Builds and keeps the plug-in's record of one exported image. Either factory reads the host's
 * properties into imageDetails_ and fills the owned VXSmugMugImage with file name, keywords,
 * caption and coordinates. initWithDetails also reads custom metadata that an earlier upload left,
 * to decide on replacing. Caption and title are rebuilt from preference item lists through
 * composeItems and textAtKeyPath. Keywords pass through the preferences' included and excluded
 * lists when set and again when read. Object fields are guarded by mutex_, scalar fields are
 * atomics, and the accessors take the lock one call at a time.
 */
#include "upload/VXSmugMugImageObject.h"

#include "api/ValueReading.h"
#include "platform/Format.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace kestrin {

namespace {

// Keys of the host's custom metadata that an earlier upload wrote.
constexpr const char* kCustomAccount = "SmugMug Account";
constexpr const char* kCustomImageId = "SmugMug ID";
constexpr const char* kCustomAlbumId = "SmugMug Gallery ID";
constexpr const char* kCustomMd5 = "SmugMug MD5 Sum";

// Returns nothing for a non-array, so an absent list stays distinct from an empty one; strings are
// kept as they are, nulls dropped, and any other element is stored as its text, so ["a", 3, null]
// gives two keywords.
std::optional<VXSmugMugImageObject::Keywords> keywordList(const Value& value) {
    if (!value.is_array()) return std::nullopt;
    VXSmugMugImageObject::Keywords keywords;
    keywords.reserve(value.size());
    for (const auto& element : value) {
        if (element.is_string())
            keywords.push_back(element.get<std::string>());
        else if (!element.is_null())
            keywords.push_back(valueText(element));
    }
    return keywords;
}

// A coordinate given as a number or as text ("12.5", "33.9 S"); nothing when neither.
std::optional<double> coordinate(const Value& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    // strtod reads only the leading number, so "33.9 S" gives 33.9 and the hemisphere letter is
    // left to the caller; no digits read, or an infinite or NaN result, counts as no coordinate.
    if (end == text.c_str() || !std::isfinite(number)) return std::nullopt;
    return number;
}

// Trailing spaces and tabs are skipped, so "33.9 S " ends with 'S'; an empty or all-blank string
// never matches.
bool endsWith(const std::string& text, char c) {
    auto last = text.find_last_not_of(" \t");
    return last != std::string::npos && text[last] == c;
}

// A missing or non-numeric width or height reads as 0, and a non-object gives 0 x 0.
VXSmugMugImageObject::Size sizeFrom(const Value& value) {
    VXSmugMugImageObject::Size size;
    if (!value.is_object()) return size;
    auto read = [&](const char* key) {
        auto it = value.find(key);
        return it != value.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    size.width = read(kExportImageSizeWidth);
    size.height = read(kExportImageSizeHeight);
    return size;
}

// An empty list joins to the empty string.
std::string joined(const VXSmugMugImageObject::Keywords& keywords) {
    std::string text;
    for (size_t i = 0; i < keywords.size(); ++i) {
        if (i) text += ", ";
        text += keywords[i];
    }
    return text;
}

}  // namespace

// Every record starts with its own service-side image, so smugMugImage() is non-null until
// setSmugMugImage replaces it.
VXSmugMugImageObject::VXSmugMugImageObject() : smugMugImage_(std::make_shared<VXSmugMugImage>()) {}

// Anything but a dictionary is replaced by an empty one, so each later lookup simply finds
// nothing.
std::shared_ptr<VXSmugMugImageObject> VXSmugMugImageObject::initWithDetails(const Value& details) {
    auto record = std::make_shared<VXSmugMugImageObject>();
    record->imageDetails_ = details.is_object() ? details : Value::object();
    const Value& d = record->imageDetails_;
    auto prefs = VXKestrinPreferences::sharedDefaults();

    auto keywords = keywordList(valueForKey(d, kExportKeyKeywords));
    auto remote = record->smugMugImage_;
    // The unfiltered list is kept as the original, so updateKeywords can refilter it after the
    // preferences change.
    remote->setOriginalKeywords(keywords);
    record->setImageKeywords(keywords);

    auto version = textAtKeyPath(d, kExportKeyVersionName);
    remote->setFileName(version);
    // Provisional: updateTitle below replaces it through setTitle.
    record->title_ = version;
    record->size_ = sizeFrom(valueForKey(d, kExportKeyImageSize));

    // Both read imageDetails(), so they must run after imageDetails_ is assigned above.
    record->updateCaption();
    record->updateTitle();

    // Coordinates here are used as signed values; a trailing hemisphere letter is not applied.
    const Value& exif = valueForKey(d, kExportKeyEXIFProperties);
    if (auto latitude = coordinate(valueForKey(exif, kExportEXIFLatitude))) {
        L4_INFO("We have latitude %@", valueForKey(exif, kExportEXIFLatitude));
        remote->setLatitude(*latitude);
        record->latitude_ = *latitude;
    }
    if (auto longitude = coordinate(valueForKey(exif, kExportEXIFLongitude))) {
        L4_INFO("We have longitude %@", valueForKey(exif, kExportEXIFLongitude));
        remote->setLongitude(*longitude);
        record->longitude_ = *longitude;
    }

    L4_DEBUG("IPTC %@", valueForKey(d, kExportKeyIPTCProperties));
    // Copied once at creation; a later change of the preference does not reach this record.
    record->updateMethodOnReplace_ = static_cast<std::int32_t>(prefs->replaceMethod());

    const Value& custom = valueForKey(d, kExportKeyCustomProperties);
    if (custom.is_object()) record->readEarlierUpload(custom);
    return record;
}

void VXSmugMugImageObject::readEarlierUpload(const Value& custom) {
    auto prefs = VXKestrinPreferences::sharedDefaults();
    auto remote = smugMugImage();
    auto account = readString(custom, kCustomAccount);
    // Without a stored account name the preference's default account is used.
    remote->setAccountName(account ? account : prefs->defaultAccount());

    // Host metadata is free text: an identifier that does not read as one is no identifier.
    const Value& imageId = valueForKey(custom, kCustomImageId);
    if (!imageId.is_null()) {
        // Earlier versions wrote identifiers above 2^31 sign-extended.
        std::uint64_t id = identifierFromStored(readUInt64(imageId));
        // An identifier of 0 counts as unreadable, so the image is not linked and replaceExisting_
        // keeps its value.
        if (id == 0) {
            L4_WARN("Ignoring unreadable image ID %@", imageId);
        } else {
            remote->setImageId(id);
            // Replacing is only considered once a readable image ID exists, and then only if the
            // preferences allow it.
            replaceExisting_ = prefs->shouldReplaceExistingImages();
        }
    }
    const Value& albumId = valueForKey(custom, kCustomAlbumId);
    if (!albumId.is_null()) {
        // Kept even when not replacing; the remote album is set to it only when replacing,
        // otherwise 0. The image ID must be read first because this step reads replaceExisting_.
        originalAlbumId_ = identifierFromStored(readUInt64(albumId));
        remote->setAlbumId(replaceExisting_ ? originalAlbumId_.load() : 0);
    }
    // Absent or unreadable, the sum becomes nothing.
    setCurrentMD5Sum(readString(custom, kCustomMd5));
}

// Only the listed keys are copied, and no custom metadata is read, so replaceExisting_ stays false
// for these records.
std::shared_ptr<VXSmugMugImageObject> VXSmugMugImageObject::initWithImageProtocol(
    const ApertureExportManager& host, std::uint32_t index) {
    Value properties = host.propertiesForImageAtIndex(index);
    Value details = Value::object();
    auto copy = [&](const char* key) {
        const Value& value = valueForKey(properties, key);
        if (!value.is_null()) details[key] = value;
    };
    copy(kExportKeyVersionName);
    copy(kExportKeyKeywords);
    // Always present as an empty string, so imageSubtitle gives "" rather than nothing.
    details[kExportKeyProjectName] = "";
    copy(kExportKeyUniqueID);
    copy(kExportKeyComments);
    copy(kExportKeyImageSize);

    auto record = std::make_shared<VXSmugMugImageObject>();
    record->imageDetails_ = details;
    auto version = textAtKeyPath(details, kExportKeyVersionName);
    record->title_ = version;
    auto keywords = keywordList(valueForKey(details, kExportKeyKeywords));
    L4_DEBUG("Keywords %@", valueForKey(details, kExportKeyKeywords));
    record->size_ = sizeFrom(valueForKey(details, kExportKeyImageSize));
    record->isMovie_ = host.originalIsMovieAtIndex(index);
    // The small thumbnail is fetched for the browser's image representation.
    record->image_ = host.thumbnailForImageAtIndex(index, kExportThumbnailSizeSmall);

    auto remote = record->smugMugImage_;
    remote->setOriginalKeywords(keywords);
    record->setImageKeywords(keywords);
    remote->setFileName(version);
    record->updateCaption();
    record->updateTitle();

    const Value& exif = valueForKey(properties, kExportKeyEXIFProperties);
    L4_DEBUG("EXIF data %@", exif);
    // Text coordinates carry their hemisphere as a trailing letter.
    const Value& latitudeValue = valueForKey(exif, kExportEXIFLatitude);
    if (auto latitude = coordinate(latitudeValue)) {
        // "33.9 S" parses to 33.9 and becomes -33.9; "-33.9 S" stays -33.9 because the magnitude
        // is negated, not the value; numeric values are never changed.
        if (latitudeValue.is_string() && endsWith(latitudeValue.get<std::string>(), 'S'))
            latitude = -std::fabs(*latitude);
        L4_INFO("We have latitude %@ %f", latitudeValue, *latitude);
        remote->setLatitude(*latitude);
        record->latitude_ = *latitude;
    }
    const Value& longitudeValue = valueForKey(exif, kExportEXIFLongitude);
    if (auto longitude = coordinate(longitudeValue)) {
        if (longitudeValue.is_string() && endsWith(longitudeValue.get<std::string>(), 'W'))
            longitude = -std::fabs(*longitude);
        L4_INFO("We have longitude %@ %f", longitudeValue, *longitude);
        remote->setLongitude(*longitude);
        record->longitude_ = *longitude;
    }
    return record;
}

std::optional<std::string> VXSmugMugImageObject::textAtKeyPath(const Value& dictionary,
                                                               const std::string& keyPath) {
    const Value* value = &dictionary;
    size_t start = 0;
    for (;;) {
        size_t dot = keyPath.find('.', start);
        // With no dot left, a length of npos takes the rest of the path, so "A.B" looks up "A" and
        // then "B".
        std::string key = keyPath.substr(start, dot == std::string::npos ? dot : dot - start);
        // Checked before every step, so a path through a string or array yields nothing.
        if (!value->is_object()) return std::nullopt;
        auto it = value->find(key);
        if (it == value->end()) return std::nullopt;
        value = &*it;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (value->is_null()) return std::nullopt;
    // A whole number stored as a real (a pixel size) reads as "3008", not "3008.0".
    if (value->is_number_float()) {
        double number = value->get<double>();
        // The 1e15 bound keeps the cast within long long's range: 3008.0 gives "3008", while 2.5
        // falls through to valueText.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
            return std::to_string(static_cast<long long>(number));
    }
    return valueText(*value);
}

// Example: "VersionName,,Missing,Comments" gives the version name, a newline and the comments; the
// empty and unresolved items add neither text nor a blank line.
std::string VXSmugMugImageObject::composeItems(const Value& dictionary,
                                               const std::string& itemList) {
    std::string text;
    bool first = true;
    size_t start = 0;
    for (;;) {
        size_t comma = itemList.find(',', start);
        std::string item =
            itemList.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!item.empty()) {
            if (auto value = textAtKeyPath(dictionary, item)) {
                // The separator goes before every added value but the first, so no leading or
                // trailing newline appears.
                if (!first) text += '\n';
                text += *value;
                first = false;
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return text;
}

void VXSmugMugImageObject::updateCaption() {
    auto prefs = VXKestrinPreferences::sharedDefaults();
    auto items = prefs->stringForKey(prefs::kCaptionItems);
    // A copy taken under the lock, so the lookups below run without holding it.
    Value details = imageDetails();
    std::optional<std::string> caption;
    // Without the preference the version name alone is the caption; an empty preference string
    // instead gives an empty caption rather than nothing.
    if (!items) {
        caption = textAtKeyPath(details, kExportKeyVersionName);
    } else {
        L4_INFO("Caption options %@ %@", prefs->bundleIdentifier(), *items);
        caption = composeItems(details, *items);
    }
    smugMugImage()->setCaption(caption);
    L4_INFO("Caption %@", caption);
}

void VXSmugMugImageObject::updateTitle() {
    auto prefs = VXKestrinPreferences::sharedDefaults();
    auto items = prefs->stringForKey(prefs::kTitleItems);
    Value details = imageDetails();
    std::optional<std::string> title;
    if (!items) {
        // The default is looked up as a single key path, not split on commas.
        title = textAtKeyPath(details, prefs::kDefaultTitleItems);
    } else {
        L4_INFO("Title options %@ %@", prefs->bundleIdentifier(), *items);
        title = composeItems(details, *items);
    }
    setTitle(title);
    L4_INFO("Title %@", title);
}

// Order is the list first, then the included keywords; exclusion is an exact match and a duplicate
// keeps its first place. List [a, b, a], included [c, b], excluded [c] gives [a, b].
VXSmugMugImageObject::Keywords VXSmugMugImageObject::getCombinedKeywords(
    const std::optional<Keywords>& list) {
    auto prefs = VXKestrinPreferences::sharedDefaults();
    auto excludedList = prefs->excludedKeywords();
    std::unordered_set<std::string> excluded(excludedList.begin(), excludedList.end());
    std::unordered_set<std::string> seen;
    Keywords result;
    auto take = [&](const std::string& keyword) {
        if (!excluded.count(keyword) && seen.insert(keyword).second) result.push_back(keyword);
    };
    if (list)
        for (const auto& keyword : *list) take(keyword);
    for (const auto& keyword : prefs->includedKeywords()) take(keyword);
    return result;
}

VXSmugMugImageObject::Keywords VXSmugMugImageObject::imageKeywords() const {
    // Filtering again on read covers keywords appended unfiltered by addKeywords.
    return getCombinedKeywords(smugMugImage()->keywords());
}

void VXSmugMugImageObject::setImageKeywords(const std::optional<Keywords>& keywords) {
    // An empty list stays empty: included keywords are not added to it.
    if (keywords && !keywords->empty())
        smugMugImage()->setKeywords(getCombinedKeywords(keywords));
    else
        smugMugImage()->setKeywords(keywords);
}

void VXSmugMugImageObject::updateKeywords() {
    // Rebuilt from the original list, so keywords added with addKeyword(s) or addFacesKeywords are
    // dropped.
    setImageKeywords(smugMugImage()->originalKeywords());
}

void VXSmugMugImageObject::addKeyword(const std::string& keyword) {
    addKeywords(Keywords{keyword});
}

void VXSmugMugImageObject::addKeywords(const Keywords& keywords) {
    // Fetched before locking: smugMugImage() takes mutex_ itself, and std::mutex is not recursive,
    // so calling it under the lock would deadlock.
    auto remote = smugMugImage();
    // One lock for the read and the write, so two appends never lose each other's keywords.
    std::lock_guard lock(mutex_);
    Keywords stored = remote->keywords().value_or(Keywords());
    stored.insert(stored.end(), keywords.begin(), keywords.end());
    remote->setKeywords(std::move(stored));
}

void VXSmugMugImageObject::addFacesKeywords(const Keywords& keywords) {
    // Compared only against the original keywords, so repeated calls can append the same face
    // twice; the read-side filtering removes such duplicates.
    auto original = smugMugImage()->originalKeywords().value_or(Keywords());
    std::unordered_set<std::string> known(original.begin(), original.end());
    Keywords faces;
    for (const auto& keyword : keywords)
        if (!known.count(keyword)) faces.push_back(keyword);
    L4_INFO("Adding faces %@", joined(faces));
    addKeywords(faces);
}

std::optional<std::string> VXSmugMugImageObject::keywordString() const {
    // Always a value: an empty list gives "".
    return joined(imageKeywords());
}

std::optional<std::string> VXSmugMugImageObject::imageUID() const {
    return textAtKeyPath(imageDetails(), kExportKeyUniqueID);
}

// The browser's title is the service caption, not title_.
std::optional<std::string> VXSmugMugImageObject::imageTitle() const {
    return smugMugImage()->caption();
}

void VXSmugMugImageObject::setImageTitle(const std::optional<std::string>& title) {
    auto remote = smugMugImage();
    L4_DEBUG("Changing title from %@ to %@", remote->caption(), title);
    remote->setCaption(title);
}

std::optional<std::string> VXSmugMugImageObject::imageSubtitle() const {
    return textAtKeyPath(imageDetails(), kExportKeyProjectName);
}

std::optional<std::string> VXSmugMugImageObject::versionName() const {
    return textAtKeyPath(imageDetails(), kExportKeyVersionName);
}

// 3008.7 by 2000 shows as "3008 x 2000"; NaN, infinity or a value beyond int shows as 0.
std::string VXSmugMugImageObject::imageSize() const {
    Size s = size();
    // Truncation toward zero; a size out of int's range shows as 0 rather than overflowing.
    auto whole = [](double v) {
        return std::isfinite(v) && std::fabs(v) < 2147483647.0 ? static_cast<int>(v) : 0;
    };
    return format("%d x %d", whole(s.width), whole(s.height));
}

std::string VXSmugMugImageObject::description() const {
    return format("%@ %@", imageTitle(), imageDetails());
}

// Returns a copy, so callers read it without holding the lock.
Value VXSmugMugImageObject::imageDetails() const {
    std::lock_guard lock(mutex_);
    return imageDetails_;
}

void VXSmugMugImageObject::setImageDetails(Value details) {
    std::lock_guard lock(mutex_);
    imageDetails_ = std::move(details);
}

// The getter returns a copy taken under the lock and the setter moves the new value in; for
// smugMugImage only the pointer is guarded, not the image it points to.
#define KESTRIN_LOCKED_ACCESSORS(Type, getter, setter, field) \
    Type VXSmugMugImageObject::getter() const {               \
        std::lock_guard lock(mutex_);                         \
        return field;                                         \
    }                                                         \
    void VXSmugMugImageObject::setter(Type value) {           \
        std::lock_guard lock(mutex_);                         \
        field = std::move(value);                             \
    }

KESTRIN_LOCKED_ACCESSORS(ExportThumbnail, image, setImage, image_)
KESTRIN_LOCKED_ACCESSORS(std::shared_ptr<VXSmugMugImage>, smugMugImage, setSmugMugImage,
                         smugMugImage_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, currentMD5Sum, setCurrentMD5Sum,
                         currentMD5Sum_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, title, setTitle, title_)
KESTRIN_LOCKED_ACCESSORS(VXSmugMugImageObject::Size, size, setSize, size_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, thumbnailPath, setThumbnailPath,
                         thumbnailPath_)

#undef KESTRIN_LOCKED_ACCESSORS

}  // namespace kestrin
