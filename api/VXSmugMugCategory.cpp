/*
 * Categories shared between threads, with name, nice name and subcategory list guarded by mutex_.
 * Every category starts with a default-constructed subcategory, and the list is re-sorted on each
 * change so that the first subcategory with id 0 leads and the rest follow their compare order.
 * The session-level calls send their method through service_call::call and hand the optional
 * answer to a parser; categoriesFromResponse also gives each category the subcategories from the
 * session whose categoryId matches its own.
 */
#include "api/VXSmugMugCategory.h"

#include "api/ServiceCallSupport.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugSession.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

#include <algorithm>

namespace kestrin {

VXSmugMugCategory::VXSmugMugCategory(const Value& dictionary)
    : VXSmugMugObject(dictionary), categoryId_(readIdentifier(dictionary, "id")) {
    auto name = readString(dictionary, "Name");
    // With no "Name", id 12 gives "Category 12"; setName also writes the name back into the base
    // dictionary.
    setName(name ? *name : format("Category %ld", categoryId_));
    niceName_ = readString(dictionary, SM_NICENAME_KEY);
    subCategories_.reserve(5);
    // Added to every category; setSubCategories replaces the whole list, so callers keep it by
    // starting from subCategories().
    addSubCategory(std::make_shared<VXSmugMugSubCategory>());
}

VXSmugMugCategory::VXSmugMugCategory(const std::string& name, uint64_t categoryId)
    : VXSmugMugCategory(Value{{"Name", name}, {"id", categoryId}}) {
    L4_DEBUG("initWithName %@ %d", name, categoryId);
    // Kept whole: the dictionary's integer reading would cut it to 32 bits.
    categoryId_ = categoryId;
}

std::string VXSmugMugCategory::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void VXSmugMugCategory::setName(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        name_ = name;
    }
    setValue(name, "Name");
}

std::optional<std::string> VXSmugMugCategory::niceName() const {
    std::lock_guard lock(mutex_);
    return niceName_;
}

void VXSmugMugCategory::setNiceName(std::optional<std::string> niceName) {
    std::lock_guard lock(mutex_);
    niceName_ = std::move(niceName);
}

// Returns a copy, so callers iterate without holding the lock.
SubCategoryList VXSmugMugCategory::subCategories() const {
    std::lock_guard lock(mutex_);
    return subCategories_;
}

void VXSmugMugCategory::setSubCategories(SubCategoryList list) {
    std::lock_guard lock(mutex_);
    subCategories_ = std::move(list);
    sortLocked();
}

void VXSmugMugCategory::addSubCategory(std::shared_ptr<VXSmugMugSubCategory> subCategory) {
    // Null is ignored.
    if (!subCategory) return;
    std::lock_guard lock(mutex_);
    subCategories_.push_back(std::move(subCategory));
    sortLocked();
}

std::shared_ptr<VXSmugMugSubCategory> VXSmugMugCategory::subCategoryForID(
    uint64_t subCategoryId) const {
    std::lock_guard lock(mutex_);
    // Linear search returning the first match, or nullptr when no subcategory has the id.
    for (const auto& sub : subCategories_)
        if (sub->subCategoryId() == subCategoryId) return sub;
    return nullptr;
}

void VXSmugMugCategory::sortSubCategories() {
    std::lock_guard lock(mutex_);
    sortLocked();
}

// Caller must hold mutex_. Stable sort by compare, so entries that compare equal keep their order,
// then the first id-0 entry is rotated to the front with the rest shifted one place. Sorted [Alps
// 4, None 0, Zoo 9] becomes [None, Alps, Zoo].
void VXSmugMugCategory::sortLocked() {
    if (subCategories_.size() < 2) return;
    std::stable_sort(subCategories_.begin(), subCategories_.end(),
                     [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
    auto placeholder = std::find_if(subCategories_.begin(), subCategories_.end(),
                                    [](const auto& s) { return s->subCategoryId() == 0; });
    if (placeholder != subCategories_.end())
        std::rotate(subCategories_.begin(), placeholder, placeholder + 1);
}

std::optional<CategoryList> VXSmugMugCategory::categoriesForSession(
    const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    auto response = service_call::call(session, "smugmug.categories.get", std::nullopt, error);
    // The session must not be null; it is dereferenced for the cache.
    return categoriesFromResponse(*session, response, error);
}

std::optional<SubCategoryList> VXSmugMugCategory::subCategoriesForSession(
    const std::shared_ptr<VXSmugmugSession>& session, uint64_t categoryId, ErrorOut error) {
    // The only argument is {"CategoryID": categoryId}.
    auto response = service_call::call(session, "smugmug.subcategories.get",
                                       Value{{SM_CATEGORY_ID_KEY, categoryId}}, error);
    return subCategoriesFromResponse(response, error);
}

std::shared_ptr<VXSmugMugCategory> VXSmugMugCategory::createCategoryForSession(
    const std::shared_ptr<VXSmugmugSession>& session, const std::string& name,
    const std::optional<Value>& options, ErrorOut error) {
    // Builds {"Name": name} with the caller's options on top.
    Value arguments = service_call::mergeArguments({{"Name", name}}, options);
    L4_DEBUG("Create category with arguments %@", arguments);
    auto response = service_call::call(session, "smugmug.categories.create", arguments, error);
    return categoryFromCreateResponse(name, response, error);
}

std::optional<CategoryList> VXSmugMugCategory::categoriesFromResponse(
    const VXSmugmugSession& session, const std::optional<VXSmugmugResponse>& response,
    ErrorOut error) {
    using namespace service_call;
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        if (!error) return std::nullopt;
        L4_WARN("Get categories failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorCategories,
                   "Failed to get categories from SmugMug.");
        return std::nullopt;
    }
    CategoryList categories;
    try {
        // Fetched once, then filtered for every category in the answer.
        auto subCategories = session.subCategories();
        forEachDictionary(*response, "Categories", [&](const Value& element) {
            auto category = std::make_shared<VXSmugMugCategory>(element);
            // Starts from the category's own list so the subcategory added at construction
            // survives the replacement below.
            SubCategoryList own = category->subCategories();
            for (const auto& sub : *subCategories)
                if (sub->categoryId() == category->categoryId()) own.push_back(sub);
            // One sort for all of them; adding them one by one ends in the same order.
            category->setSubCategories(std::move(own));
            categories.push_back(std::move(category));
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception reading categories %@", e.what());
        // The categories read before the exception are returned, with no error set.
        return categories;
    }
    L4_DEBUG("Category %@", describeList(categories));
    return categories;
}

std::optional<SubCategoryList> VXSmugMugCategory::subCategoriesFromResponse(
    const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        if (!error) return std::nullopt;
        L4_WARN("get subcategories failed %@", *response);
        // Keeps an existing error, where the category list replaces one.
        storeError(error, ErrorRule::KeepExisting, *response, KestrinErrorSubCategories,
                   "Failed to get subcategories from SmugMug.");
        return std::nullopt;
    }
    SubCategoryList subCategories;
    try {
        forEachDictionary(*response, "SubCategories", [&](const Value& element) {
            subCategories.push_back(std::make_shared<VXSmugMugSubCategory>(element));
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception reading subcategories");
        return subCategories;
    }
    L4_DEBUG("SubCategories %@", describeList(subCategories));
    return subCategories;
}

std::shared_ptr<VXSmugMugCategory> VXSmugMugCategory::categoryFromCreateResponse(
    const std::string& name, const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    if (!response) return nullptr;
    if (!response->isOk()) {
        if (!error) return nullptr;
        L4_WARN("createCategory failed %@", *response);
        storeError(error, ErrorRule::KeepExisting, *response, KestrinErrorCreateCategory,
                   "Failed to create category.");
        return nullptr;
    }
    std::shared_ptr<VXSmugMugCategory> category;
    try {
        // Reads the new id from the answer's "Category" under "id"; a failure keeps any error
        // already present.
        auto id = createdIdentifier(*response, "Category", "id", error, ErrorRule::KeepExisting,
                                    KestrinErrorCreateCategory, "Failed to create category.");
        if (!id) return nullptr;
        // Uses the name asked for; the two-argument constructor keeps the full 64-bit id.
        category = std::make_shared<VXSmugMugCategory>(name, *id);
        L4_DEBUG("Created category %@", category);
        SystemLog::write(format("Category Created : %@", category));
    } catch (const std::exception& e) {
        // The result is whatever category was built before the exception, possibly nullptr.
        L4_WARN_EXCEPTION(&e, "Exception creating category");
    }
    return category;
}

int VXSmugMugCategory::compare(const VXSmugMugCategory& other) const {
    // The same object is equal without its name being read.
    if (&other == this) return 0;
    return compareText(name(), other.name());
}

// Equal by categoryId alone, whatever the names; a null or non-category object is never equal.
bool VXSmugMugCategory::isEqual(const VXSmugMugObject* other) const {
    if (other == this) return true;
    auto* category = dynamic_cast<const VXSmugMugCategory*>(other);
    return category && category->categoryId_ == categoryId_;
}

std::string VXSmugMugCategory::description() const {
    return format("Category: %@", name());
}

}  // namespace kestrin
