/*
 * Reads one input as a service answer and hands it to every record reader, putting what the
 * subcategory, category and album readers return into one session so that later readers meet them.
 * All readers share one error slot, which is described at the end if any reader set it.
 */
#include "fuzz/FuzzEntries.h"

#include "api/VXSmugMugAccount.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugAlbumTemplate.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugMugTheme.h"
#include "api/VXSmugmugSession.h"
#include "api/ValueReading.h"
#include "platform/KError.h"

#include <string>

namespace kestrin::fuzz {

void serviceAnswer(std::string_view data) {
    const std::string text(data);
    auto session = std::make_shared<VXSmugmugSession>("Ann", "key", 1);
    std::optional<VXSmugmugResponse> response = VXSmugmugResponse::fromText(text);
    (void)response->description();
    (void)response->errorMessageForCode(response->errorCode());
    std::optional<KError> error;
    // Subcategories and categories first, as the plug-in loads them, so that galleries meet them.
    if (auto subs = VXSmugMugSubCategory::subCategoriesFromResponse(response, &error))
        session->setSubCategories(*subs);
    if (auto categories = VXSmugMugCategory::categoriesFromResponse(*session, response, &error))
        session->setCategories(*categories);
    (void)VXSmugMugCategory::subCategoriesFromResponse(response, &error);
    // Albums go into the session before the create and upload readers run, and each album's
    // description is built so its text forms are walked too.
    if (auto albums = VXSmugMugAlbum::albumsFromResponse(*session, response, &error)) {
        session->setAlbums(*albums);
        for (const auto& album : *albums) (void)album->description();
    }
    (void)VXSmugMugTheme::themesFromResponse(response, &error);
    (void)VXSmugMugAlbumTemplate::albumTemplatesFromResponse(response, &error);
    (void)VXSmugMugShareGroup::sharegroupsFromResponse(response, &error);
    (void)VXSmugMugImage::imagesFromResponse(response, &error);
    (void)VXSmugMugImage::settingsChangedFromResponse(response, &error);
    (void)VXSmugMugShareGroup::albumAddedFromResponse(response, &error);
    (void)VXSmugMugAlbum::albumFromCreateResponse("Trip", response, &error);
    (void)VXSmugMugCategory::categoryFromCreateResponse("Travel", response, &error);
    (void)VXSmugMugSubCategory::subCategoryFromCreateResponse("Alps", 7, response, &error);
    (void)VXSmugMugShareGroup::sharegroupFromCreateResponse("Friends", response, &error);
    // The account reader runs only when the Auth object's User value is itself an object; any
    // other shape is passed over.
    const Value& user = valueForKey(response->objectForKey("Auth"), "User");
    if (user.is_object()) (void)VXSmugMugAccount(user).description();
    // A blank image takes the whole answer as if an upload had returned it.
    VXSmugMugImage image;
    image.takeUploadAnswer(*response);
    if (error) (void)error->description();
}

}  // namespace kestrin::fuzz
