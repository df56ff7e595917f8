// How each record reads the answers of its service calls, without the network.
#include "api/ServiceCallSupport.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugAlbumTemplate.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugExportImage.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugMugTheme.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrin;

namespace {

// Turns literal answer text into the optional response that every reader takes, so each case can
// pass a string straight in.
std::optional<VXSmugmugResponse> answer(const std::string& text) {
    return VXSmugmugResponse::fromText(text);
}

// A failed answer that has both a service code and a message; the refusal test expects the message
// "System error" to end up in the error's userInfo under KestrinSmugMugErrorMessage.
const char* kRefused = R"({"stat":"fail","code":5,"message":"System error"})";

// Nothing is sent in these tests: the session only serves as the category and subcategory cache
// that the readers look in and add to.
std::shared_ptr<VXSmugmugSession> newSession() {
    return std::make_shared<VXSmugmugSession>("Ann", "key", 1);
}

}  // namespace

// The session holds category 1 (Travel) and subcategory 9 (Europe, under category 1) before
// reading. The six galleries cover both found; an unknown named category; the same unknown id
// again; an unknown subcategory; an unknown unnamed category; and no category at all.
TEST(ServiceAnswers, GalleriesTakeTheirCategoriesFromTheSession) {
    auto session = newSession();
    // The subcategory names its parent by a nested Category dictionary, the same shape the gallery
    // entries use.
    auto europe = std::make_shared<VXSmugMugSubCategory>(
        Value{{"id", 9}, {"Name", "Europe"}, {"Category", {{"id", 1}}}});
    session->setSubCategories({europe});
    auto travel = std::make_shared<VXSmugMugCategory>("Travel", 1);
    session->setCategories({travel});

    // The error out is nullptr because this answer reads cleanly; the readers accept a null error
    // place.
    auto albums = VXSmugMugAlbum::albumsFromResponse(*session, answer(R"({"stat":"ok","Albums":[
        {"id":1,"Title":"A","Category":{"id":1},"SubCategory":{"id":9}},
        {"id":2,"Title":"B","Category":{"id":5,"Name":"Work"}},
        {"id":3,"Title":"C","Category":{"id":5}},
        {"id":4,"Title":"D","Category":{"id":1},"SubCategory":{"id":77}},
        {"id":5,"Title":"E","Category":{"id":6}},
        {"id":6,"Title":"F"}]})"),
                                                     nullptr);
    ASSERT_TRUE(albums);
    ASSERT_EQ(albums->size(), 6u);
    // These compare pointers, not contents: the reader links each gallery to the very records the
    // session holds.
    EXPECT_EQ((*albums)[0]->category(), travel);
    EXPECT_EQ((*albums)[0]->subCategory(), europe);
    // Category 5 is unknown: made from the gallery's dictionary, cached, and found again.
    auto work = (*albums)[1]->category();
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->name(), "Work");
    // Gallery B's category was added to the session, so a lookup of id 5 returns that same
    // pointer, and gallery C, which gives only {"id":5}, is linked to it rather than getting a
    // second record.
    EXPECT_EQ(session->categoryForID(5), work);
    EXPECT_EQ((*albums)[2]->category(), work);
    // Unknown subcategory: identifier kept, no record.
    EXPECT_EQ((*albums)[3]->subCategoryId(), 77u);
    EXPECT_EQ((*albums)[3]->subCategory(), nullptr);
    // Without a name the made category is named after its identifier.
    EXPECT_EQ((*albums)[4]->category()->name(), "Category 6");
    // Gallery F has no Category key at all, so no category is made or linked.
    EXPECT_EQ((*albums)[5]->category(), nullptr);
}

// A readable "ok" answer always yields a list, possibly empty; only an unreadable or failed answer
// yields none. Entries are read in order, and reading ends at the first entry that is not a
// dictionary.
TEST(ServiceAnswers, BadListsGiveWhatWasBuiltSoFar) {
    auto session = newSession();
    struct Case {
        const char* text;
        // nullopt means the reader must return no list; a number is the size the returned list
        // must have.
        std::optional<size_t> count;
    } cases[] = {
        {R"({"stat":"ok","Albums":[]})", 0},
        {R"({"stat":"ok"})", 0},
        {R"({"stat":"ok","Albums":"none"})", 0},
        {R"({"stat":"ok","Albums":{"id":1}})", 0},
        {R"({"stat":"ok","Albums":[{"id":1},7,{"id":2}]})", 1},
        {R"({"stat":"ok","Albums":[{"id":1},null]})", 1},
        {R"({"stat":"ok","Albums":[{"id":1,"Title":5,"Category":[1]}]})", 1},
        {"not json", std::nullopt},
        {R"({"stat":"fail"})", std::nullopt},
    };
    // Each case passes an error place so that failing cases also go through the code path that
    // fills an error.
    for (const auto& c : cases) {
        std::optional<KError> error;
        auto albums = VXSmugMugAlbum::albumsFromResponse(*session, answer(c.text), &error);
        // has_value is compared first, so a case that wrongly returns no list stops before the
        // size is dereferenced.
        ASSERT_EQ(albums.has_value(), c.count.has_value()) << c.text;
        if (c.count) {
            EXPECT_EQ(albums->size(), *c.count) << c.text;
        }
    }
    // An absent response gives no list even when there is nowhere to store an error.
    EXPECT_EQ(VXSmugMugAlbum::albumsFromResponse(*session, std::nullopt, nullptr), std::nullopt);

    // 50,000 image entries, each {"ImageID":1}, check that a large answer is read whole; the
    // duplicate ids are all kept, giving 50000 records.
    std::string huge = R"({"stat":"ok","Images":[)";
    for (int i = 0; i < 50000; ++i) huge += (i ? "," : "") + std::string(R"({"ImageID":1})");
    huge += "]}";
    EXPECT_EQ(VXSmugMugImage::imagesFromResponse(answer(huge), nullptr)->size(), 50000u);
}

// Each refused call's error: its code, its description and the service's message; some keep an
// error the transport already stored (an HTTP failure's 99), the others replace it.
TEST(ServiceAnswers, RefusedCallsAndTheirErrors) {
    // The session is only captured by the readers that look up or cache categories.
    auto session = newSession();
    using Call = std::function<bool(const std::optional<VXSmugmugResponse>&, ErrorOut)>;
    struct Case {
        const char* name;
        Call call;
        int code;
        std::optional<std::string> description;
        // True when a reader leaves an error already present in the out parameter instead of
        // writing its own.
        bool keepsEarlierError;
    } cases[] = {
        {"albums",
         [&](auto& r, ErrorOut e) {
             return VXSmugMugAlbum::albumsFromResponse(*session, r, e) ? true : false;
         },
         50, "Failed to get galleries from SmugMug.", false},
        {"create album",
         [](auto& r, ErrorOut e) {
             return VXSmugMugAlbum::albumFromCreateResponse("t", r, e) != nullptr;
         },
         51, "Failed to create gallery.", false},
        {"categories",
         [&](auto& r, ErrorOut e) {
             return VXSmugMugCategory::categoriesFromResponse(*session, r, e) ? true : false;
         },
         40, "Failed to get categories from SmugMug.", false},
        {"one category's subcategories",
         [](auto& r, ErrorOut e) {
             // This reader and the one below both use code 41 but with different description texts
             // ("subcategories" and "sub categories").
             return VXSmugMugCategory::subCategoriesFromResponse(r, e) ? true : false;
         },
         41, "Failed to get subcategories from SmugMug.", true},
        {"all subcategories",
         [](auto& r, ErrorOut e) {
             return VXSmugMugSubCategory::subCategoriesFromResponse(r, e) ? true : false;
         },
         41, "Failed to get sub categories from SmugMug.", false},
        {"create category",
         [](auto& r, ErrorOut e) {
             return VXSmugMugCategory::categoryFromCreateResponse("n", r, e) != nullptr;
         },
         42, "Failed to create category.", true},
        {"create subcategory",
         [](auto& r, ErrorOut e) {
             return VXSmugMugSubCategory::subCategoryFromCreateResponse("n", 1, r, e) != nullptr;
         },
         43, "Failed to create subcategory.", false},
        {"themes",
         [](auto& r, ErrorOut e) {
             return VXSmugMugTheme::themesFromResponse(r, e) ? true : false;
         },
         30, "Failed to get themes from SmugMug.", true},
        {"templates",
         [](auto& r, ErrorOut e) {
             return VXSmugMugAlbumTemplate::albumTemplatesFromResponse(r, e) ? true : false;
         },
         70, "Failed to get album templates from SmugMug.", true},
        {"share groups",
         [](auto& r, ErrorOut e) {
             return VXSmugMugShareGroup::sharegroupsFromResponse(r, e) ? true : false;
         },
         90, "Failed to get sharegroups from SmugMug.", false},
        {"create share group",
         [](auto& r, ErrorOut e) {
             return VXSmugMugShareGroup::sharegroupFromCreateResponse("n", r, e) != nullptr;
         },
         91, "Failed to create sharegroup.", false},
        {"add to share group",
         [](auto& r, ErrorOut e) { return VXSmugMugShareGroup::albumAddedFromResponse(r, e); }, 92,
         "Failed to add album to sharegroup.", false},
        {"images",
         [](auto& r, ErrorOut e) {
             // The images reader sets the code and the service message but no localized
             // description, which is checked by the else branch below.
             return VXSmugMugImage::imagesFromResponse(r, e) ? true : false;
         },
         60, std::nullopt, false},
        {"change settings",
         [](auto& r, ErrorOut e) { return VXSmugMugImage::settingsChangedFromResponse(r, e); }, 62,
         "Failed to update image settings on SmugMug.", false},
    };
    // A pre-filled error with code 99 and a message, used to see which readers overwrite an error
    // already in place.
    const KError earlier(KestrinErrorDomain, 99, {{KestrinSmugMugErrorMessage, "body"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused answer and an absent answer must both fail, and must not need an error place.
        EXPECT_FALSE(c.call(answer(kRefused), nullptr));
        EXPECT_FALSE(c.call(std::nullopt, nullptr));

        std::optional<KError> error;
        EXPECT_FALSE(c.call(answer(kRefused), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, KestrinErrorDomain);
        EXPECT_EQ(error->code, c.code);
        // userInfo is read through operator[] on a copy-free path; a missing key would compare
        // unequal and fail the check.
        EXPECT_EQ(error->userInfo[KestrinSmugMugErrorMessage], "System error");
        if (c.description) {
            EXPECT_EQ(error->userInfo[kLocalizedDescriptionKey], *c.description);
        } else {
            EXPECT_FALSE(error->userInfo.contains(kLocalizedDescriptionKey));
        }

        // Without a service message only the description is stored.
        std::optional<KError> bare;
        // The same refusal without "message": the error is still made, but the service-message key
        // must be absent.
        c.call(answer(R"({"stat":"fail","code":5})"), &bare);
        ASSERT_TRUE(bare);
        EXPECT_FALSE(bare->userInfo.contains(KestrinSmugMugErrorMessage));

        // held starts as the code-99 error; for example the themes reader leaves it at 99, while
        // the albums reader replaces it with 50.
        std::optional<KError> held = earlier;
        c.call(answer(kRefused), &held);
        EXPECT_EQ(held->code, c.keepsEarlierError ? 99 : c.code);
    }
}

// Options are merged over the fixed arguments, and each create reader builds its record from both
// what it was asked for and the service's answer.
TEST(ServiceAnswers, CreatedRecords) {
    // Options go on top of the fixed arguments; the record keeps the title asked for.
    EXPECT_EQ(service_call::mergeArguments({{"Title", "Asked"}},
                                           Value{{"Title", "Option"}, {"Public", "false"}}),
              (Value{{"Title", "Option"}, {"Public", "false"}}));
    // An option value that is not a dictionary adds nothing; the fixed arguments come back
    // unchanged.
    EXPECT_EQ(service_call::mergeArguments({{"Name", "n"}}, Value("not a dictionary")),
              (Value{{"Name", "n"}}));
    // The answer's Title "Other" is ignored: the record keeps the title it was created with, and
    // takes only id and Key from the answer.
    auto album = VXSmugMugAlbum::albumFromCreateResponse(
        "Asked", answer(R"({"stat":"ok","Album":{"id":77,"Key":"xK","Title":"Other"}})"), nullptr);
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->title(), "Asked");
    EXPECT_EQ(album->key(), "xK");
    EXPECT_EQ(album->albumId(), 77u);

    auto category = VXSmugMugCategory::categoryFromCreateResponse(
        "Trips", answer(R"({"stat":"ok","Category":{"id":12}})"), nullptr);
    EXPECT_EQ(category->categoryId(), 12u);
    EXPECT_EQ(category->name(), "Trips");
    // A freshly made category already has one subcategory entry, the placeholder that the next
    // test sees as "None selected".
    EXPECT_EQ(category->subCategories().size(), 1u);

    // The niceName comes from the name asked for ("Alps"), not from the answer's NiceName "x"; the
    // parent id is the 12 passed in.
    auto sub = VXSmugMugSubCategory::subCategoryFromCreateResponse(
        "Alps", 12, answer(R"({"stat":"ok","SubCategory":{"id":30,"NiceName":"x"}})"), nullptr);
    EXPECT_EQ(sub->subCategoryId(), 30u);
    EXPECT_EQ(sub->categoryId(), 12u);
    EXPECT_EQ(sub->niceName(), "Alps");

    // Share-group creation and listing answers are both read whole.
    auto group = VXSmugMugShareGroup::sharegroupFromCreateResponse(
        "Friends", answer(R"({"stat":"ok","ShareGroup":{"id":4294967301}})"), nullptr);
    // 4294967301 is above 2^32, so the id must be read as a 64-bit value to match.
    EXPECT_EQ(group->sharegroupId(), 4294967301u);
    // The listing puts a "None" group with id 0 before the service's groups, so one listed group
    // gives two records and an empty list gives one.
    auto groups = VXSmugMugShareGroup::sharegroupsFromResponse(
        answer(R"({"stat":"ok","ShareGroups":[{"id":4294967301,"Name":"Friends"}]})"), nullptr);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0]->name(), "None");
    EXPECT_EQ((*groups)[0]->sharegroupId(), 0u);
    EXPECT_EQ((*groups)[1]->sharegroupId(), 4294967301u);
    EXPECT_EQ(VXSmugMugShareGroup::sharegroupsFromResponse(
                  answer(R"({"stat":"ok","ShareGroups":[]})"), nullptr)
                  ->size(),
              1u);
}

// Categories take their subcategories from the session cache by parent id, not from the category
// answer.
TEST(ServiceAnswers, CategoriesCollectTheirCachedSubCategories) {
    auto session = newSession();
    auto sub = [](int id, const char* name, int category) {
        return std::make_shared<VXSmugMugSubCategory>(
            Value{{"id", id}, {"Name", name}, {"Category", {{"id", category}}}});
    };
    // Subcategories 1 and 2 belong to category 7, and 3 to category 8, which is not in the answer
    // and so collects nothing.
    session->setSubCategories({sub(1, "b", 7), sub(2, "A", 7), sub(3, "c", 8)});
    auto categories = VXSmugMugCategory::categoriesFromResponse(
        *session, answer(R"({"stat":"ok","Categories":[{"id":7,"Name":"Seven"},{"id":9}]})"),
        nullptr);
    ASSERT_EQ(categories->size(), 2u);
    std::vector<std::string> names;
    for (const auto& s : (*categories)[0]->subCategories()) names.push_back(s->name());
    // The placeholder comes first, then the cached subcategories sorted by name, so "A" comes
    // before "b" although "b" was cached first.
    EXPECT_EQ(names, (std::vector<std::string>{"None selected", "A", "b"}));
    // Category 9 has no cached subcategories, so it holds only the placeholder.
    EXPECT_EQ((*categories)[1]->subCategories().size(), 1u);
}

namespace {
// An export record whose image and keywords are public fields, so the test can change them between
// calls; the other overrides return fixed values.
class ExportImage : public VXSmugMugExportImage {
  public:
    std::shared_ptr<VXSmugMugImage> image = std::make_shared<VXSmugMugImage>();
    std::optional<std::string> keywords;
    std::shared_ptr<VXSmugMugImage> smugMugImage() const override { return image; }
    std::optional<std::string> versionName() const override { return "v"; }
    std::optional<std::string> keywordString() const override { return keywords; }
    std::optional<std::string> title() const override { return std::nullopt; }
    bool isMovie() const override { return false; }
};
}  // namespace

// updateImageArguments always sends ImageID, then adds Caption, Keywords and the coordinates in
// order, stopping at the first one that is absent.
TEST(ServiceAnswers, SettingsUpdateStopsAtTheFirstAbsentValue) {
    ExportImage record;
    record.image->setImageId(42);
    // Only the id is set, so the caption is absent and nothing follows ImageID.
    EXPECT_EQ(VXSmugMugImage::updateImageArguments(record), (Value{{"ImageID", 42}}));
    record.image->setCaption("Sunset");
    record.keywords = "red, sea";
    record.image->setLongitude(8.5);  // no latitude: longitude is not sent either
    // With caption and keywords set, the coordinates are dropped because latitude is missing,
    // giving three entries.
    EXPECT_EQ(VXSmugMugImage::updateImageArguments(record),
              (Value{{"ImageID", 42}, {"Caption", "Sunset"}, {"Keywords", "red, sea"}}));
    record.image->setLatitude(47.25);
    // With latitude also set, both coordinates are added: 3 + 2 = 5 entries.
    EXPECT_EQ(VXSmugMugImage::updateImageArguments(record).size(), 5u);
    record.image->setCaption(std::nullopt);
    // Clearing the caption stops the arguments right after ImageID, even though keywords and both
    // coordinates are still set.
    EXPECT_EQ(VXSmugMugImage::updateImageArguments(record), (Value{{"ImageID", 42}}));
}
