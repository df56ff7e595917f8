// What may be typed for new galleries, categories and subcategories, and the options each choice
// of the create-gallery sheet sends.
#include "api/CreationRules.h"
#include "api/GalleryCreation.h"

#include <gtest/gtest.h>

using namespace kestrin;

// Accepted: empty text, upper-case, lower-case and title-case letters in any script, decimal
// digits in other scripts, and hyphens. Refused: spaces, underscores, dots, letters without case,
// non-decimal digits and invalid UTF-8. The 30 limit counts characters, not bytes: 30 É letters
// take 60 bytes and still pass.
TEST(CreationRules, NiceNameText) {
    const struct {
        const char* text;
        bool nice;
    } cases[] = {
        {"", true},
        {"Summer-2012", true},
        {"summer", true},  // the field takes it; isValidNiceName refuses the start
        {"Été-à-Zürich", true},
        {"Straße", true},
        {"\u0663\u0664", true},        // Arabic-Indic digits
        {"\u01C5ungla", true},         // a title-case letter
        {"Summer 2012", false},        // space
        {"Summer_2012", false},        // underscore
        {"Summer.2012", false},        // dot
        {"Tokyo\u6771\u4EAC", false},  // other letters: neither upper nor lower case
        {"Fine\u00B2", false},         // a digit that is not decimal
        {"Bad\xFF", false},            // not UTF-8
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ12345", false},  // 31
        {"ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ", true},    // 30 characters, 60 bytes
    };
    // Each case's text is streamed into the failure message so that a failing case can be
    // identified.
    for (const auto& c : cases) EXPECT_EQ(CreationRules::isNiceNameText(c.text), c.nice) << c.text;
    // "Été" is 5 bytes in UTF-8 (É 2, t 1, é 2) but 3 characters.
    EXPECT_EQ(CreationRules::characterCount("Été"), 3u);
}

// Both rules refuse a lower-case first letter. They differ elsewhere: an empty title is invalid
// while an empty nice name is valid, and a space or '#' is allowed in a title only.
TEST(CreationRules, TitlesAndNiceNamesMustNotStartLowerCase) {
    const struct {
        const char* text;
        bool title, niceName;
    } cases[] = {
        {"Paris", true, true},       {"paris", false, false},
        {"1999", true, true},        {"Élan", true, true},
        {"élan", false, false},      {"", false, true},
        {"-dash", true, true},       {"\u01C5ungla", true, true},
        {"Paris 2012", true, false},  // a space is fine in a title only
        {"#1 Trip", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreationRules::isValidTitle(c.text), c.title) << c.text;
        EXPECT_EQ(CreationRules::isValidNiceName(c.text), c.niceName) << c.text;
    }
}

// When no password is needed, the two fields are not compared. When one is needed, it must be
// non-empty and match exactly, including case and trailing spaces.
TEST(CreationRules, Passwords) {
    EXPECT_TRUE(CreationRules::isValidPassword(false, "", "other"));
    EXPECT_TRUE(CreationRules::isValidPassword(true, "secret", "secret"));
    EXPECT_FALSE(CreationRules::isValidPassword(true, "", ""));
    EXPECT_FALSE(CreationRules::isValidPassword(true, "secret", "Secret"));
    EXPECT_FALSE(CreationRules::isValidPassword(true, "secret", "secret "));
}

// The subcategory's Category id 7 matches the category's id 7. The default-constructed subcategory
// is the one the last block treats as "None selected".
TEST(GalleryCreation, OptionsFollowTheChoices) {
    auto travel = std::make_shared<VXSmugMugCategory>("Travel", 7);
    auto iceland = std::make_shared<VXSmugMugSubCategory>(
        Value{{"id", 9}, {"Name", "Iceland"}, {"Category", {{"id", 7}}}});
    auto placeholder = std::make_shared<VXSmugMugSubCategory>();
    auto black = std::make_shared<VXSmugMugTheme>(Value{{"id", 3}, {"Name", "Black"}});
    auto portfolio =
        std::make_shared<VXSmugMugAlbumTemplate>(Value{{"id", 12}, {"Name", "Portfolio"}});

    GalleryChoices bare;
    bare.title = "Ring Road";
    // With only a title, the options hold the theme 0 and the two flags as the strings "false" and
    // "true". The title itself is not among them.
    EXPECT_EQ(GalleryCreation::galleryOptions(bare),
              (Value{{"ThemeID", 0}, {"SquareThumbs", "false"}, {"Public", "true"}}));

    GalleryChoices full = bare;
    full.niceName = "Ring-Road";
    full.category = travel;
    full.subCategory = iceland;
    full.theme = black;
    full.squareThumbs = true;
    full.isPublic = false;
    full.needPassword = true;
    full.password = "pw";
    // Booleans are sent as strings, and the password goes out because needPassword is set.
    EXPECT_EQ(GalleryCreation::galleryOptions(full), (Value{{"NiceName", "Ring-Road"},
                                                            {"ThemeID", 3},
                                                            {"CategoryID", 7},
                                                            {"SubCategoryID", 9},
                                                            {"SquareThumbs", "true"},
                                                            {"Public", "false"},
                                                            {"Password", "pw"}}));

    // A template brings its own thumbnails, visibility and password.
    GalleryChoices templated = full;
    // Adding a template adds AlbumTemplateID and drops SquareThumbs, Public and Password. The nice
    // name, theme and category ids stay.
    templated.albumTemplate = portfolio;
    EXPECT_EQ(GalleryCreation::galleryOptions(templated), (Value{{"NiceName", "Ring-Road"},
                                                                 {"AlbumTemplateID", 12},
                                                                 {"ThemeID", 3},
                                                                 {"CategoryID", 7},
                                                                 {"SubCategoryID", 9}}));

    // "None selected" and a subcategory without its category send no subcategory.
    GalleryChoices none = bare;
    none.category = travel;
    none.subCategory = placeholder;
    // The default-constructed subcategory is not sent even though a category is set.
    EXPECT_FALSE(GalleryCreation::galleryOptions(none).contains("SubCategoryID"));
    none.category = nullptr;
    none.subCategory = iceland;
    // Without a category, neither id is sent, even with a real subcategory.
    EXPECT_FALSE(GalleryCreation::galleryOptions(none).contains("SubCategoryID"));
    EXPECT_FALSE(GalleryCreation::galleryOptions(none).contains("CategoryID"));
}

TEST(GalleryCreation, NiceNameAndShareGroupOptions) {
    // An empty nice name yields an empty object, not a NiceName set to "".
    EXPECT_EQ(GalleryCreation::niceNameOptions(""), Value::object());
    EXPECT_EQ(GalleryCreation::niceNameOptions("Iceland"), (Value{{"NiceName", "Iceland"}}));

    // Password fields are ignored while the box is off, even with text in them.
    ShareGroupChoices off{"Friends", "For friends", false, "typed", "hint"};
    // With the box off, only Description is sent. The Name field does not appear among the
    // options.
    EXPECT_EQ(GalleryCreation::sharegroupOptions(off), (Value{{"Description", "For friends"}}));
    ShareGroupChoices on{"Clients", "", true, "secret", "the usual"};
    // An empty description sends no Description key.
    EXPECT_EQ(GalleryCreation::sharegroupOptions(on), (Value{{"AccessPassworded", "true"},
                                                             {"Password", "secret"},
                                                             {"PasswordHint", "the usual"}}));
    ShareGroupChoices noHint{"Clients", "", true, "secret", ""};
    EXPECT_FALSE(GalleryCreation::sharegroupOptions(noHint).contains("PasswordHint"));
}
