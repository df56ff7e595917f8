/*
 * Lists, creates and extends share groups through the service's JSON API. Each public operation
 * sends one call through service_call::call and passes the optional answer to a matching static
 * *FromResponse function. That function turns a refusal into a stored error and a good answer into
 * objects, and it can also be fed an answer directly, without a session. Every listing it returns
 * is headed by a "None" entry with identifier 0.
 */
#include "api/VXSmugMugShareGroup.h"

#include "api/ServiceCallSupport.h"
#include "api/VXSmugMugAlbum.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"
#include "platform/Localization.h"
#include "platform/SystemLog.h"

namespace kestrin {

VXSmugMugShareGroup::VXSmugMugShareGroup(const Value& dictionary)
    : VXSmugMugObject(dictionary),
      sharegroupId_(readIdentifier(dictionary, SM_SHAREGROUPID_KEY)),
      name_(readString(dictionary, SM_SHAREGROUPNAME_KEY)) {}

// The name and identifier go through the dictionary constructor, then the identifier is assigned
// again from the argument, so the stored value does not depend on how readIdentifier reads "id".
VXSmugMugShareGroup::VXSmugMugShareGroup(const std::string& name, uint64_t sharegroupId)
    : VXSmugMugShareGroup(
          Value{{SM_SHAREGROUPNAME_KEY, name}, {SM_SHAREGROUPID_KEY, sharegroupId}}) {
    L4_DEBUG("initWithName %@ %d", name, sharegroupId);
    sharegroupId_ = sharegroupId;
}

std::optional<ShareGroupList> VXSmugMugShareGroup::sharegroupsForSession(
    const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    return sharegroupsFromResponse(
        service_call::call(session, "smugmug.sharegroups.get", std::nullopt, error), error);
}

std::shared_ptr<VXSmugMugShareGroup> VXSmugMugShareGroup::createSharegroupForSession(
    const std::shared_ptr<VXSmugmugSession>& session, const std::string& name,
    const std::optional<Value>& options, ErrorOut error) {
    // "Name" is set here and the caller's options are merged in by mergeArguments.
    Value arguments = service_call::mergeArguments({{"Name", name}}, options);
    L4_DEBUG("Create sharegroup with arguments %@", arguments);
    auto response = service_call::call(session, "smugmug.sharegroups.create", arguments, error);
    return sharegroupFromCreateResponse(name, response, error);
}

bool VXSmugMugShareGroup::addAlbumToSharegroup(const VXSmugMugAlbum& album,
                                               const std::shared_ptr<VXSmugmugSession>& session,
                                               ErrorOut error) {
    Value arguments = {{"ShareGroupID", sharegroupId_}, {"AlbumID", album.albumId()}};
    L4_DEBUG("Add album %@ to sharegroup %@ with args %@", album, name_, arguments);
    // An exception from the call or from reading the answer ends in false after logging; nothing
    // is stored in `error` on that path.
    try {
        auto response =
            service_call::call(session, "smugmug.sharegroups.albums.add", arguments, error);
        return albumAddedFromResponse(response, error);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception adding album to sharegroup");
        return false;
    }
}

std::optional<ShareGroupList> VXSmugMugShareGroup::sharegroupsFromResponse(
    const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    // An absent answer returns absent without touching `error` here.
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        // With no error out, a refusal is neither logged nor stored.
        if (!error) return std::nullopt;
        L4_WARN("get sharegroups failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorShareGroups,
                   "Failed to get sharegroups from SmugMug.");
        return std::nullopt;
    }
    // The localized "None" entry with identifier 0 is placed before any element of the answer.
    ShareGroupList sharegroups{std::make_shared<VXSmugMugShareGroup>(localized("None"), 0)};
    try {
        forEachDictionary(*response, SM_SHAREGROUPS_KEY, [&](const Value& element) {
            sharegroups.push_back(std::make_shared<VXSmugMugShareGroup>(element));
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception reading albums");
        // A failure partway keeps what was read: an exception on the third element returns "None"
        // plus the first two groups, and no error is stored.
        return sharegroups;
    }
    L4_DEBUG("Sharegroups %@", describeList(sharegroups));
    return sharegroups;
}

std::shared_ptr<VXSmugMugShareGroup> VXSmugMugShareGroup::sharegroupFromCreateResponse(
    const std::string& name, const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    if (!response) return nullptr;
    if (!response->isOk()) {
        if (!error) return nullptr;
        L4_WARN("createSharegroup failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorCreateShareGroup,
                   "Failed to create sharegroup.");
        return nullptr;
    }
    std::shared_ptr<VXSmugMugShareGroup> sharegroup;
    try {
        // An answer without the identifier under "ShareGroup" returns nullptr, with the error
        // stored under the share-group creation code.
        auto id = createdIdentifier(*response, "ShareGroup", SM_SHAREGROUPID_KEY, error,
                                    ErrorRule::Replace, KestrinErrorCreateShareGroup,
                                    "Failed to create sharegroup.");
        if (!id) return nullptr;
        sharegroup = std::make_shared<VXSmugMugShareGroup>(name, *id);
        L4_DEBUG("Created sharegroup %@", sharegroup);
        SystemLog::write(format("Sharegroup Created : %@", sharegroup));
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception creating sharegroup");
    }
    return sharegroup;
}

bool VXSmugMugShareGroup::albumAddedFromResponse(const std::optional<VXSmugmugResponse>& response,
                                                 ErrorOut error) {
    using namespace service_call;
    if (!response) return false;
    if (response->isOk()) {
        L4_DEBUG("Added album to sharegroup %@", *response);
        return true;
    }
    // The answer was refused; false is returned whether or not an error out was given.
    if (error) {
        L4_WARN("Adding album to sharegroup failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorAddToShareGroup,
                   "Failed to add album to sharegroup.");
    }
    return false;
}

int VXSmugMugShareGroup::compare(const VXSmugMugShareGroup& other) const {
    // Only the names are compared, so two share groups with the same name and different
    // identifiers compare equal.
    return compareText(name_, other.name_);
}

std::string VXSmugMugShareGroup::description() const {
    return format("Sharegroup %@ %ld", name_, sharegroupId_);
}

}  // namespace kestrin
