/*
 * Reads the account's gallery templates. albumTemplatesForSession sends
 * "smugmug.albumtemplates.get" and passes the optional answer to albumTemplatesFromResponse, which
 * turns a refusal into an error and otherwise builds one template per dictionary in the answer's
 * "AlbumTemplates" list.
 */
#include "api/VXSmugMugAlbumTemplate.h"

#include "api/ServiceCallSupport.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"

namespace kestrin {

VXSmugMugAlbumTemplate::VXSmugMugAlbumTemplate(const Value& dictionary)
    : VXSmugMugObject(dictionary), templateId_(readIdentifier(dictionary, "id")) {
    name_ = readString(dictionary, "Name");
    // Used only when "Name" gives no string.
    if (!name_) name_ = readString(dictionary, "AlbumTemplateName");
}

std::optional<AlbumTemplateList> VXSmugMugAlbumTemplate::albumTemplatesForSession(
    const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    return albumTemplatesFromResponse(
        service_call::call(session, "smugmug.albumtemplates.get", std::nullopt, error), error);
}

std::optional<AlbumTemplateList> VXSmugMugAlbumTemplate::albumTemplatesFromResponse(
    const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    // An absent answer gives an absent list and writes no error here.
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        if (!error) return std::nullopt;
        L4_WARN("Get templates failed %@", *response);
        // Keeps an error already in the out-parameter instead of replacing it, unlike the gallery
        // calls.
        storeError(error, ErrorRule::KeepExisting, *response, KestrinErrorAlbumTemplates,
                   "Failed to get album templates from SmugMug.");
        return std::nullopt;
    }
    AlbumTemplateList templates;
    try {
        // Each element is read from the answer in place and copied into its template.
        forEachDictionary(*response, "AlbumTemplates", [&](const Value& element) {
            templates.push_back(std::make_shared<VXSmugMugAlbumTemplate>(element));
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception reading album templates");
        // On an exception, the templates read so far are returned, with no error set.
        return templates;
    }
    L4_DEBUG("AlbumTemplates %@", describeList(templates));
    return templates;
}

std::string VXSmugMugAlbumTemplate::description() const {
    return format("AlbumTemplate: %ld %@", templateId_, name_);
}

}  // namespace kestrin
