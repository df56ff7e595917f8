// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "api/GalleryContents.h"
#include "platform/KError.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kestrin {

class VXSmugmugSession;

// The galleries' contents as one export has listed them: each gallery is listed when an upload
// first needs to know what it holds, and again only when a question is newer than the listing
// (an upload of this export whose outcome became unknown after it). Images this export has
// adopted or uploaded are claimed, so that no copy stands for two images.
//
// Thread-safe; the listing itself runs on the calling thread.
class GalleryContentsCache {
  public:
    using Clock = std::chrono::steady_clock;

    // The copy of this content in the gallery as listed at or after `notBefore`, claimed for
    // the caller; nothing when the gallery has none; `listed` false (and `error`) when the
    // gallery could not be listed.
    std::optional<OnlineImage> claim(const std::shared_ptr<VXSmugmugSession>& session,
                                     std::uint64_t albumId, const std::string& md5,
                                     std::uint64_t preferredId, Clock::time_point notBefore,
                                     bool& listed, ErrorOut error);
    // An image of the gallery that this export now stands for.
    void claimed(std::uint64_t albumId, std::uint64_t imageId);
    // Listings asked of the service so far.
    std::size_t listingsMade() const;

  private:
    struct Gallery {
        std::optional<GalleryContents> contents;
        Clock::time_point listedAt;
        std::unordered_set<std::uint64_t> claimed;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, Gallery> galleries_;
    std::size_t listingsMade_ = 0;
};

}  // namespace kestrin
