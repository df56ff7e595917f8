/*
 * Builds subcategory records from service dictionaries and runs the two subcategory calls: listing
 * all of an account's subcategories and creating one. Each call goes through service_call::call
 * and hands its response to a static parser, subCategoriesFromResponse or
 * subCategoryFromCreateResponse, and either parser can also be given a response directly. Both
 * parsers treat an absent response as a failure without touching the error. A failure reported by
 * the service is stored in the error out-parameter under the Replace rule. Records compare by name
 * and are equal when their subcategory and category identifiers match.
 */
#include "api/VXSmugMugSubCategory.h"

#include "api/ServiceCallSupport.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"
#include "platform/Localization.h"
#include "platform/SystemLog.h"

namespace kestrin {

// The nice name is an empty string rather than absent, so the placeholder differs from a
// dictionary that has no nice name.
VXSmugMugSubCategory::VXSmugMugSubCategory()
    : name_(localized("None selected")), niceName_(std::string()) {}

VXSmugMugSubCategory::VXSmugMugSubCategory(const Value& dictionary)
    : VXSmugMugObject(dictionary),
      subCategoryId_(readIdentifier(dictionary, "id")),
      niceName_(readString(dictionary, SM_NICENAME_KEY)) {
    auto name = readString(dictionary, "Name");
    // Without a "Name" entry the name is built from the identifier: identifier 12 gives
    // "SubCategory 12".
    name_ = name ? *name : format("SubCategory %ld", subCategoryId_);
    // The category identifier comes only from a nested "Category" object; any other shape, or no
    // entry, leaves it 0.
    const Value& category = valueForKey(dictionary, "Category");
    if (category.is_object()) categoryId_ = readIdentifier(category, "id");
}

std::optional<SubCategoryList> VXSmugMugSubCategory::subCategoriesForSession(
    const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    auto response =
        service_call::call(session, "smugmug.subcategories.getAll", std::nullopt, error);
    return subCategoriesFromResponse(response, error);
}

std::shared_ptr<VXSmugMugSubCategory> VXSmugMugSubCategory::createSubcategoryForSession(
    const std::shared_ptr<VXSmugmugSession>& session, const std::string& name, uint64_t categoryId,
    const std::optional<Value>& options, ErrorOut error) {
    Value arguments =
        service_call::mergeArguments({{"Name", name}, {"CategoryID", categoryId}}, options);
    L4_DEBUG("Create subcategory with arguments %@", arguments);
    auto response = service_call::call(session, "smugmug.subcategories.create", arguments, error);
    return subCategoryFromCreateResponse(name, categoryId, response, error);
}

std::optional<SubCategoryList> VXSmugMugSubCategory::subCategoriesFromResponse(
    const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    // An absent response gives absent and leaves the error alone. A failure with no error
    // out-parameter gives absent without logging.
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        if (!error) return std::nullopt;
        L4_WARN("Get subcategories failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorSubCategories,
                   "Failed to get sub categories from SmugMug.");
        return std::nullopt;
    }
    SubCategoryList subCategories;
    try {
        forEachDictionary(*response, "SubCategories", [&](const Value& element) {
            subCategories.push_back(std::make_shared<VXSmugMugSubCategory>(element));
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception reading categories");
        return subCategories;
    }
    L4_DEBUG("SubCategory %@", describeList(subCategories));
    return subCategories;
}

std::shared_ptr<VXSmugMugSubCategory> VXSmugMugSubCategory::subCategoryFromCreateResponse(
    const std::string& name, uint64_t categoryId, const std::optional<VXSmugmugResponse>& response,
    ErrorOut error) {
    using namespace service_call;
    if (!response) return nullptr;
    if (!response->isOk()) {
        if (!error) return nullptr;
        L4_WARN("createSubCategory failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorCreateSubCategory,
                   "Failed to create subcategory.");
        return nullptr;
    }
    std::shared_ptr<VXSmugMugSubCategory> sub;
    try {
        // When the answer lacks the identifier, createdIdentifier fills the error and nullptr is
        // returned.
        auto id = createdIdentifier(*response, "SubCategory", "id", error, ErrorRule::Replace,
                                    KestrinErrorCreateSubCategory, "Failed to create subcategory.");
        if (!id) return nullptr;
        // The record is built from the request, not the answer: the name asked for serves as both
        // name and nice name.
        sub = std::make_shared<VXSmugMugSubCategory>();
        sub->setName(name);
        sub->setNiceName(name);
        sub->setCategoryId(categoryId);
        sub->setSubCategoryId(*id);
        L4_DEBUG("Created subcategory %@", sub);
        SystemLog::write(format("SubCategory Created : %@", sub));
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception creating subcategory");
    }
    return sub;
}

int VXSmugMugSubCategory::compare(const VXSmugMugSubCategory& other) const {
    return compareText(name_, other.name_);
}

bool VXSmugMugSubCategory::isEqual(const VXSmugMugObject* other) const {
    if (other == this) return true;
    auto* sub = dynamic_cast<const VXSmugMugSubCategory*>(other);
    // Names are ignored here; hash() uses only the subcategory identifier, so equal records hash
    // alike.
    return sub && sub->subCategoryId_ == subCategoryId_ && sub->categoryId_ == categoryId_;
}

std::string VXSmugMugSubCategory::description() const {
    return format("Subcategory: %@ %ld %ld", name_, subCategoryId_, categoryId_);
}

}  // namespace kestrin
