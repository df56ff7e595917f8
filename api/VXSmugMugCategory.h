#pragma once

#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugmugResponse.h"
#include "platform/KError.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class VXSmugmugSession;
class VXSmugMugCategory;
using CategoryList = std::vector<std::shared_ptr<VXSmugMugCategory>>;

// One category with its subcategories. The list always starts with the "None selected"
// placeholder and is otherwise sorted by name; the record's own lock guards it, because the
// loading thread adds subcategories while the user interface reads them.
class VXSmugMugCategory : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugCategory, VXSmugMugObject)

    explicit VXSmugMugCategory(const Value& dictionary);
    // A category the plug-in has just created: {"Name": name, "id": id}.
    VXSmugMugCategory(const std::string& name, uint64_t categoryId);

    uint64_t categoryId() const { return categoryId_; }
    std::string name() const;
    // Also writes the name into the record's dictionary, so the two never disagree.
    void setName(const std::string& name);
    std::optional<std::string> niceName() const;
    void setNiceName(std::optional<std::string> niceName);

    // A snapshot of the list.
    SubCategoryList subCategories() const;
    void setSubCategories(SubCategoryList list);
    void addSubCategory(std::shared_ptr<VXSmugMugSubCategory> subCategory);
    std::shared_ptr<VXSmugMugSubCategory> subCategoryForID(uint64_t subCategoryId) const;
    // Sorts by name and moves the first placeholder (identifier 0) to the front; lists of fewer
    // than two entries stay as they are.
    void sortSubCategories();

    // All categories ("smugmug.categories.get"), with the session's cached subcategories;
    // absent on failure (code 40).
    static std::optional<CategoryList> categoriesForSession(
        const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);
    // One category's subcategories ("smugmug.subcategories.get"); absent on failure (code 41,
    // unless the out-parameter already holds an error).
    static std::optional<SubCategoryList> subCategoriesForSession(
        const std::shared_ptr<VXSmugmugSession>& session, uint64_t categoryId, ErrorOut error);
    // A new category ("smugmug.categories.create"); nullptr on failure (code 42, unless the
    // out-parameter already holds an error).
    static std::shared_ptr<VXSmugMugCategory> createCategoryForSession(
        const std::shared_ptr<VXSmugmugSession>& session, const std::string& name,
        const std::optional<Value>& options, ErrorOut error);

    // The categories of a "smugmug.categories.get" answer, each holding the session's cached
    // subcategories of its identifier (so the subcategories are loaded first).
    static std::optional<CategoryList> categoriesFromResponse(
        const VXSmugmugSession& session, const std::optional<VXSmugmugResponse>& response,
        ErrorOut error);
    // The subcategories of a "smugmug.subcategories.get" answer (one category's).
    static std::optional<SubCategoryList> subCategoriesFromResponse(
        const std::optional<VXSmugmugResponse>& response, ErrorOut error);
    // The category of a "smugmug.categories.create" answer, with the name that was asked for.
    static std::shared_ptr<VXSmugMugCategory> categoryFromCreateResponse(
        const std::string& name, const std::optional<VXSmugmugResponse>& response, ErrorOut error);

    int compare(const VXSmugMugCategory& other) const;
    // Equal when both are categories with the same identifier.
    bool isEqual(const VXSmugMugObject* other) const;
    uint64_t hash() const { return categoryId_; }
    std::string description() const override;

  private:
    void sortLocked();

    uint64_t categoryId_ = 0;
    mutable std::mutex mutex_;
    std::string name_;
    std::optional<std::string> niceName_;
    SubCategoryList subCategories_;
};

}  // namespace kestrin
