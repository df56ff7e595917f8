// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/GalleryContentsCache.h"

namespace kestrin {

// operator[] adds an empty Gallery the first time an album is asked about, so a later claimed() or
// claim() always finds one to fill.
std::optional<OnlineImage> GalleryContentsCache::claim(
    const std::shared_ptr<VXSmugmugSession>& session, std::uint64_t albumId, const std::string& md5,
    std::uint64_t preferredId, Clock::time_point notBefore, bool& listed, ErrorOut error) {
    // Uploads run one at a time: holding the lock over the listing costs no one a wait.
    std::lock_guard lock(mutex_);
    Gallery& gallery = galleries_[albumId];
    if (!gallery.contents || gallery.listedAt < notBefore) {
        // The clock is read before the listing starts, so a listing counts as no newer than its
        // start; a notBefore later than that start asks for a fresh listing next time.
        const auto at = Clock::now();
        // Counted before the outcome is known, so failed listings count too.
        ++listingsMade_;
        auto contents = GalleryContents::load(session, albumId, error);
        // On failure the earlier contents and listedAt stay as they were, and the next claim lists
        // again.
        if (!contents) {
            listed = false;
            return std::nullopt;
        }
        gallery.contents = std::move(contents);
        gallery.listedAt = at;
    }
    listed = true;
    // The claimed set goes to find along with the preferred id, and whatever it returns is claimed
    // before the lock is released.
    auto found = gallery.contents->find(md5, preferredId, gallery.claimed);
    if (found) gallery.claimed.insert(found->id);
    return found;
}

void GalleryContentsCache::claimed(std::uint64_t albumId, std::uint64_t imageId) {
    std::lock_guard lock(mutex_);
    galleries_[albumId].claimed.insert(imageId);
}

std::size_t GalleryContentsCache::listingsMade() const {
    std::lock_guard lock(mutex_);
    return listingsMade_;
}

}  // namespace kestrin
