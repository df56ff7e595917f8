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
class VXSmugMugAlbumTemplate;
using AlbumTemplateList = std::vector<std::shared_ptr<VXSmugMugAlbumTemplate>>;

// A saved set of gallery settings on the service ("AlbumTemplateID" when a gallery is created).
class VXSmugMugAlbumTemplate : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugAlbumTemplate, VXSmugMugObject)

    // The name comes from "Name", else from "AlbumTemplateName".
    explicit VXSmugMugAlbumTemplate(const Value& dictionary);

    uint64_t templateId() const { return templateId_; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    // The account's gallery templates ("smugmug.albumtemplates.get"); absent on failure (code
    // 70, unless the out-parameter already holds an error).
    static std::optional<AlbumTemplateList> albumTemplatesForSession(
        const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);
    // The templates of a "smugmug.albumtemplates.get" answer, in the service's order.
    static std::optional<AlbumTemplateList> albumTemplatesFromResponse(
        const std::optional<VXSmugmugResponse>& response, ErrorOut error);

    std::string description() const override;

  private:
    uint64_t templateId_ = 0;
    std::optional<std::string> name_;
};

}  // namespace kestrin
