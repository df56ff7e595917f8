#include "api/GalleryListing.h"

#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugSubCategory.h"

namespace kestrin {

GalleryListing GalleryListing::load(const std::shared_ptr<VXSmugmugSession>& session) {
    GalleryListing listing;
    // One error for the three requests: the last one told is the one reported.
    try {
        auto subCategories = VXSmugMugSubCategory::subCategoriesForSession(session, &listing.error);
        if (subCategories) session->setSubCategories(*subCategories);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception loading subcategories %@", e.what());
    }
    try {
        auto categories = VXSmugMugCategory::categoriesForSession(session, &listing.error);
        if (categories) session->setCategories(*categories);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception loading categories %@", e.what());
    }
    if (auto albums = VXSmugMugAlbum::albumsForSession(session, &listing.error)) {
        listing.galleries = std::make_shared<const AlbumList>(std::move(*albums));
        listing.error.reset();  // the galleries came: what went wrong before them is moot
    }
    return listing;
}

}  // namespace kestrin
