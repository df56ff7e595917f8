#pragma once

#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugAlbumTemplate.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugMugTheme.h"
#include "logging/Log.h"
#include "platform/KError.h"
#include "platform/Value.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrin {

class VXSmugmugSession;

// What the user chose for a new gallery. An absent template means none (the gallery's own
// thumbnail, visibility and password settings then apply); a subcategory with identifier 0 and a
// share group with identifier 0 mean none.
struct GalleryChoices {
    std::string title;
    std::string niceName;
    std::shared_ptr<VXSmugMugCategory> category;
    std::shared_ptr<VXSmugMugSubCategory> subCategory;
    std::shared_ptr<VXSmugMugTheme> theme;
    std::shared_ptr<VXSmugMugAlbumTemplate> albumTemplate;
    std::shared_ptr<VXSmugMugShareGroup> sharegroup;
    bool squareThumbs = false;
    bool isPublic = true;
    bool needPassword = false;
    std::string password;
};

// What the user chose for a new share group.
struct ShareGroupChoices {
    std::string name;
    std::string description;
    bool passworded = false;
    std::string password;
    std::string passwordHint;
};

// Makes a gallery, a category, a subcategory or a share group from the user's choices: the
// options the service is sent, and the calls. Blocks on the network; callers run it off the UI
// thread.
class GalleryCreation {
  public:
    L4_LOGGABLE_ROOT(GalleryCreation)

    struct Outcome {
        // The new gallery, filed under the chosen category and subcategory; nullptr on failure.
        std::shared_ptr<VXSmugMugAlbum> album;
        // Why there is no gallery.
        std::optional<KError> error;
        // The gallery exists but could not join the chosen share group.
        std::optional<KError> sharegroupError;
    };

    // {"NiceName"?, "AlbumTemplateID"?, "ThemeID", "CategoryID"?, "SubCategoryID"?, and without a
    // template "SquareThumbs", "Public", "Password"?}.
    static Value galleryOptions(const GalleryChoices& choices);
    // {"NiceName": niceName} when there is one, else {}.
    static Value niceNameOptions(const std::string& niceName);
    // {"Description"?, and when passworded "AccessPassworded", "Password"?, "PasswordHint"?}.
    static Value sharegroupOptions(const ShareGroupChoices& choices);

    // Creates the gallery, then adds it to the chosen share group. A failure there leaves the
    // gallery created and is reported in sharegroupError.
    static Outcome createGallery(const std::shared_ptr<VXSmugmugSession>& session,
                                 const GalleryChoices& choices);

    // An error for a creation that failed without one (no answer at all): the user is still told.
    static KError failure(int code, const std::string& description);
};

}  // namespace kestrin
