#pragma once

#include "api/VXSmugMugObject.h"
#include "api/VXSmugmugResponse.h"
#include "platform/KError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class VXSmugmugSession;
class VXSmugMugAlbum;
class VXSmugMugShareGroup;
using ShareGroupList = std::vector<std::shared_ptr<VXSmugMugShareGroup>>;

inline constexpr const char* SM_SHAREGROUPID_KEY = "id";
inline constexpr const char* SM_SHAREGROUPNAME_KEY = "Name";
inline constexpr const char* SM_SHAREGROUPS_KEY = "ShareGroups";

// A named collection of galleries shared as one. Identifier 0 is the "None" entry that heads
// every listing.
class VXSmugMugShareGroup : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugShareGroup, VXSmugMugObject)

    explicit VXSmugMugShareGroup(const Value& dictionary);
    // {"Name": name, "id": id}; the identifier is kept whole (creation answers are 64-bit).
    VXSmugMugShareGroup(const std::string& name, uint64_t sharegroupId);

    uint64_t sharegroupId() const { return sharegroupId_; }
    void setSharegroupId(uint64_t id) { sharegroupId_ = id; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& sharegroupDescription() const { return description_; }
    void setSharegroupDescription(std::optional<std::string> d) { description_ = std::move(d); }
    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> password) { password_ = std::move(password); }
    const std::optional<std::string>& passwordHint() const { return passwordHint_; }
    void setPasswordHint(std::optional<std::string> hint) { passwordHint_ = std::move(hint); }

    // The "None" entry, then the account's share groups ("smugmug.sharegroups.get"); absent on
    // failure (code 90).
    static std::optional<ShareGroupList> sharegroupsForSession(
        const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);
    // A new share group ("smugmug.sharegroups.create"); nullptr on failure (code 91).
    static std::shared_ptr<VXSmugMugShareGroup> createSharegroupForSession(
        const std::shared_ptr<VXSmugmugSession>& session, const std::string& name,
        const std::optional<Value>& options, ErrorOut error);
    // Adds the gallery to this share group ("smugmug.sharegroups.albums.add"); false on failure
    // (code 92).
    bool addAlbumToSharegroup(const VXSmugMugAlbum& album,
                              const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);

    // The "None" entry, then the share groups of a "smugmug.sharegroups.get" answer.
    static std::optional<ShareGroupList> sharegroupsFromResponse(
        const std::optional<VXSmugmugResponse>& response, ErrorOut error);
    // The share group of a "smugmug.sharegroups.create" answer, its identifier read whole.
    static std::shared_ptr<VXSmugMugShareGroup> sharegroupFromCreateResponse(
        const std::string& name, const std::optional<VXSmugmugResponse>& response, ErrorOut error);
    // Whether a "smugmug.sharegroups.albums.add" answer accepted the gallery.
    static bool albumAddedFromResponse(const std::optional<VXSmugmugResponse>& response,
                                       ErrorOut error);

    int compare(const VXSmugMugShareGroup& other) const;
    std::string description() const override;

  private:
    uint64_t sharegroupId_ = 0;
    std::optional<std::string> name_;
    std::optional<std::string> description_;
    std::optional<std::string> password_;
    std::optional<std::string> passwordHint_;
};

}  // namespace kestrin
