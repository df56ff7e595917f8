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

class VXSmugMugSubCategory;
using SubCategoryList = std::vector<std::shared_ptr<VXSmugMugSubCategory>>;

// Web name of a category or subcategory, sent when one is created.
inline constexpr const char* SM_NICENAME_KEY = "NiceName";

// One subcategory of a category. Identifier 0 is the "None selected" placeholder that heads every
// category's list.
class VXSmugMugSubCategory : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugSubCategory, VXSmugMugObject)

    // The placeholder: no dictionary, identifiers 0, name "None selected", empty nice name.
    VXSmugMugSubCategory();
    explicit VXSmugMugSubCategory(const Value& dictionary);

    uint64_t subCategoryId() const { return subCategoryId_; }
    void setSubCategoryId(uint64_t id) { subCategoryId_ = id; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::optional<std::string>& niceName() const { return niceName_; }
    void setNiceName(std::optional<std::string> niceName) { niceName_ = std::move(niceName); }
    uint64_t categoryId() const { return categoryId_; }
    void setCategoryId(uint64_t id) { categoryId_ = id; }

    // All subcategories of the account ("smugmug.subcategories.getAll"); absent on failure
    // (code 41).
    static std::optional<SubCategoryList> subCategoriesForSession(
        const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);
    // A new subcategory of the category ("smugmug.subcategories.create"); nullptr on failure
    // (code 43).
    static std::shared_ptr<VXSmugMugSubCategory> createSubcategoryForSession(
        const std::shared_ptr<VXSmugmugSession>& session, const std::string& name,
        uint64_t categoryId, const std::optional<Value>& options, ErrorOut error);

    // All subcategories of the account, from a "smugmug.subcategories.getAll" answer.
    static std::optional<SubCategoryList> subCategoriesFromResponse(
        const std::optional<VXSmugmugResponse>& response, ErrorOut error);
    // The subcategory of a "smugmug.subcategories.create" answer: the name asked for (also as
    // its nice name) in the given category.
    static std::shared_ptr<VXSmugMugSubCategory> subCategoryFromCreateResponse(
        const std::string& name, uint64_t categoryId,
        const std::optional<VXSmugmugResponse>& response, ErrorOut error);

    // By name; -1, 0 or 1.
    int compare(const VXSmugMugSubCategory& other) const;
    // Equal when both are subcategories with the same subcategory and category identifiers.
    bool isEqual(const VXSmugMugObject* other) const;
    uint64_t hash() const { return subCategoryId_; }
    std::string description() const override;

  private:
    uint64_t subCategoryId_ = 0;
    std::string name_;
    std::optional<std::string> niceName_;
    uint64_t categoryId_ = 0;
};

}  // namespace kestrin
