/*
 * Turns a KError into user-facing text and keeps one reported failure together with the image it
 * concerns. A fixed table maps each listed code of the plug-in's domain to an alert headline and a
 * record sentence. getLocalisedMessage and alertMessage both find codes in that table through
 * wordingFor, and getLocalisedMessage also appends any service message found in the user info.
 * Every instance accessor takes the one mutex, so a record filled on one thread can be read on
 * another.
 */
#include "errors/VXKestrinError.h"

#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"
#include "platform/Localization.h"

namespace kestrin {

namespace {

// The wording of one code; a code not listed in kWordings, such as 1000 or 81, has no wording at
// all.
struct Wording {
    int code;
    const char* alert;   // nullptr: the error's own description
    const char* record;  // nullptr: the error's own description
};

// Only code 99 leaves its record text null, so its record falls back to the error's own
// description while its alert still reads "SmugMug request failed.".
constexpr Wording kWordings[] = {
    {KestrinErrorLogin, "SmugMug Login Failed.", "SmugMug Login Failed."},
    {KestrinErrorLogout, "SmugMug Logout Failed.", "SmugMug Logout Failed."},
    {KestrinErrorCheckAccess, "SmugMug request to check access token failed.",
     "SmugMug request to check access token failed."},
    {KestrinErrorThemes, "SmugMug request to get themes failed.",
     "SmugMug request to get themes failed."},
    {KestrinErrorCategories, "SmugMug request to get categories failed.",
     "SmugMug request to get categories failed."},
    {KestrinErrorSubCategories, "SmugMug request to get subcategories failed.",
     "SmugMug request to get subcategories failed."},
    {KestrinErrorCreateCategory, "SmugMug request to create category failed.",
     "SmugMug request to create category failed."},
    {KestrinErrorCreateSubCategory, "SmugMug request to create subcategory failed.",
     "SmugMug request to create subcategory failed."},
    {KestrinErrorAlbums, "SmugMug request to get galleries failed.",
     "SmugMug request to get galleries failed."},
    {KestrinErrorCreateAlbum, "SmugMug request to create gallery failed.",
     "SmugMug request to create gallery failed."},
    {KestrinErrorImages, "SmugMug request to get images failed.",
     "SmugMug request to get images failed."},
    {KestrinErrorUpload, "SmugMug request to upload an image failed.",
     "SmugMug request to upload an image failed."},
    {KestrinErrorChangeImageSettings, "SmugMug request to update caption/keywords failed.",
     "SmugMug request to update caption/keywords failed."},
    {KestrinErrorAlbumTemplates, "SmugMug request to get templates failed.",
     "SmugMug request to get templates failed."},
    {KestrinErrorAlbumNotFound, "The destination album details were not found.",
     "The destination album details were not found."},
    {KestrinErrorRequestFailed, "SmugMug request failed.", nullptr},
};

// Linear search that returns nullptr for another domain or an unlisted code; callers then use the
// error's own description.
const Wording* wordingFor(const KError& error) {
    if (error.domain != KestrinErrorDomain) return nullptr;
    for (const Wording& w : kWordings)
        if (w.code == error.code) return &w;
    return nullptr;
}

// Absent when userInfo is not an object, lacks the key, or holds null under it; otherwise the
// value's text, whatever its type.
std::optional<std::string> serviceMessage(const KError& error) {
    if (!error.userInfo.is_object()) return std::nullopt;
    auto it = error.userInfo.find(KestrinSmugMugErrorMessage);
    if (it == error.userInfo.end() || it->is_null()) return std::nullopt;
    return valueText(*it);
}

}  // namespace

std::optional<std::string> VXKestrinError::getLocalisedMessage(const std::optional<KError>& error) {
    if (!error) return std::nullopt;
    // Errors of other domains keep their own description and never get a service message appended.
    if (error->domain != KestrinErrorDomain) return error->localizedDescription();
    const Wording* w = wordingFor(*error);
    std::string text = w && w->record ? localized(w->record) : error->localizedDescription();
    // For code 42 with the service message "Invalid name", this gives "SmugMug request to create
    // category failed. (Invalid name)", with the sentence localized first.
    if (auto message = serviceMessage(*error)) return format("%@ (%@)", text, *message);
    return text;
}

std::optional<std::string> VXKestrinError::alertMessage(const KError& error) {
    const Wording* w = wordingFor(error);
    // Every listed code has an alert text, so absence here means an unlisted code or a foreign
    // domain.
    if (!w || !w->alert) return std::nullopt;
    return localized(w->alert);
}

std::string VXKestrinError::errorMessage() const {
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

void VXKestrinError::setErrorMessage(std::string message) {
    std::lock_guard lock(mutex_);
    errorMessage_ = std::move(message);
}

std::shared_ptr<VXSmugMugImageObject> VXKestrinError::imageDetails() const {
    std::lock_guard lock(mutex_);
    return imageDetails_;
}

KError VXKestrinError::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void VXKestrinError::setError(const KError& error) {
    std::lock_guard lock(mutex_);
    error_ = error;
}

std::string VXKestrinError::description() const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> title;
    // The title is read from the image while the lock is held; errors built with nullptr never set
    // a source, so the title stays absent.
    if (imageTitleSource_) title = imageTitleSource_->imageTitle();
    return format("Error %@ %@ %@", title, errorMessage_, error_);
}

}  // namespace kestrin
