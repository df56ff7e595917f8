/*
 * Turns gallery dictionaries from the service into VXSmugMugAlbum objects and drives the list and
 * create calls. Each session-level call sends its method through service_call::call and hands the
 * optional answer to a parser, which turns a refusal into an error code and otherwise reads the
 * galleries. Listing links each gallery to category and subcategory objects from the session's
 * caches, adding any category it meets that the cache lacks. fullTitle and compare then work from
 * the title and those links.
 */
#include "api/VXSmugMugAlbum.h"

#include "api/ServiceCallSupport.h"
#include "api/VXSmugmugSession.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace kestrin {

namespace {
// Absent title or key is left out of the dictionary; the id is always set.
Value creationDictionary(const std::optional<std::string>& title,
                         const std::optional<std::string>& key, uint64_t albumId) {
    Value d = Value::object();
    if (title) d[SM_TITLE_KEY] = *title;
    if (key) d[SM_KEY_KEY] = *key;
    d[SM_ALBUMID_KEY] = albumId;
    return d;
}
}  // namespace

VXSmugMugAlbum::VXSmugMugAlbum(Value values) : VXSmugMugObject(std::move(values)) {
    // `values` has been moved into the base, so the fields are read back from the base's copy.
    const Value& dictionary = *allValues();  // the same values, moved rather than copied
    albumId_ = readIdentifier(dictionary, SM_ALBUMID_KEY);
    title_ = readString(dictionary, SM_TITLE_KEY);
    key_ = readString(dictionary, SM_KEY_KEY);
    // imageCount_ stays absent when "ImageCount" is missing or cannot be read as an identifier.
    if (const Value& count = valueForKey(dictionary, "ImageCount"); !count.is_null())
        if (auto n = readIdentifier(count)) imageCount_ = *n;
    const Value& category = valueForKey(dictionary, SM_CATEGORY_KEY);
    // Without a "Category" entry, both category ids stay 0 and no subcategory is read.
    if (category.is_null()) return;
    categoryId_ = readIdentifier(category, "id");
    subCategoryId_ = readIdentifier(valueForKey(dictionary, SM_SUBCATEGORY_KEY), "id");
    L4_DEBUG("Album category %d %d", categoryId_, subCategoryId_);
}

VXSmugMugAlbum::VXSmugMugAlbum(const std::optional<std::string>& title,
                               const std::optional<std::string>& key, uint64_t albumId)
    : VXSmugMugAlbum(creationDictionary(title, key, albumId)) {
    // The creation dictionary has no "ImageCount", so the delegated constructor left the count
    // absent.
    imageCount_ = 0;  // just made: nothing in it yet
    L4_DEBUG("initWithTitle %@ %@ %d", title, key, albumId);
}

std::optional<AlbumList> VXSmugMugAlbum::albumsForSession(
    const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    // An absent answer passes straight through and yields an absent list.
    auto response = service_call::call(session, "smugmug.albums.get", std::nullopt, error);
    return albumsFromResponse(*session, std::move(response), error);
}

std::shared_ptr<VXSmugMugAlbum> VXSmugMugAlbum::createAlbumForSession(
    const std::shared_ptr<VXSmugmugSession>& session, const std::string& title,
    const std::optional<Value>& options, ErrorOut error) {
    // Builds {"Title": title} with the caller's options on top.
    Value arguments = service_call::mergeArguments({{SM_TITLE_KEY, title}}, options);
    L4_DEBUG("Create album with arguments %@", arguments);
    auto response = service_call::call(session, "smugmug.albums.create", arguments, error);
    return albumFromCreateResponse(title, response, error);
}

std::optional<AlbumList> VXSmugMugAlbum::albumsFromResponse(
    VXSmugmugSession& session, std::optional<VXSmugmugResponse> response, ErrorOut error) {
    using namespace service_call;
    // No answer: absent result, and nothing is written to the error here.
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        // Without an error out-parameter, a refusal yields an absent result without being logged.
        if (!error) return std::nullopt;
        L4_WARN("get albums failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorAlbums,
                   "Failed to get galleries from SmugMug.");
        return std::nullopt;
    }
    AlbumList albums;
    try {
        // Taking the list out of the answer lets each element be moved into its gallery rather
        // than copied.
        Value list = response->takeObjectForKey(SM_ALBUMS_KEY);
        forEachDictionary(list, SM_ALBUMS_KEY, [&](Value& element) {
            auto album = std::make_shared<VXSmugMugAlbum>(std::move(element));
            // The session's cache is tried first; only when it has no match and the gallery
            // carries a "Category" dictionary is one made and added to the cache, so later
            // galleries of that category find it.
            album->setCategory(session.categoryForID(album->categoryId()));
            const Value& category = valueForKey(*album->allValues(), SM_CATEGORY_KEY);
            if (!album->category() && category.is_object()) {
                auto made = std::make_shared<VXSmugMugCategory>(category);
                album->setCategory(made);
                session.addCategory(made);
            }
            // Subcategory id 0 means none, so the lookup is skipped.
            if (album->subCategoryId() != 0)
                album->setSubCategory(session.subCategoryForID(album->subCategoryId()));
            albums.push_back(std::move(album));
        });
    } catch (const std::exception& e) {
        // The galleries read before the exception are returned rather than an absent list, and no
        // error is set.
        L4_WARN_EXCEPTION(&e, "Exception reading albums");
        return albums;
    }
    L4_DEBUG("Albums %@", describeList(albums));
    return albums;
}

std::shared_ptr<VXSmugMugAlbum> VXSmugMugAlbum::albumFromCreateResponse(
    const std::string& title, const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    if (!response) return nullptr;
    if (!response->isOk()) {
        if (!error) return nullptr;
        L4_WARN("createAlbum failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorCreateAlbum,
                   "Failed to create gallery.");
        return nullptr;
    }
    std::shared_ptr<VXSmugMugAlbum> album;
    try {
        // Reads the new id from the answer's "Album" under "id"; a failure is reported as the
        // create-album error, replacing any existing one.
        auto id = createdIdentifier(*response, "Album", SM_ALBUMID_KEY, error, ErrorRule::Replace,
                                    KestrinErrorCreateAlbum, "Failed to create gallery.");
        if (!id) return nullptr;
        const Value& answer = response->objectForKey("Album");
        // The title is the one asked for; only the key comes from the answer.
        album = std::make_shared<VXSmugMugAlbum>(title, readString(answer, SM_KEY_KEY), *id);
        L4_DEBUG("Created album %@", album);
        SystemLog::write(format("Gallery Created : %@", album));
    } catch (const std::exception& e) {
        // The result is whatever gallery was built before the exception, possibly nullptr, with no
        // error set.
        L4_WARN_EXCEPTION(&e, "Exception creating album");
    }
    return album;
}

int VXSmugMugAlbum::compare(const VXSmugMugAlbum& other) const {
    return compareText(title_, other.title_);
}

std::string VXSmugMugAlbum::fullTitle() const {
    // An absent title counts as empty, so a gallery with a category but no title ends in " > ".
    const std::string title = title_.value_or(std::string());
    if (!category_) return title;
    // Category "Family", subcategory "2010" and title "Wedding" give "Family > 2010 > Wedding".
    if (subCategory_) return format("%@ > %@ > %@", category_->name(), subCategory_->name(), title);
    return format("%@ > %@", category_->name(), title);
}

std::string VXSmugMugAlbum::description() const {
    return format("Album: %lu %@ %@/%@", albumId_, title_, category_, subCategory_);
}

}  // namespace kestrin
