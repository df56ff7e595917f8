/*
 * Tests how an image record built from the host's export properties fills in its remote image. It
 * covers captions and titles composed from preference lists of comma-separated key paths, keyword
 * filtering by the included and excluded preference lists, recognizing an earlier upload from
 * custom metadata, size and location, and the constructor that asks a host object for its data.
 * The fixture points XDG_CONFIG_HOME at a fresh folder and calls cleanup on the preferences, so
 * sharedDefaults starts from first-run values in every test. details() supplies a base property
 * dictionary and lets each test merge in extra keys.
 */
#include "errors/KestrinErrorDomain.h"
#include "errors/VXKestrinError.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"
#include "upload/VXSmugMugImageObject.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

using kestrin::ApertureExportManager;
using kestrin::Value;
using kestrin::VXKestrinPreferences;
using kestrin::VXSmugMugImageObject;
namespace prefs = kestrin::prefs;
namespace fs = std::filesystem;

namespace {

// Each test gets its own configuration folder, so its preferences start at the first-run values.
class ImageObject : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "image-object-test-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        VXKestrinPreferences::cleanup();
    }
    void TearDown() override {
        VXKestrinPreferences::cleanup();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static std::shared_ptr<VXKestrinPreferences> preferences() {
        return VXKestrinPreferences::sharedDefaults();
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    fs::path root_;
};

// update replaces top-level keys whole, so an extra kExportKeyImageSize swaps out both the width
// and the height.
Value details(Value extra = Value::object()) {
    Value d = {{"kExportKeyVersionName", "IMG_0001"},
               {"kExportKeyProjectName", "Iceland"},
               {"kExportKeyUniqueID", "uid-1"},
               {"kExportKeyImageSize", {{"width", 3008.0}, {"height", 2000.0}}}};
    d.update(extra);
    return d;
}

TEST_F(ImageObject, CaptionItemListsComposeOneValuePerLine) {
    struct Case {
        const char* items;
        Value extra;
        const char* caption;
    };
    const Value beach = {{"kExportKeyIPTCProperties", {{"Headline", "Beach"}}}};
    // Each comma-separated item is a dotted key path, and each path that yields a value adds one
    // line. Empty items are skipped, a repeated path repeats its line, and numbers print in short
    // form, so 3008.0 shows as "3008". A path that passes through a string or a list, and a value
    // that is empty or null, add nothing.
    const Case cases[] = {
        {",kExportKeyIPTCProperties.Caption/Abstract", Value::object(), ""},
        {",kExportKeyIPTCProperties.Caption/Abstract",
         {{"kExportKeyIPTCProperties", {{"Caption/Abstract", "Sunset"}}}},
         "Sunset"},
        {"kExportKeyIPTCProperties.Headline,kExportKeyVersionName", beach, "Beach\nIMG_0001"},
        {"kExportKeyIPTCProperties.Headline,kExportKeyVersionName", Value::object(), "IMG_0001"},
        {"", beach, ""},
        {"kExportKeyVersionName,,kExportKeyVersionName,", Value::object(), "IMG_0001\nIMG_0001"},
        // Values that are not text are shown as text; paths through non-dictionaries yield
        // nothing.
        {"kExportKeyImageSize.width,kExportKeyImageSize.height", Value::object(), "3008\n2000"},
        {"kExportKeyEXIFProperties.Latitude",
         {{"kExportKeyEXIFProperties", {{"Latitude", 64.25}}}},
         "64.25"},
        {"kExportKeyVersionName.Headline,kExportKeyIPTCProperties.Headline.x,kExportKeyKeywords.0",
         {{"kExportKeyKeywords", {"red"}}, {"kExportKeyIPTCProperties", {{"Headline", "B"}}}},
         ""},
        {"kExportKeyIPTCProperties.Headline",
         {{"kExportKeyIPTCProperties", {{"Headline", ""}}}},
         ""},
        {"kExportKeyIPTCProperties.Headline",
         {{"kExportKeyIPTCProperties", {{"Headline", nullptr}}}},
         ""},
    };
    for (const auto& c : cases) {
        // The list is set before each construction, because the record reads it when it is built.
        preferences()->setObject(Value(c.items), prefs::kCaptionItems);
        auto record = VXSmugMugImageObject::initWithDetails(details(c.extra));
        EXPECT_EQ(record->smugMugImage()->caption(), std::optional<std::string>(c.caption))
            << "items \"" << c.items << "\" with " << c.extra.dump();
        // The record's imageTitle is expected to be the remote image's caption.
        EXPECT_EQ(record->imageTitle(), record->smugMugImage()->caption());
    }
}

TEST_F(ImageObject, MissingItemListsFallBackButAnEmptyListDoesNot) {
    Value d = details({{"kExportKeyIPTCProperties", {{"Headline", "Beach"}}}});

    // First-run values: caption from the version name, title from the headline.
    auto record = VXSmugMugImageObject::initWithDetails(d);
    // The first-run caption list takes the version name and the first-run title list takes the
    // IPTC headline.
    EXPECT_EQ(record->smugMugImage()->caption(), "IMG_0001");
    EXPECT_EQ(record->title(), "Beach");

    // Removing both stored lists must give the same result as the first-run values.
    preferences()->setObject(std::nullopt, prefs::kCaptionItems);
    preferences()->setObject(std::nullopt, prefs::kTitleItems);
    record = VXSmugMugImageObject::initWithDetails(d);
    EXPECT_EQ(record->smugMugImage()->caption(), "IMG_0001");
    EXPECT_EQ(record->title(), "Beach");
    // Without a headline the title is absent, not the version name of the first step.
    EXPECT_EQ(VXSmugMugImageObject::initWithDetails(details())->title(), std::nullopt);

    // An empty list is kept as it is and gives an empty title, with no fallback.
    preferences()->setObject(Value(""), prefs::kTitleItems);
    record = VXSmugMugImageObject::initWithDetails(d);
    EXPECT_EQ(record->title(), "");

    // A change of the lists is picked up by the next update.
    preferences()->setObject(Value("kExportKeyProjectName"), prefs::kCaptionItems);
    preferences()->setObject(Value("kExportKeyVersionName"), prefs::kTitleItems);
    // The update calls read the lists again, so an existing record follows the preference change.
    record->updateCaption();
    record->updateTitle();
    EXPECT_EQ(record->smugMugImage()->caption(), "Iceland");
    EXPECT_EQ(record->title(), "IMG_0001");
}

TEST_F(ImageObject, KeywordFilterAddsIncludedDropsExcludedAndDuplicates) {
    // In this example, the host sends {red, blue, red}, green is included and blue is excluded.
    // The result is {green, red}: included keywords are added, excluded ones dropped, and
    // duplicates merged.
    preferences()->setIncludedKeywords({"green"});
    preferences()->setExcludedKeywords({"blue"});
    auto record = VXSmugMugImageObject::initWithDetails(
        details({{"kExportKeyKeywords", {"red", "blue", "red"}}}));
    EXPECT_EQ(sorted(record->imageKeywords()), (std::vector<std::string>{"green", "red"}));
    auto text = record->keywordString().value_or("");
    // keywordString joins with ", ", but the test does not fix the order.
    EXPECT_TRUE(text == "red, green" || text == "green, red") << text;
    // The host's keywords are kept as they came.
    EXPECT_EQ(record->smugMugImage()->originalKeywords(),
              (std::vector<std::string>{"red", "blue", "red"}));

    // Without keywords: the included ones less the excluded ones; none stored yet.
    preferences()->setIncludedKeywords({"green", "blue", "Blue"});
    auto bare = VXSmugMugImageObject::initWithDetails(details());
    EXPECT_EQ(bare->smugMugImage()->keywords(), std::nullopt);
    EXPECT_EQ(sorted(bare->imageKeywords()), (std::vector<std::string>{"Blue", "green"}));

    // Appends are stored unfiltered; reading filters.
    bare->addKeyword("blue");
    bare->addKeywords({"x", "x"});
    EXPECT_EQ(bare->smugMugImage()->keywords(), (std::vector<std::string>{"blue", "x", "x"}));
    EXPECT_EQ(sorted(bare->imageKeywords()), (std::vector<std::string>{"Blue", "green", "x"}));

    // setImageKeywords filters a non-empty list at once and keeps an empty one as it is.
    preferences()->setExcludedKeywords({"x"});
    // The excluded list is now only {x}, so storing {x, y} keeps y and adds all three included
    // keywords.
    bare->setImageKeywords(std::vector<std::string>{"x", "y"});
    EXPECT_EQ(sorted(bare->smugMugImage()->keywords().value()),
              (std::vector<std::string>{"Blue", "blue", "green", "y"}));
    // An empty list is stored as it is, but reading it still adds the included keywords.
    bare->setImageKeywords(std::vector<std::string>{});
    EXPECT_EQ(bare->smugMugImage()->keywords(), std::vector<std::string>{});
    EXPECT_EQ(sorted(bare->imageKeywords()), (std::vector<std::string>{"Blue", "blue", "green"}));
    // updateKeywords filters the host's original {red, blue, red} again with the current
    // preferences, which exclude only x.
    record->updateKeywords();
    EXPECT_EQ(sorted(record->smugMugImage()->keywords().value()),
              (std::vector<std::string>{"Blue", "blue", "green", "red"}));
}

TEST_F(ImageObject, FaceKeywordsLeaveOutWhatTheImageAlreadyHad) {
    // No keywords are included, so the stored list holds only the host's keywords plus the faces.
    preferences()->setIncludedKeywords({});
    auto record = VXSmugMugImageObject::initWithDetails(
        details({{"kExportKeyKeywords", {"holiday", "sea"}}}));
    // "Anna" is appended after the host's keywords, and "holiday" is skipped because the image
    // already had it.
    record->addFacesKeywords({"Anna", "holiday"});
    EXPECT_EQ(record->smugMugImage()->keywords(),
              (std::vector<std::string>{"holiday", "sea", "Anna"}));
}

TEST_F(ImageObject, EarlierUploadIsRecognisedFromCustomMetadata) {
    struct Case {
        const char* name;
        bool replacePreference;
        Value custom;
        uint64_t imageId;
        bool replace;
        uint64_t originalAlbumId;
        uint64_t albumId;
        std::optional<std::string> account;
        std::optional<std::string> md5;
    };
    // Replacing is on only when the preference is on and an image ID could be read. A gallery ID
    // always sets originalAlbumId but sets the remote albumId only when replacing. The account
    // falls back to the default whenever custom metadata exists. For the old-style value,
    // 18446744072414584321 is 2^64 − 1294967295, and its low 32 bits read as 3000000001.
    const Case cases[] = {
        {"image ID only", true, {{"SmugMug ID", "123"}}, 123, true, 0, 0, "default", std::nullopt},
        {"both IDs, replacing off",
         false,
         {{"SmugMug ID", "123"}, {"SmugMug Gallery ID", "77"}, {"SmugMug Account", "anna"}},
         123,
         false,
         77,
         0,
         "anna",
         std::nullopt},
        {"both IDs, replacing on",
         true,
         {{"SmugMug ID", "4294967301"},
          {"SmugMug Gallery ID", "77"},
          {"SmugMug MD5 Sum", "0123456789abcdef0123456789abcdef"}},
         4294967301ull,
         true,
         77,
         77,
         "default",
         "0123456789abcdef0123456789abcdef"},
        // Earlier versions wrote identifiers above 2^31 sign-extended.
        {"IDs written by an earlier version",
         true,
         {{"SmugMug ID", "18446744072414584321"}, {"SmugMug Gallery ID", "18446744071562067969"}},
         3000000001ull,
         true,
         2147483649ull,
         2147483649ull,
         "default",
         std::nullopt},
        {"unreadable image ID",
         true,
         {{"SmugMug ID", "n/a"}},
         0,
         false,
         0,
         0,
         "default",
         std::nullopt},
        {"no custom metadata", true, nullptr, 0, false, 0, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences()->setShouldReplaceExistingImages(c.replacePreference);
        preferences()->setDefaultAccount(std::string("default"));
        // Method 2 is expected back in every case, whether or not the record replaces.
        preferences()->setReplaceMethod(2);
        Value d = details();
        // A null custom value leaves the key out of the details altogether.
        if (!c.custom.is_null()) d["kExportKeyCustomProperties"] = c.custom;
        auto record = VXSmugMugImageObject::initWithDetails(d);
        auto remote = record->smugMugImage();
        EXPECT_EQ(remote->imageId(), c.imageId);
        EXPECT_EQ(record->replaceExisting(), c.replace);
        EXPECT_EQ(record->originalAlbumId(), c.originalAlbumId);
        EXPECT_EQ(remote->albumId(), c.albumId);
        EXPECT_EQ(remote->accountName(), c.account);
        EXPECT_EQ(record->currentMD5Sum(), c.md5);
        EXPECT_EQ(record->updateMethodOnReplace(), 2);
    }
}

TEST_F(ImageObject, PropertiesSizeLocationAndBrowserItem) {
    auto record = VXSmugMugImageObject::initWithDetails(
        details({{"kExportKeyImageSize", {{"width", 1024.9}, {"height", 768.2}}},
                 {"kExportKeyEXIFProperties", {{"Latitude", -33.9}, {"Longitude", 151.2}}}}));
    // Fractions are cut off, not rounded, so 1024.9 by 768.2 gives "1024 x 768".
    EXPECT_EQ(record->imageSize(), "1024 x 768");
    EXPECT_DOUBLE_EQ(record->latitude(), -33.9);
    EXPECT_DOUBLE_EQ(record->longitude(), 151.2);
    EXPECT_EQ(record->smugMugImage()->latitude(), -33.9);
    EXPECT_EQ(record->smugMugImage()->longitude(), 151.2);
    EXPECT_EQ(record->imageUID(), "uid-1");
    EXPECT_EQ(record->imageSubtitle(), "Iceland");
    EXPECT_EQ(record->versionName(), "IMG_0001");
    EXPECT_EQ(record->smugMugImage()->fileName(), "IMG_0001");
    EXPECT_TRUE(record->shouldExport());
    // A record made from details has originalIndex −1 and is marked for export.
    EXPECT_EQ(record->originalIndex(), -1);
    EXPECT_FALSE(record->isMovie());

    // Setting the image title writes the caption, and the description starts with that caption
    // followed by " {".
    record->setImageTitle(std::string("Edited"));
    EXPECT_EQ(record->smugMugImage()->caption(), "Edited");
    EXPECT_EQ(record->description().rfind("Edited {", 0), 0u) << record->description();

    // The record is what an error points at; its caption is what the error shows.
    kestrin::VXKestrinError error(kestrin::KError(kestrin::KestrinErrorDomain, 81), record);
    EXPECT_EQ(error.imageDetails(), record);
    EXPECT_NE(error.description().find("Edited"), std::string::npos) << error.description();

    // Empty details give a size of "0 x 0" and a record latitude of 0, while the remote image's
    // latitude stays unset.
    auto empty = VXSmugMugImageObject::initWithDetails(Value::object());
    EXPECT_EQ(empty->imageSize(), "0 x 0");
    EXPECT_EQ(empty->versionName(), std::nullopt);
    EXPECT_EQ(empty->latitude(), 0.0);
    EXPECT_EQ(empty->smugMugImage()->latitude(), std::nullopt);
}

// The host's side of the alternative constructor.
class TestHost : public ApertureExportManager {
  public:
    bool conformsToProtocol(const std::string&, unsigned) const override { return true; }
    kestrin::WindowHandle window() const override { return nullptr; }
    uint32_t imageCount() const override { return 1; }
    // Only index 0 has properties. Its location comes as text with a hemisphere letter, written
    // with or without a space, which the test expects to become negative numbers.
    Value propertiesForImageAtIndex(uint32_t index) const override {
        if (index != 0) return Value::object();
        return details(
            {{"kExportKeyKeywords", {"glacier"}},
             {"kExportKeyComments", "cold"},
             {"kExportKeyEXIFProperties", {{"Latitude", "64.1 S"}, {"Longitude", "21.9W"}}},
             {"kExportKeyCustomProperties", {{"SmugMug ID", "55"}}}});
    }
    // The thumbnail supplies three bytes, which image().data().size() is expected to report.
    kestrin::ExportThumbnail thumbnailForImageAtIndex(uint32_t, int) const override {
        return kestrin::ExportThumbnail([] {
            return kestrin::ExportData::fromVector({0xff, 0xd8, 0xff});
        });
    }
    // Every image is reported as a movie.
    bool originalIsMovieAtIndex(uint32_t) const override { return true; }
    void shouldBeginExport() override {}
    void shouldFinishExport() override {}
    void shouldCancelExport() override {}
    void addCustomMetadataKeyValues(const Value&, uint32_t) override {}
};

TEST_F(ImageObject, AlternativeConstructorAsksTheHost) {
    // Method 1 is set here, yet a record from the host is expected to report 0, even though the
    // host's custom properties carry an ID.
    preferences()->setReplaceMethod(1);
    TestHost host;
    auto record = VXSmugMugImageObject::initWithImageProtocol(host, 0);
    EXPECT_TRUE(record->isMovie());
    EXPECT_EQ(record->versionName(), "IMG_0001");
    // The subtitle is expected to be empty even though the details hold a project name.
    EXPECT_EQ(record->imageSubtitle(), "");
    EXPECT_EQ(record->imageDetails()["kExportKeyComments"], "cold");
    EXPECT_EQ(record->smugMugImage()->originalKeywords(), std::vector<std::string>{"glacier"});
    EXPECT_EQ(record->image().data().size(), 3u);
    EXPECT_DOUBLE_EQ(record->latitude(), -64.1);
    EXPECT_DOUBLE_EQ(record->longitude(), -21.9);
    EXPECT_EQ(record->imageSize(), "3008 x 2000");
    EXPECT_EQ(record->smugMugImage()->caption(), "IMG_0001");
    // No earlier upload is recognised and the replace method stays 0.
    EXPECT_EQ(record->smugMugImage()->imageId(), 0u);
    EXPECT_FALSE(record->replaceExisting());
    EXPECT_EQ(record->updateMethodOnReplace(), 0);
}

}  // namespace
