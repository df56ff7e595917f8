/*
 * Turns the user's choices for a gallery or share group into the option objects sent to the
 * service, and runs gallery creation. The album is created with galleryOptions, then filed under
 * the chosen category and subcategory, then added to the chosen share group. Failures become
 * KError values in the returned Outcome, and thrown exceptions are logged and treated as failures.
 * A share-group failure is kept apart, so the created gallery is still returned.
 */
#include "api/GalleryCreation.h"

#include "errors/KestrinErrorDomain.h"
#include "platform/Localization.h"

namespace kestrin {

namespace {
// Boolean options are sent as the texts "true" and "false".
const char* flag(bool value) {
    return value ? "true" : "false";
}
}  // namespace

Value GalleryCreation::galleryOptions(const GalleryChoices& choices) {
    Value options = Value::object();
    if (!choices.niceName.empty()) options[SM_NICE_NAME_KEY] = choices.niceName;
    if (choices.albumTemplate) options[SM_TEMPLATE_ID_KEY] = choices.albumTemplate->templateId();
    // The theme id is sent in every case, as 0 when no theme was chosen.
    options[SM_THEME_ID_KEY] = choices.theme ? choices.theme->themeId() : uint64_t(0);
    if (choices.category) {
        options[SM_CATEGORY_ID_KEY] = choices.category->categoryId();
        // A subcategory is sent only together with a category, and a zero id counts as none.
        if (choices.subCategory && choices.subCategory->subCategoryId() != 0)
            options[SM_SUBCATEGORY_ID_KEY] = choices.subCategory->subCategoryId();
    }
    // A template carries its own thumbnail, visibility and password settings.
    if (!choices.albumTemplate) {
        options[SM_SQUARE_THUMBS_KEY] = flag(choices.squareThumbs);
        options[SM_PUBLIC_KEY] = flag(choices.isPublic);
        if (choices.needPassword) options[SM_PASSWORD_KEY] = choices.password;
    }
    return options;
}

Value GalleryCreation::niceNameOptions(const std::string& niceName) {
    Value options = Value::object();
    if (!niceName.empty()) options[SM_NICENAME_KEY] = niceName;
    return options;
}

Value GalleryCreation::sharegroupOptions(const ShareGroupChoices& choices) {
    Value options = Value::object();
    if (!choices.description.empty()) options["Description"] = choices.description;
    if (choices.passworded) {
        // The flag is sent as the text "true". The password and the hint are sent only when they
        // are not empty.
        options["AccessPassworded"] = "true";
        if (!choices.password.empty()) options["Password"] = choices.password;
        if (!choices.passwordHint.empty()) options["PasswordHint"] = choices.passwordHint;
    }
    return options;
}

KError GalleryCreation::failure(int code, const std::string& description) {
    return KError(KestrinErrorDomain, code, {{kLocalizedDescriptionKey, localized(description)}});
}

GalleryCreation::Outcome GalleryCreation::createGallery(
    const std::shared_ptr<VXSmugmugSession>& session, const GalleryChoices& choices) {
    Outcome outcome;
    try {
        // The create call may store its own reason in outcome.error; failure() is used only when
        // it stored none.
        outcome.album = VXSmugMugAlbum::createAlbumForSession(
            session, choices.title, galleryOptions(choices), &outcome.error);
    } catch (const std::exception& e) {
        // An exception leaves album null, so the failure branch below reports it.
        L4_WARN_EXCEPTION(&e, "Exception creating album %@", e.what());
    }
    if (!outcome.album) {
        if (!outcome.error)
            outcome.error = failure(KestrinErrorCreateAlbum, "Failed to create gallery.");
        return outcome;
    }
    // Cleared so that an error stored alongside a created album does not make the outcome look
    // failed.
    outcome.error.reset();
    auto& album = *outcome.album;
    album.setCategory(choices.category);
    album.setCategoryId(choices.category ? choices.category->categoryId() : 0);
    // This follows the same rule as galleryOptions: without a category, or with a zero id, the
    // album's subcategory becomes nullptr and its id 0.
    auto subCategory =
        choices.category && choices.subCategory && choices.subCategory->subCategoryId() != 0
            ? choices.subCategory
            : nullptr;
    album.setSubCategory(subCategory);
    album.setSubCategoryId(subCategory ? subCategory->subCategoryId() : 0);

    // A share group with id 0 means none, so no call is made.
    if (choices.sharegroup && choices.sharegroup->sharegroupId() != 0) {
        std::optional<KError> error;
        bool added = false;
        try {
            added = choices.sharegroup->addAlbumToSharegroup(album, session, &error);
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Exception adding album to sharegroup %@", e.what());
        }
        if (!added) {
            L4_WARN("Failed to add album %@ to sharegroup %@", album.description(),
                    choices.sharegroup->description());
            // The call's own error is kept when it gave one. The album stays set and error stays
            // empty, so callers see a created gallery with a share-group problem.
            outcome.sharegroupError =
                error ? *error
                      : failure(KestrinErrorAddToShareGroup, "Failed to add album to sharegroup.");
        }
    }
    return outcome;
}

}  // namespace kestrin
