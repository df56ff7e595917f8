#pragma once

#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugObject.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugmugResponse.h"
#include "platform/KError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class VXSmugmugSession;

// Keys of gallery answers and of the gallery creation options.
inline constexpr const char* SM_TITLE_KEY = "Title";
inline constexpr const char* SM_KEY_KEY = "Key";
inline constexpr const char* SM_ALBUMID_KEY = "id";
inline constexpr const char* SM_ALBUMS_KEY = "Albums";
inline constexpr const char* SM_CATEGORY_KEY = "Category";
inline constexpr const char* SM_SUBCATEGORY_KEY = "SubCategory";
inline constexpr const char* SM_NICE_NAME_KEY = "NiceName";
inline constexpr const char* SM_TEMPLATE_ID_KEY = "AlbumTemplateID";
inline constexpr const char* SM_THEME_ID_KEY = "ThemeID";
inline constexpr const char* SM_CATEGORY_ID_KEY = "CategoryID";
inline constexpr const char* SM_SUBCATEGORY_ID_KEY = "SubCategoryID";
inline constexpr const char* SM_SQUARE_THUMBS_KEY = "SquareThumbs";
inline constexpr const char* SM_PUBLIC_KEY = "Public";
inline constexpr const char* SM_PASSWORD_KEY = "Password";

class VXSmugMugAlbum;
using AlbumList = std::vector<std::shared_ptr<VXSmugMugAlbum>>;

// One gallery ("album" in the service's API), filed under a category and maybe a subcategory.
class VXSmugMugAlbum : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugAlbum, VXSmugMugObject)

    explicit VXSmugMugAlbum(Value dictionary);
    // A gallery the plug-in has just created: {"Title": title, "Key": key, "id": id}.
    VXSmugMugAlbum(const std::optional<std::string>& title, const std::optional<std::string>& key,
                   uint64_t albumId);

    uint64_t albumId() const { return albumId_; }
    void setAlbumId(uint64_t id) { albumId_ = id; }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    // The images the gallery held when it was listed ("ImageCount"), when the service said.
    std::optional<uint64_t> imageCount() const { return imageCount_; }
    void setImageCount(std::optional<uint64_t> count) { imageCount_ = count; }
    uint64_t categoryId() const { return categoryId_; }
    void setCategoryId(uint64_t id) { categoryId_ = id; }
    uint64_t subCategoryId() const { return subCategoryId_; }
    void setSubCategoryId(uint64_t id) { subCategoryId_ = id; }
    const std::shared_ptr<VXSmugMugCategory>& category() const { return category_; }
    void setCategory(std::shared_ptr<VXSmugMugCategory> c) { category_ = std::move(c); }
    const std::shared_ptr<VXSmugMugSubCategory>& subCategory() const { return subCategory_; }
    void setSubCategory(std::shared_ptr<VXSmugMugSubCategory> s) { subCategory_ = std::move(s); }

    // All galleries of the account ("smugmug.albums.get"); absent on failure (code 50).
    static std::optional<AlbumList> albumsForSession(
        const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);
    // A new gallery ("smugmug.albums.create") with {"Title": title} and the options on top;
    // nullptr on failure (code 51). Category and subcategory are the caller's to set.
    static std::shared_ptr<VXSmugMugAlbum> createAlbumForSession(
        const std::shared_ptr<VXSmugmugSession>& session, const std::string& title,
        const std::optional<Value>& options, ErrorOut error);

    // The galleries of a "smugmug.albums.get" answer, their category and subcategory taken from
    // the session's caches (the subcategories and categories are loaded first). A category that
    // only the gallery names is made from its "Category" dictionary and added to the cache.
    static std::optional<AlbumList> albumsFromResponse(VXSmugmugSession& session,
                                                       std::optional<VXSmugmugResponse> response,
                                                       ErrorOut error);
    // The gallery of a "smugmug.albums.create" answer, with the title that was asked for.
    static std::shared_ptr<VXSmugMugAlbum> albumFromCreateResponse(
        const std::string& title, const std::optional<VXSmugmugResponse>& response, ErrorOut error);

    // Where the gallery sits in the account: "Family > 2010 > Wedding", "Family > Lake" without
    // a subcategory, the title alone without a category.
    std::string fullTitle() const;
    // By title, case-sensitive (capitals first); -1, 0 or 1.
    int compare(const VXSmugMugAlbum& other) const;
    std::string description() const override;

  private:
    uint64_t albumId_ = 0;
    std::optional<std::string> title_;
    std::optional<std::string> key_;
    std::optional<uint64_t> imageCount_;
    uint64_t categoryId_ = 0;
    uint64_t subCategoryId_ = 0;
    std::shared_ptr<VXSmugMugCategory> category_;
    std::shared_ptr<VXSmugMugSubCategory> subCategory_;
};

}  // namespace kestrin
