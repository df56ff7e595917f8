/*
 * Checks gallery, category, subcategory, theme, template and share-group records built from
 * dictionaries or from constructors. Ids are read whole as 64-bit unsigned values, and values of
 * the wrong type read as 0. Records order by title or name, and galleries show a "Category >
 * Subcategory > Title" path. A category's subcategory list starts with a placeholder and keeps the
 * rest sorted.
 */
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugAlbumTemplate.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugMugTheme.h"

#include <gtest/gtest.h>

using namespace kestrin;

TEST(VXSmugMugAlbum, ReadsIdentifiersFromTheGalleryDictionary) {
    struct Case {
        Value dictionary;
        uint64_t albumId, categoryId, subCategoryId;
    } cases[] = {
        {{{"id", 3}, {"Title", "T"}, {"Key", "k"}, {"Category", {{"id", 5}}}}, 3, 5, 0},
        {{{"id", 3}, {"Category", {{"id", 5}}}, {"SubCategory", {{"id", 9}}}}, 3, 5, 9},
        // The subcategory is only looked at when there is a category.
        {{{"id", 3}, {"SubCategory", {{"id", 9}}}}, 3, 0, 0},
        // Wrong types read as "none", never fail.
        {{{"id", "12"}, {"Category", "Travel"}, {"SubCategory", 4}}, 12, 0, 0},
        {{{"id", {1, 2}}, {"Category", {{"id", true}}}}, 0, 0, 0},
        {{{"id", -3}, {"Category", {{"id", 2.5}}}, {"SubCategory", {{"id", "-1"}}}}, 0, 0, 0},
        // Identifiers are read whole.
        {{{"id", 4294967295u}}, 4294967295u, 0, 0},
        {{{"id", 3000000001u},
          {"Category", {{"id", 4294967301u}}},
          {"SubCategory", {{"id", "4294967297"}}}},
         3000000001u,
         4294967301u,
         4294967297u},
    };
    // Digit strings such as "12" count as ids. Negative numbers, fractions, booleans, arrays and a
    // category given as a plain string all give 0. Values above 32 bits, whether numbers or
    // strings, come back unchanged.
    for (const auto& c : cases) {
        VXSmugMugAlbum album(c.dictionary);
        EXPECT_EQ(album.albumId(), c.albumId) << c.dictionary;
        EXPECT_EQ(album.categoryId(), c.categoryId) << c.dictionary;
        EXPECT_EQ(album.subCategoryId(), c.subCategoryId) << c.dictionary;
    }
    // With no Category key, the description prints "(null)/(null)"; after setCategory, the
    // category's own description "Category: Travel" takes the first slot.
    VXSmugMugAlbum album(Value{{"id", 3}, {"Title", "T"}, {"Key", "k"}});
    EXPECT_EQ(album.title(), "T");
    EXPECT_EQ(album.key(), "k");
    EXPECT_EQ(album.description(), "Album: 3 T (null)/(null)");
    album.setCategory(std::make_shared<VXSmugMugCategory>("Travel", 5));
    EXPECT_EQ(album.description(), "Album: 3 T Category: Travel/(null)");

    // A created gallery keeps its 64-bit identifier whole.
    VXSmugMugAlbum created("New", "nk", 5000000000ull);
    // The (title, key, id) constructor keeps 5000000000, which is larger than 32 bits, and stores
    // the key under "Key"; with no category, categoryId is 0.
    EXPECT_EQ(created.albumId(), 5000000000ull);
    EXPECT_EQ(created.getValueForKey("Key"), "nk");
    EXPECT_EQ(created.categoryId(), 0u);
    EXPECT_EQ(created.category(), nullptr);
}

// compare orders by title in byte order, so "Zebra" comes before "apple" because capitals sort
// lower, and a missing title sorts before any title.
TEST(VXSmugMugAlbum, OrdersByTitleCaseSensitively) {
    VXSmugMugAlbum upper(Value{{"Title", "Zebra"}});
    VXSmugMugAlbum lower(Value{{"Title", "apple"}});
    VXSmugMugAlbum untitled(Value{{"id", 1}});
    EXPECT_LT(upper.compare(lower), 0);
    EXPECT_GT(lower.compare(upper), 0);
    EXPECT_EQ(upper.compare(VXSmugMugAlbum(Value{{"Title", "Zebra"}})), 0);
    EXPECT_LT(untitled.compare(upper), 0);
}

// The one place the "Category > Subcategory > Title" path is written: menus, the image view and
// kestrin-account all show it.
TEST(VXSmugMugAlbum, FullTitleNamesWhereTheGallerySits) {
    // fullTitle joins the category name, subcategory name and title with " > "; without a category
    // the subcategory is skipped, and a missing title leaves the trailing separator.
    auto family = std::make_shared<VXSmugMugCategory>("Family", 1);
    auto y2010 = std::make_shared<VXSmugMugSubCategory>();
    y2010->setName("2010");
    struct Case {
        std::shared_ptr<VXSmugMugCategory> category;
        std::shared_ptr<VXSmugMugSubCategory> subCategory;
        std::optional<std::string> title;
        const char* expected;
    } cases[] = {
        {family, y2010, "Wedding", "Family > 2010 > Wedding"},
        {family, nullptr, "Lake", "Family > Lake"},
        {nullptr, nullptr, "Loose", "Loose"},
        // A subcategory counts only under a category.
        {nullptr, y2010, "Loose", "Loose"},
        {family, nullptr, std::nullopt, "Family > "},
    };
    for (const auto& c : cases) {
        // Each album is built with a title, no key and id 7; category and subcategory are then
        // set, even when they are null.
        VXSmugMugAlbum album(c.title, std::nullopt, 7);
        album.setCategory(c.category);
        album.setSubCategory(c.subCategory);
        EXPECT_EQ(album.fullTitle(), c.expected);
    }
}

TEST(VXSmugMugCategory, PlaceholderFirstThenSortedByName) {
    // A category holding only an id gets the name "Category 12", also written into its dictionary
    // under "Name". Its list starts with one placeholder subcategory: id 0, name "None selected",
    // empty nice name.
    VXSmugMugCategory category(Value{{"id", 12}});
    EXPECT_EQ(category.name(), "Category 12");
    EXPECT_EQ(category.getValueForKey("Name"), "Category 12");
    ASSERT_EQ(category.subCategories().size(), 1u);
    EXPECT_EQ(category.subCategories()[0]->subCategoryId(), 0u);
    EXPECT_EQ(category.subCategories()[0]->name(), "None selected");
    EXPECT_EQ(category.subCategories()[0]->niceName(), "");

    // Each subcategory uses the first character of its name as its id. After adding, the
    // placeholder stays first and the rest sort by name, capitals first: "A", "a", "b".
    // subCategoryForID finds entries by id and gives null for an unknown id.
    for (const char* name : {"b", "A", "a"})
        category.addSubCategory(std::make_shared<VXSmugMugSubCategory>(
            Value{{"id", name[0]}, {"Name", name}, {"Category", {{"id", 12}}}}));
    std::vector<std::string> names;
    for (const auto& s : category.subCategories()) names.push_back(s->name());
    EXPECT_EQ(names, (std::vector<std::string>{"None selected", "A", "a", "b"}));
    EXPECT_EQ(category.subCategoryForID(0)->name(), "None selected");
    EXPECT_EQ(category.subCategoryForID('a')->name(), "a");
    EXPECT_EQ(category.subCategoryForID(77), nullptr);

    // One entry is left as it is; a list without placeholder is only sorted.
    auto z = std::make_shared<VXSmugMugSubCategory>(Value{{"id", 2}, {"Name", "z"}});
    // setSubCategories replaces the whole list, placeholder included. One entry is kept as given;
    // two entries are sorted by name, so "y" comes before "z".
    category.setSubCategories({z});
    EXPECT_EQ(category.subCategories(), SubCategoryList{z});
    auto y = std::make_shared<VXSmugMugSubCategory>(Value{{"id", 3}, {"Name", "y"}});
    category.setSubCategories({z, y});
    EXPECT_EQ(category.subCategories(), (SubCategoryList{y, z}));

    // setName also updates the "Name" entry of the dictionary, which the description then shows.
    category.setName("Travel");
    EXPECT_EQ(category.getValueForKey("Name"), "Travel");
    EXPECT_EQ(category.description(), "Category: Travel");

    // The (name, id) constructor keeps a 64-bit id and has no nice name, yet its list still starts
    // with the placeholder.
    VXSmugMugCategory created("Work", 5000000000ull);
    EXPECT_EQ(created.categoryId(), 5000000000ull);
    EXPECT_EQ(created.niceName(), std::nullopt);
    EXPECT_EQ(created.subCategories().size(), 1u);
}

TEST(VXSmugMugCategory, EqualityAndOrdering) {
    // Categories are equal by id alone, whatever their names, and hash to their id; compare sorts
    // by name, so "Zoo" comes before "alps".
    VXSmugMugCategory a(Value{{"id", 1}, {"Name", "Zoo"}, {"NiceName", "zoo"}});
    VXSmugMugCategory sameId(Value{{"id", 1}, {"Name", "Other"}});
    VXSmugMugCategory b(Value{{"id", 2}, {"Name", "alps"}});
    EXPECT_TRUE(a.isEqual(&sameId));
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_EQ(a.hash(), 1u);
    EXPECT_EQ(a.niceName(), "zoo");
    EXPECT_LT(a.compare(b), 0);  // capitals first

    // Subcategories are equal when both the id and the parent category id match, whatever their
    // names, and comparing one with a category gives false. An unnamed subcategory is called
    // "SubCategory 4", and its description lists name, id and category id.
    VXSmugMugSubCategory s1(Value{{"id", 4}, {"Category", {{"id", 1}}}});
    VXSmugMugSubCategory s2(Value{{"id", 4}, {"Category", {{"id", 2}}}});
    VXSmugMugSubCategory s3(Value{{"id", 4}, {"Name", "x"}, {"Category", {{"id", 1}}}});
    EXPECT_EQ(s1.name(), "SubCategory 4");
    EXPECT_FALSE(s1.isEqual(&s2));
    EXPECT_TRUE(s1.isEqual(&s3));
    EXPECT_FALSE(s1.isEqual(&a));
    EXPECT_EQ(s3.description(), "Subcategory: x 4 1");
}

TEST(VXSmugMugSmallRecords, ThemesTemplatesAndShareGroups) {
    VXSmugMugTheme theme(Value{{"id", 7}, {"Name", "default"}, {"Type", "SmugMug"}});
    EXPECT_EQ(theme.themeId(), 7u);
    EXPECT_EQ(theme.description(), "Theme: 7 default SmugMug");

    // "Name" wins over "AlbumTemplateName"; the latter is used only when "Name" is absent.
    EXPECT_EQ(VXSmugMugAlbumTemplate(Value{{"id", 1}, {"AlbumTemplateName", "Alt"}}).name(), "Alt");
    EXPECT_EQ(VXSmugMugAlbumTemplate(Value{{"id", 1}, {"AlbumTemplateName", "Alt"}, {"Name", "N"}})
                  .name(),
              "N");
    EXPECT_EQ(VXSmugMugAlbumTemplate(Value{{"id", 2}, {"Name", "N"}}).description(),
              "AlbumTemplate: 2 N");

    // Listed and created groups alike keep the whole identifier.
    const uint64_t big = 4294967296ull + 5;
    // Share-group ids above 32 bits, and exactly 2^32 - 1, keep their value.
    EXPECT_EQ(VXSmugMugShareGroup(Value{{"id", big}, {"Name", "S"}}).sharegroupId(), big);
    EXPECT_EQ(VXSmugMugShareGroup(Value{{"id", 4294967295ull}}).sharegroupId(), 4294967295ull);
    VXSmugMugShareGroup created("Friends", big);
    EXPECT_EQ(created.sharegroupId(), big);
    // A created share group has no description text; compare orders by name, so "Friends" comes
    // before "None".
    EXPECT_EQ(created.sharegroupDescription(), std::nullopt);
    EXPECT_EQ(created.description(), "Sharegroup Friends " + std::to_string(big));
    EXPECT_LT(created.compare(VXSmugMugShareGroup("None", 0)), 0);
}
