#pragma once

#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugSession.h"
#include "logging/Log.h"
#include "platform/KError.h"

#include <memory>
#include <optional>

namespace kestrin {

// The account's galleries as the export window installs them, or why they could not be read.
struct GalleryListing {
    L4_LOGGABLE_ROOT(GalleryListing)

    // One or the other: the galleries, or, when they could not be read, the reason if one was
    // told (a subcategory or category failure counts when the galleries fail as well).
    std::shared_ptr<const AlbumList> galleries;
    std::optional<KError> error;

    // Reads the subcategories and categories into the session first, so that each gallery finds
    // its own; an exception there is logged and only leaves the galleries without them. An
    // exception reading the galleries themselves is the caller's. Blocks on the network.
    static GalleryListing load(const std::shared_ptr<VXSmugmugSession>& session);
};

}  // namespace kestrin
