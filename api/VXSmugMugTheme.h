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
class VXSmugMugTheme;
using ThemeList = std::vector<std::shared_ptr<VXSmugMugTheme>>;

// The look of a gallery; its identifier is sent as "ThemeID" when a gallery is created.
class VXSmugMugTheme : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugTheme, VXSmugMugObject)

    explicit VXSmugMugTheme(const Value& dictionary);

    uint64_t themeId() const { return themeId_; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& type() const { return type_; }

    // The account's themes ("smugmug.themes.get"); absent on failure (code 30, unless the
    // out-parameter already holds an error).
    static std::optional<ThemeList> themesForSession(
        const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);
    // The themes of a "smugmug.themes.get" answer, in the service's order.
    static std::optional<ThemeList> themesFromResponse(
        const std::optional<VXSmugmugResponse>& response, ErrorOut error);

    std::string description() const override;

  private:
    uint64_t themeId_ = 0;
    std::optional<std::string> name_;
    std::optional<std::string> type_;
};

}  // namespace kestrin
