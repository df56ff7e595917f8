// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/GalleryContents.h"

#include "api/ServiceCallSupport.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"

#include <algorithm>
#include <cctype>

namespace kestrin {

namespace {

// Lowers each byte with std::tolower so that an upper-case and a lower-case digest key the same
// entry. The unsigned char parameter keeps bytes above 0x7F from reaching tolower as negative
// values.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only 32 hex characters qualify. An image whose MD5Sum has any other form is left out of the
// contents.
bool isDigest(const std::string& text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

std::optional<GalleryContents> GalleryContents::load(
    const std::shared_ptr<VXSmugmugSession>& session, std::uint64_t albumId, ErrorOut error) {
    VXSmugMugRequestMethodHelper request(session);
    request.setMaximumAnswerSize(kMaximumAnswerSize);
    request.setCallDeadline(kCallDeadline);
    auto response = request.makeSynchronousRequest(
        "smugmug.images.get", Value{{"AlbumID", albumId}, {"Heavy", true}}, error);
    // No response means the helper failed, and error holds whatever the helper stored.
    if (!response) return std::nullopt;
    return fromResponse(*response, error);
}

std::optional<GalleryContents> GalleryContents::fromResponse(const VXSmugmugResponse& response,
                                                             ErrorOut error) {
    // A refused answer replaces anything error held, using the images code.
    if (!response.isOk()) {
        L4_WARN("Listing the gallery failed %@", response);
        service_call::storeError(error, service_call::ErrorRule::Replace, response,
                                 KestrinErrorImages, std::nullopt);
        return std::nullopt;
    }
    GalleryContents contents;
    const Value& images = response.objectForKey("Images");
    // An answer without an Images array gives an empty listing, not a failure.
    if (!images.is_array()) return contents;
    for (const Value& image : images) {
        if (!image.is_object()) continue;
        auto digest = readString(image, "MD5Sum");
        if (!digest || !isDigest(*digest)) continue;
        OnlineImage online;
        online.id = readIdentifier(image, "id");
        // Either key may carry the identifier. When both give 0, the image cannot be told apart
        // and is skipped.
        if (online.id == 0) online.id = readIdentifier(image, "ImageID");
        if (online.id == 0) continue;
        online.key = readString(image, "Key").value_or("");
        online.url = readString(image, "URL").value_or("");
        online.fileName = readString(image, "FileName").value_or("");
        online.size = readUInt64(valueForKey(image, "Size"));
        // Copies with the same content all stay, under one lower-cased digest.
        contents.byDigest_.emplace(lowered(*digest), std::move(online));
    }
    return contents;
}

std::optional<OnlineImage> GalleryContents::find(
    const std::string& md5, std::uint64_t preferredId,
    const std::unordered_set<std::uint64_t>& taken) const {
    auto [first, last] = byDigest_.equal_range(lowered(md5));
    const OnlineImage* chosen = nullptr;
    for (auto it = first; it != last; ++it) {
        // Ids already in taken are passed over, so a copy matched once is not handed out again.
        if (taken.count(it->second.id)) continue;
        // A preferred id ends the search at once; otherwise the first free copy is kept. Example:
        // listed ids 7 and 9, taken {7} and preferred 0 give 9.
        if (it->second.id == preferredId) {
            chosen = &it->second;
            break;
        }
        // The multimap keeps equal keys in insertion order: the service's order.
        if (!chosen) chosen = &it->second;
    }
    if (!chosen) return std::nullopt;
    return *chosen;
}

}  // namespace kestrin
