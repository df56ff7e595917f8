// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "api/VXSmugmugResponse.h"
#include "logging/Log.h"
#include "platform/KError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kestrin {

class VXSmugmugSession;

// An image the service already holds, as much of it as adopting it needs.
struct OnlineImage {
    std::uint64_t id = 0;
    std::string key;
    std::string url;
    std::string fileName;
    std::uint64_t size = 0;
};

// What one gallery holds, by content: the answer of "smugmug.images.get" with "Heavy" (which
// gives each image's MD5Sum, Size and FileName), kept as the few fields that identify a copy.
class GalleryContents {
  public:
    L4_LOGGABLE_ROOT(GalleryContents)

    // A gallery of a hundred thousand images answers in well under this.
    static constexpr std::size_t kMaximumAnswerSize = 128u << 20;
    static constexpr double kCallDeadline = 300.0;

    // Asks the service; absent with the reason (code 60) when the listing cannot be had. Blocks.
    static std::optional<GalleryContents> load(const std::shared_ptr<VXSmugmugSession>& session,
                                               std::uint64_t albumId, ErrorOut error);
    // The same from an answer already in hand.
    static std::optional<GalleryContents> fromResponse(const VXSmugmugResponse& response,
                                                       ErrorOut error);

    // A copy whose content has this digest (any case) and whose id is not in `taken`: the one
    // with `preferredId` when it is among them, else the first the service listed.
    std::optional<OnlineImage> find(const std::string& md5, std::uint64_t preferredId,
                                    const std::unordered_set<std::uint64_t>& taken) const;
    std::size_t size() const { return byDigest_.size(); }

  private:
    std::unordered_multimap<std::string, OnlineImage> byDigest_;
};

}  // namespace kestrin
