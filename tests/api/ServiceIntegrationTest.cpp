// The API client against kestrin-standin: OAuth authorisation, stored credentials, the access
// check, every list and create call, refusals, HTTP failures, time-outs and what was sent.
#include "api/GalleryListing.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugAlbumTemplate.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugExportImage.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugMugTheme.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/URLError.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"
#include "support/ServiceStandin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

class ServiceIntegration : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer;
        // the pattern lives in the system temp directory.
        std::string pattern = (fs::temp_directory_path() / "kestrin-api-XXXXXX").string();
        root_ = new fs::path(::mkdtemp(pattern.data()));
        ::setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*root_ / "data-home").c_str(), 1);
        ::setenv("KESTRIN_KEYCHAIN", "file", 1);
        // The browser: records the address it was asked to open.
        const fs::path browser = *root_ / "browser";
        // The script writes the address to opened.tmp and then renames it to opened, so
        // openedPage, which waits for opened to exist, never reads a half-written file.
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > " << (*root_ / "opened.tmp")
                               << " && mv " << (*root_ / "opened.tmp") << " " << (*root_ / "opened")
                               << "\n";
        ::chmod(browser.c_str(), 0755);
        ::setenv("BROWSER", browser.c_str(), 1);
        // The built-in account, with identifiers above 2^31 and 2^32 that a 32-bit reading
        // would bend: galleries 1 and 4294967297 become one, 3000000001 becomes a huge number.
        const fs::path seed = *root_ / "seed.json";
        // The seed's NextIDs make every record created during the tests get an id above 2^31 or
        // 2^32 as well. 9007199254740993 is 2^53 + 1, the first integer a double cannot hold
        // exactly.
        std::ofstream(seed) << R"({"Accounts": [{
            "Name": "Kestrin Tester", "NickName": "kestrintester", "AccountType": "Pro",
            "AccountStatus": "Active", "FileSizeLimit": 52428800, "SmugVault": false,
            "Categories": [
              {"id": 4294967301, "Name": "Travel", "SubCategories": [
                {"id": 4294967311, "Name": "Europe"}, {"id": 2147483659, "Name": "Asia"}]},
              {"id": 5, "Name": "Family", "SubCategories": [{"id": 11, "Name": "Birthdays"}]},
              {"id": 3000000006, "Name": "Other"}],
            "Albums": [
              {"id": 4294967297, "Title": "Paris 2024", "Category": "Travel", "SubCategory": "Europe"},
              {"id": 1, "Title": "Tokyo Nights", "Category": "Travel", "SubCategory": "Asia"},
              {"id": 3000000001, "Title": "Summer at the Lake", "Category": "Family"},
              {"id": 9007199254740993, "Title": "Unfiled"}],
            "Themes": [
              {"id": 2147483649, "Name": "default", "Type": "SmugMug"},
              {"Name": "Black", "Type": "SmugMug"}, {"Name": "White", "Type": "SmugMug"},
              {"id": 4294967299, "Name": "Wedding", "Type": "Custom"}],
            "AlbumTemplates": [
              {"id": 4294967303, "AlbumTemplateName": "SmugMug Default"},
              {"AlbumTemplateName": "Public Portfolio", "Public": true, "SquareThumbs": true},
              {"AlbumTemplateName": "Private Family", "Public": false, "Password": "family"}],
            "ShareGroups": [
              {"id": 4294967302, "Name": "Friends", "Description": "Galleries for friends"},
              {"Name": "Clients", "AccessPassworded": true, "Password": "client",
               "PasswordHint": "the usual"}]}],
          "NextIDs": {"Album": 6000000001, "Category": 8589934593, "SubCategory": 2147483700,
                      "ShareGroup": 8589934600, "Image": 12884901889}})";
        // The seed path is passed on the command line; according to the authorisation test,
        // --auto-approve makes request tokens come out already approved.
        standin_ = new test::ServiceStandin(*root_, {"--auto-approve", "--seed", seed.string()});
    }
    static void TearDownTestSuite() {
        delete standin_;
        fs::remove_all(*root_);
        delete root_;
    }
    void SetUp() override {
        // Answers injected by an earlier test must not reach this one, and stored user names and
        // keys are cleared likewise.
        standin_->clearFaults();
        VXKestrinPreferences::cleanup();
    }

    // A session holding a fresh access token of the stand-in's account.
    static std::shared_ptr<VXSmugmugSession> loggedInSession() {
        Value token = standin_->newAccessToken();
        auto session = std::make_shared<VXSmugmugSession>(
            "Kestrin Tester", token["oauth_token"].get<std::string>(), 1);
        // The session's key argument and the access token share the same token key.
        session->setAccessToken(
            std::make_shared<OAToken>(token["oauth_token"].get<std::string>(),
                                      token["oauth_token_secret"].get<std::string>()));
        return session;
    }
    // What the browser was asked to open (waits for it).
    static std::string openedPage() {
        // Polls every 10 ms for up to 10 seconds; if the page never opens, the empty text makes
        // the caller's comparison fail instead of hanging.
        const fs::path file = *root_ / "opened";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // Removing the file makes the next call wait for a new page rather than return this one
        // again.
        fs::remove(file);
        return text.str();
    }

    static fs::path* root_;
    static test::ServiceStandin* standin_;
};

fs::path* ServiceIntegration::root_ = nullptr;
test::ServiceStandin* ServiceIntegration::standin_ = nullptr;

// Used in assertion messages, where an empty error prints as "no error".
std::string text(const std::optional<KError>& error) {
    return error ? error->description() : "no error";
}

}  // namespace

TEST_F(ServiceIntegration, AuthorisationThenConnectFromStoredCredentials) {
    // Starts with neither a user name nor a key, as before the first login.
    auto session = std::make_shared<VXSmugmugSession>(std::nullopt, std::nullopt, 1);
    // beginAuthentication gets a request token and has the BROWSER script open the authorisation
    // page.
    session->beginAuthentication();
    ASSERT_FALSE(session->oauthError()) << text(session->oauthError());
    auto requestToken = session->requestToken();
    ASSERT_TRUE(requestToken && requestToken->isValid());
    EXPECT_EQ(openedPage(), "http://" + standin_->httpHost() +
                                "/services/oauth/authorize.mg?oauth_token=" + *requestToken->key() +
                                "&Access=Full&Permissions=Modify");

    session->requestAccessToken();  // the stand-in approved the token as it issued it
    ASSERT_FALSE(session->oauthError()) << text(session->oauthError());
    auto accessToken = session->accessToken();
    ASSERT_TRUE(accessToken && accessToken->isValid());

    // The sequence number is read before the check, so requests(before) returns only what the
    // check sent.
    const uint64_t before = standin_->lastSequence();
    std::optional<KError> error;
    ASSERT_TRUE(session->checkAccess(&error)) << text(error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_EQ(session->userName(), "Kestrin Tester");
    EXPECT_EQ(session->accountDetails()->nickName(), "kestrintester");
    EXPECT_EQ(session->accountDetails()->fileSizeLimit(), 52428800u);
    // A successful check leaves the last error code at 0.
    EXPECT_EQ(session->lastErrorCode(), 0);
    // The check went over HTTPS, signed, with the plug-in's user agent and no OAuth parameter
    // in its query.
    Value sent = standin_->requests(before);
    ASSERT_FALSE(sent.empty());
    // The access check is the last request recorded.
    const Value& check = sent.back();
    EXPECT_EQ(check["scheme"], "https");
    const std::string target = check["target"];
    // The query holds only the method, and the OAuth parameters are absent from it.
    EXPECT_EQ(target, "/services/api/json/1.3.0/?method=smugmug.auth.checkAccessToken");
    EXPECT_EQ(check["headers"]["User-Agent"], "KestrinPro/1.7");
    // rfind with position 0 is a starts-with test: the signature travels in an Authorization
    // header beginning "OAuth ".
    EXPECT_EQ(check["headers"]["Authorization"].get<std::string>().rfind("OAuth ", 0), 0u);

    // Store the credentials as the login sheet does; a new session then connects by itself.
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // User name and connection key go into the preferences, and the token into the keychain (the
    // file keychain chosen in SetUpTestSuite); a return of 0 is success.
    preferences->setObject(Value(*session->userName()), prefs::kUserName);
    preferences->setConnectionKey(accessToken->key());
    ASSERT_EQ(
        accessToken->storeInDefaultKeychainWithAppName(kKeychainAppName, *session->userName()), 0);

    int logins = 0;
    // The observer handle is kept in a variable so that it stays registered for the rest of the
    // test.
    auto observer = NotificationCenter::defaultCenter().addObserver(
        LoginNotification, [&](const Notification&) { ++logins; });
    // create() takes no arguments, so the user and token must come from what was just stored.
    auto later = VXSmugmugSession::create();
    std::optional<KError> connectError;
    EXPECT_TRUE(later->connect(&connectError)) << text(connectError);
    EXPECT_FALSE(connectError);
    // A successful connect posts exactly one login notification.
    EXPECT_EQ(logins, 1);
    // The same secret shows that the token was read back from the keychain.
    EXPECT_EQ(later->accessToken()->secret(), accessToken->secret());
    EXPECT_TRUE(later->isLoggedIn());
}

// Connecting with no stored token returns false but reports no error and posts no login.
TEST_F(ServiceIntegration, ConnectWithoutStoredTokenFailsQuietly) {
    int logins = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        LoginNotification, [&](const Notification&) { ++logins; });
    auto session = std::make_shared<VXSmugmugSession>("Nobody Here", "nokey", 1);
    std::optional<KError> error;
    EXPECT_FALSE(session->connect(&error));
    EXPECT_FALSE(error);
    EXPECT_EQ(session->accessToken(), nullptr);
    EXPECT_EQ(logins, 0);
}

TEST_F(ServiceIntegration, AccessCheckRefusals) {
    // "Unavailable": the login stays.
    auto session = loggedInSession();
    auto token = session->accessToken();
    // The check answers with service code 98; the login, token and last error code all stay as
    // they were.
    standin_->fault(
        {{"match", SM_CHECK_AUTH}, {"stat", {{"code", 98}, {"message", "Maintenance"}}}});
    std::optional<KError> error;
    EXPECT_FALSE(session->checkAccess(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, KestrinErrorDomain);
    EXPECT_EQ(error->code, 3);
    EXPECT_EQ(error->userInfo[kLocalizedDescriptionKey], "Error checking access rights.");
    EXPECT_EQ(error->userInfo[KestrinSmugMugErrorMessage], "Maintenance");
    EXPECT_EQ(session->accessToken(), token);
    EXPECT_EQ(session->userName(), "Kestrin Tester");
    EXPECT_EQ(session->lastErrorCode(), 0);

    // An ok answer without the account: refused, with the generic text, nothing forgotten.
    standin_->fault(
        {{"match", SM_CHECK_AUTH},
         {"status", 200},
         {"contentType", "application/json"},
         {"body", R"({"stat":"ok","method":"smugmug.auth.checkAccessToken","Auth":{}})"}});
    error.reset();
    EXPECT_FALSE(session->checkAccess(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 3);
    EXPECT_EQ(error->userInfo[KestrinSmugMugErrorMessage], "Unexpected error returned by SmugMug.");
    EXPECT_EQ(session->accessToken(), token);

    // A revoked token (36): the session forgets user and tokens, and so do the preferences.
    auto preferences = VXKestrinPreferences::sharedDefaults();
    preferences->setObject(Value("Kestrin Tester"), prefs::kUserName);
    // A request token is set first so that the revocation below can be seen to clear it as well.
    session->setRequestToken(std::make_shared<OAToken>("r", "s"));
    standin_->revokeToken(*token->key());
    error.reset();
    EXPECT_FALSE(session->checkAccess(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 3);
    EXPECT_TRUE(error->userInfo.contains(KestrinSmugMugErrorMessage));
    EXPECT_EQ(session->accessToken(), nullptr);
    EXPECT_EQ(session->requestToken(), nullptr);
    EXPECT_EQ(session->userName(), std::nullopt);
    EXPECT_EQ(session->lastErrorCode(), 36);
    // The stored user name is cleared too, and a new session then has nothing to connect with.
    EXPECT_EQ(preferences->stringForKey(prefs::kUserName), "");
    EXPECT_FALSE(VXSmugmugSession::create()->canConnect());
}

TEST_F(ServiceIntegration, ListsAndCreations) {
    auto session = loggedInSession();
    std::optional<KError> error;

    // Subcategories are read and cached first because categories collect their subcategories from
    // the session cache; reading categories first would leave them with only the placeholder.
    auto subCategories = VXSmugMugSubCategory::subCategoriesForSession(session, &error);
    ASSERT_TRUE(subCategories) << text(error);
    EXPECT_EQ(subCategories->size(), 3u);
    session->setSubCategories(*subCategories);

    auto categories = VXSmugMugCategory::categoriesForSession(session, &error);
    ASSERT_TRUE(categories) << text(error);
    session->setCategories(*categories);
    std::vector<std::string> names;
    // The categories come back sorted by name, not in the seed's order Travel, Family, Other; so
    // index 2 below is Travel.
    for (const auto& c : *session->categories()) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Family", "Other", "Travel"}));
    auto travel = session->categories()->at(2);
    names.clear();
    for (const auto& s : travel->subCategories()) names.push_back(s->name());
    EXPECT_EQ(names, (std::vector<std::string>{"None selected", "Asia", "Europe"}));

    // Listing one category's subcategories gives only its own two, with no placeholder.
    auto travelSubs =
        VXSmugMugCategory::subCategoriesForSession(session, travel->categoryId(), &error);
    ASSERT_TRUE(travelSubs) << text(error);
    EXPECT_EQ(travelSubs->size(), 2u);

    auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
    ASSERT_TRUE(albums) << text(error);
    ASSERT_EQ(albums->size(), 4u);
    // The galleries must be set on the session before albumForName and albumGroups can find them.
    session->setAlbums(*albums);
    auto paris = session->albumForName("Paris 2024");
    ASSERT_NE(paris, nullptr);
    EXPECT_EQ(paris->category(), travel);
    EXPECT_EQ(paris->subCategory()->name(), "Europe");
    EXPECT_TRUE(paris->key().has_value());
    EXPECT_EQ(session->albumForName("Unfiled")->category(), nullptr);
    // Groups map category name to subcategory name to galleries, with GALLERY_LIST for galleries
    // directly in a category; "Unfiled" has no category, so there are only two groups.
    auto groups = session->albumGroups();
    EXPECT_EQ(groups->at("Travel").at("Europe"), AlbumList{paris});
    EXPECT_EQ(groups->at("Family").at(GALLERY_LIST).size(), 1u);
    EXPECT_EQ(groups->size(), 2u);

    auto themes = VXSmugMugTheme::themesForSession(session, &error);
    ASSERT_TRUE(themes) << text(error);
    EXPECT_EQ(themes->size(), 4u);
    EXPECT_EQ(themes->front()->name(), "default");
    auto templates = VXSmugMugAlbumTemplate::albumTemplatesForSession(session, &error);
    ASSERT_TRUE(templates) << text(error);
    EXPECT_EQ(templates->front()->name(), "SmugMug Default");
    auto sharegroups = VXSmugMugShareGroup::sharegroupsForSession(session, &error);
    ASSERT_TRUE(sharegroups) << text(error);
    // Two seeded share groups plus the "None" entry with id 0 placed first.
    ASSERT_EQ(sharegroups->size(), 3u);
    EXPECT_EQ(sharegroups->front()->sharegroupId(), 0u);

    auto pets = VXSmugMugCategory::createCategoryForSession(session, "Pets",
                                                            Value{{"NiceName", "pets"}}, &error);
    ASSERT_NE(pets, nullptr) << text(error);
    EXPECT_NE(pets->categoryId(), 0u);
    auto cats = VXSmugMugSubCategory::createSubcategoryForSession(
        session, "Cats", pets->categoryId(), Value{{"NiceName", "felines"}}, &error);
    ASSERT_NE(cats, nullptr) << text(error);
    // The record takes its niceName from the name asked for, not from the NiceName option sent.
    EXPECT_EQ(cats->niceName(), "Cats");
    EXPECT_EQ(cats->categoryId(), pets->categoryId());

    // The sequence is read here so that the request of the create call can be picked out.
    const uint64_t before = standin_->lastSequence();
    auto kittens =
        VXSmugMugAlbum::createAlbumForSession(session, "Kittens & Co",
                                              Value{{SM_CATEGORY_ID_KEY, pets->categoryId()},
                                                    {SM_SUBCATEGORY_ID_KEY, cats->subCategoryId()},
                                                    {SM_THEME_ID_KEY, themes->front()->themeId()},
                                                    {SM_PUBLIC_KEY, SM_FALSE_VALUE}},
                                              &error);
    ASSERT_NE(kittens, nullptr) << text(error);
    EXPECT_EQ(kittens->title(), "Kittens & Co");
    EXPECT_NE(kittens->albumId(), 0u);
    const std::string target = standin_->requests(before).back()["target"];
    // The title's space and ampersand must be percent-encoded, giving %20 and %26, so the "&"
    // cannot split the query.
    EXPECT_NE(target.find("Title=Kittens%20%26%20Co"), std::string::npos) << target;
    EXPECT_NE(target.find("Public=false"), std::string::npos) << target;

    auto group = VXSmugMugShareGroup::createSharegroupForSession(
        session, "Cat people", Value{{"Description", "For the cat people"}}, &error);
    ASSERT_NE(group, nullptr) << text(error);
    EXPECT_NE(group->sharegroupId(), 0u);
    // The Description option is sent but not kept on the record built from the answer.
    EXPECT_EQ(group->sharegroupDescription(), std::nullopt);
    EXPECT_TRUE(group->addAlbumToSharegroup(*kittens, session, &error)) << text(error);

    auto images = VXSmugMugImage::imagesForSession(session, *kittens, &error);
    ASSERT_TRUE(images) << text(error);
    // A gallery just created holds no images, and the list is empty rather than absent.
    EXPECT_TRUE(images->empty());

    // The new gallery is listed under its new category; the category is made from the answer.
    auto again = VXSmugMugAlbum::albumsForSession(session, &error);
    ASSERT_TRUE(again) << text(error);
    EXPECT_EQ(again->size(), 5u);
    EXPECT_NE(session->categoryForID(pets->categoryId()), nullptr);
    EXPECT_FALSE(error) << text(error);
}

namespace {
// An export record with fixed keywords, used to give the settings-change call some arguments.
class ExportRecord : public VXSmugMugExportImage {
  public:
    std::shared_ptr<VXSmugMugImage> image = std::make_shared<VXSmugMugImage>();
    std::shared_ptr<VXSmugMugImage> smugMugImage() const override { return image; }
    std::optional<std::string> versionName() const override { return "v"; }
    std::optional<std::string> keywordString() const override { return "a, b"; }
    std::optional<std::string> title() const override { return std::nullopt; }
    bool isMovie() const override { return false; }
};
}  // namespace

// What the export window installs: every gallery in its place, or why there is none. A category
// list that fails does not cost the galleries.
TEST_F(ServiceIntegration, GalleryListingHasEveryGalleryInItsPlaceOrTheReason) {
    // fullTitle joins category, subcategory and title with " > " and leaves out the parts a
    // gallery lacks.
    auto listing = GalleryListing::load(loggedInSession());
    ASSERT_TRUE(listing.galleries) << text(listing.error);
    EXPECT_FALSE(listing.error) << text(listing.error);
    std::vector<std::string> places;
    for (const auto& album : *listing.galleries) places.push_back(album->fullTitle());
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::string>{"Family > Summer at the Lake",
                                                "Travel > Asia > Tokyo Nights",
                                                "Travel > Europe > Paris 2024", "Unfiled"}));

    const Value refused = {{"code", 5}, {"message", "Boom"}};
    // With the category list refused, the listing still has all four galleries and reports no
    // error.
    standin_->fault({{"match", "smugmug.categories.get"}, {"stat", refused}});
    listing = GalleryListing::load(loggedInSession());
    ASSERT_TRUE(listing.galleries) << text(listing.error);
    EXPECT_EQ(listing.galleries->size(), 4u);
    EXPECT_FALSE(listing.error) << text(listing.error);

    // The category refusal is still active; now the gallery list is refused too, so there are no
    // galleries, and the error carries the service's message.
    standin_->fault({{"match", "smugmug.albums.get"}, {"stat", refused}});
    listing = GalleryListing::load(loggedInSession());
    EXPECT_FALSE(listing.galleries);
    ASSERT_TRUE(listing.error);
    EXPECT_EQ(listing.error->userInfo.value(KestrinSmugMugErrorMessage, Value()), "Boom");
}

TEST_F(ServiceIntegration, RefusedCallsCarryTheirCodes) {
    auto session = loggedInSession();
    // Each call gets the state it needs: a cached category, a gallery and a share group with id 1,
    // and an image that has an id and a caption.
    session->setCategories({std::make_shared<VXSmugMugCategory>("Travel", 1)});
    auto album = std::make_shared<VXSmugMugAlbum>("A", "k", 1);
    auto group = std::make_shared<VXSmugMugShareGroup>("G", 1);
    ExportRecord record;
    record.image->setImageId(1);
    record.image->setCaption("c");
    using Call = std::function<bool(ErrorOut)>;
    struct Case {
        const char* method;
        Call call;
        int code;
    } cases[] = {
        {"smugmug.albums.get",
         [&](ErrorOut e) { return VXSmugMugAlbum::albumsForSession(session, e).has_value(); }, 50},
        {"smugmug.albums.create",
         [&](ErrorOut e) {
             return VXSmugMugAlbum::createAlbumForSession(session, "t", std::nullopt, e) != nullptr;
         },
         51},
        {"smugmug.categories.get",
         [&](ErrorOut e) {
             return VXSmugMugCategory::categoriesForSession(session, e).has_value();
         },
         40},
        {"smugmug.subcategories.get",
         [&](ErrorOut e) {
             return VXSmugMugCategory::subCategoriesForSession(session, 1, e).has_value();
         },
         41},
        {"smugmug.subcategories.getAll",
         [&](ErrorOut e) {
             return VXSmugMugSubCategory::subCategoriesForSession(session, e).has_value();
         },
         41},
        {"smugmug.categories.create",
         [&](ErrorOut e) {
             return VXSmugMugCategory::createCategoryForSession(session, "n", std::nullopt, e) !=
                    nullptr;
         },
         42},
        {"smugmug.subcategories.create",
         [&](ErrorOut e) {
             return VXSmugMugSubCategory::createSubcategoryForSession(session, "n", 1, std::nullopt,
                                                                      e) != nullptr;
         },
         43},
        {"smugmug.themes.get",
         [&](ErrorOut e) { return VXSmugMugTheme::themesForSession(session, e).has_value(); }, 30},
        {"smugmug.albumtemplates.get",
         [&](ErrorOut e) {
             return VXSmugMugAlbumTemplate::albumTemplatesForSession(session, e).has_value();
         },
         70},
        {"smugmug.sharegroups.get",
         [&](ErrorOut e) {
             return VXSmugMugShareGroup::sharegroupsForSession(session, e).has_value();
         },
         90},
        {"smugmug.sharegroups.create",
         [&](ErrorOut e) {
             return VXSmugMugShareGroup::createSharegroupForSession(session, "n", std::nullopt,
                                                                    e) != nullptr;
         },
         91},
        {"smugmug.sharegroups.albums.add",
         [&](ErrorOut e) { return group->addAlbumToSharegroup(*album, session, e); }, 92},
        {"smugmug.images.get",
         [&](ErrorOut e) {
             return VXSmugMugImage::imagesForSession(session, *album, e).has_value();
         },
         60},
        {"smugmug.images.changeSettings",
         [&](ErrorOut e) { return VXSmugMugImage::updateImage(record, session, e); }, 62},
    };
    // Each case refuses only its own method, and the refusal is cleared afterwards so it cannot
    // reach the next case; the codes match those of the answer-reading test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        standin_->fault({{"match", c.method}, {"stat", {{"code", 5}, {"message", "Boom"}}}});
        std::optional<KError> error;
        EXPECT_FALSE(c.call(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, KestrinErrorDomain);
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->userInfo[KestrinSmugMugErrorMessage], "Boom");
        standin_->clearFaults();
    }
}

// A 500 status whose body is a failed JSON answer is reported at two levels: the parsed response
// and a transport error 99.
TEST_F(ServiceIntegration, HttpFailureStatusOnASynchronousCall) {
    auto session = loggedInSession();
    const std::string body =
        R"({"stat":"fail","method":"smugmug.albums.get","code":5,"message":"Boom"})";
    auto fault = [&] {
        standin_->fault({{"match", "smugmug.albums.get"},
                         {"status", 500},
                         {"contentType", "application/json"},
                         {"body", body}});
    };
    fault();
    VXSmugMugRequestMethodHelper request(session);
    std::optional<KError> error;
    // The call still returns the parsed answer, not ok and with service code 5, while the error
    // holds code 99 and the raw body.
    auto response = request.makeSynchronousRequest("smugmug.albums.get", std::nullopt, &error);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->isOk());
    EXPECT_EQ(response->errorCode(), 5);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, KestrinErrorDomain);
    EXPECT_EQ(error->code, 99);
    EXPECT_EQ(error->userInfo[KestrinSmugMugErrorMessage], body);

    // The galleries listing replaces that error with its own.
    fault();
    error.reset();
    EXPECT_FALSE(VXSmugMugAlbum::albumsForSession(session, &error));
    EXPECT_EQ(error->code, 50);

    // A 500 without JSON: the response is neither ok nor failed, error 99 holds the text.
    standin_->fault({{"match", "smugmug.albums.get"}, {"status", 500}, {"body", "<h1>down</h1>"}});
    error.reset();
    response = request.makeSynchronousRequest("smugmug.albums.get", std::nullopt, &error);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->stat(), 0);
    EXPECT_EQ(error->userInfo[KestrinSmugMugErrorMessage], "<h1>down</h1>");
}

TEST_F(ServiceIntegration, ApiCallsTimeOutAfterTenSeconds) {
    auto session = loggedInSession();
    standin_->fault({{"match", "smugmug.themes.get"}, {"delay", 16}});
    std::optional<KError> error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VXSmugMugTheme::themesForSession(session, &error));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, URLError::kDomain);
    EXPECT_EQ(error->code, URLError::kTimedOut);
    // The range 9 to 15 seconds allows for scheduling slack while ruling out a wait for the full
    // 16-second delay.
    EXPECT_GE(elapsed, std::chrono::seconds(9));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
}

TEST_F(ServiceIntegration, QueryEncodingAndSigning) {
    auto session = loggedInSession();
    const uint64_t before = standin_->lastSequence();
    VXSmugMugRequestMethodHelper request(session);
    std::optional<KError> error;
    auto response = request.makeSynchronousRequest(
        "smugmug.albums.create", Value{{"Title", "a b&=+?"}, {"ThemeID", 0}}, &error);
    ASSERT_TRUE(response && response->isOk())
        << text(error) << (response ? response->description() : "");  // signature checked
    const Value recorded = standin_->requests(before);
    const Value& sent = recorded.back();
    EXPECT_EQ(sent["scheme"], "http");
    EXPECT_EQ(sent["path"], "/services/api/json/1.3.0/");
    const std::string target = sent["target"];
    const std::string query = target.substr(target.find('?') + 1);
    // The method must be the first query parameter.
    EXPECT_EQ(query.rfind("method=smugmug.albums.create&", 0), 0u) << query;
    // Space, &, =, + and ? come out as %20, %26, %3D, %2B and %3F.
    EXPECT_NE(query.find("Title=a%20b%26%3D%2B%3F"), std::string::npos) << query;
    EXPECT_NE(query.find("ThemeID=0"), std::string::npos) << query;
    EXPECT_EQ(query.find("oauth_"), std::string::npos) << query;
    EXPECT_EQ(sent["headers"]["User-Agent"], "KestrinPro/1.7");
    EXPECT_EQ(sent["headers"]["Authorization"].get<std::string>().rfind("OAuth ", 0), 0u);

    // The secure variant sends the same kind of call over https.
    response = request.makeSecureSynchronousRequest("smugmug.albums.get", std::nullopt, &error);
    ASSERT_TRUE(response && response->isOk()) << text(error);
    EXPECT_EQ(standin_->requests(before).back()["scheme"], "https");
}

namespace {

// Records each delegate callback as text, so the test can compare both which events came and how
// many.
struct RecordingDelegate : VXKestrinUploadResponseDelegate {
    std::vector<std::string> events;
    void uploadComplete(const VXSmugmugResponse& r) override {
        events.push_back(r.isOk() ? "complete ok" : "complete not ok");
    }
    void updateFailed(const KError& e) override {
        events.push_back("failed " + std::to_string(e.code));
    }
};

// Sends a body through the connection events, as the upload request does.
struct BodySender : VXSmugMugRequestMethodHelper {
    using VXSmugMugRequestMethodHelper::VXSmugMugRequestMethodHelper;
    // Hands a PUT with a byte body to startConnection, so progress and connection-failure events
    // can be tested without an image upload.
    void put(const std::string& url, std::string body) {
        HttpRequest request(url);
        request.setHTTPMethod("PUT");
        request.setHTTPBody(HttpBody::fromBytes(std::move(body)));
        startConnection(request);
    }
};

}  // namespace

TEST_F(ServiceIntegration, AsynchronousRequestsAndTheirEvents) {
    auto session = loggedInSession();
    // Asynchronous requests only progress while this thread's run loop runs, so each block pumps
    // it with runUntil.
    RunLoop& loop = RunLoop::current();
    {
        RecordingDelegate delegate;
        VXSmugMugRequestMethodHelper request(session, &delegate);
        request.makeRequest("smugmug.themes.get", std::nullopt);
        ASSERT_TRUE(
            loop.runUntil([&] { return request.uploadComplete(); }, std::chrono::seconds(20)));
        EXPECT_EQ(delegate.events, std::vector<std::string>{"complete ok"});
        EXPECT_TRUE(request.response()->isOk());
        EXPECT_FALSE(request.uploadFailed());
    }
    {
        // With an HTTP 500 and a plain body, the delegate hears updateFailed with code 61, yet
        // uploadFailed stays false; in the connection-failure case below it is true.
        standin_->fault({{"match", "smugmug.themes.get"}, {"status", 500}, {"body", "busy"}});
        RecordingDelegate delegate;
        VXSmugMugRequestMethodHelper request(session, &delegate);
        request.makeSecureRequest("smugmug.themes.get", std::nullopt);
        ASSERT_TRUE(
            loop.runUntil([&] { return request.uploadComplete(); }, std::chrono::seconds(20)));
        EXPECT_EQ(delegate.events, std::vector<std::string>{"failed 61"});
        EXPECT_FALSE(request.uploadFailed());
        // The error's description is the response body "busy".
        EXPECT_EQ(request.requestError()->userInfo[kLocalizedDescriptionKey], "busy");
    }
    {
        // Body progress is announced with the totals.
        std::vector<std::pair<int64_t, int64_t>> progress;
        auto observer = NotificationCenter::defaultCenter().addObserver(
            ImageDataSentNotification, [&](const Notification& n) {
                progress.emplace_back(n.userInfo[kImageTotalBytesWritten].get<int64_t>(),
                                      n.userInfo[kImageTotalBytes].get<int64_t>());
            });
        RecordingDelegate delegate;
        BodySender sender(session, &delegate);
        sender.put("http://" + standin_->httpHost() + "/_standin/discard",
                   std::string(3 << 20, 'x'));
        ASSERT_TRUE(
            loop.runUntil([&] { return sender.uploadComplete(); }, std::chrono::seconds(30)));
        ASSERT_FALSE(progress.empty());
        // The last notice reports all 3,145,728 bytes written out of 3,145,728.
        EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{3 << 20, 3 << 20}));
    }
    {
        // A connection failure: the delegate hears of it, and the request is marked failed.
        RecordingDelegate delegate;
        BodySender sender(session, &delegate);
        // Port 1 on the loopback address is used as a place where the connection is expected to
        // fail.
        sender.put("http://127.0.0.1:1/x", "body");
        ASSERT_TRUE(
            loop.runUntil([&] { return sender.uploadComplete(); }, std::chrono::seconds(20)));
        ASSERT_EQ(delegate.events.size(), 1u);
        EXPECT_EQ(delegate.events[0].rfind("failed ", 0), 0u);
        EXPECT_TRUE(sender.uploadFailed());
        // Nothing was received, since the connection failed.
        EXPECT_FALSE(sender.receivedData());
    }
}

TEST_F(ServiceIntegration, IdentifiersAboveThirtyTwoBitsStayWhole) {
    auto session = loggedInSession();
    std::optional<KError> error;
    // The order is subcategories, categories, galleries, because each reader links to records
    // already cached.
    auto subCategories = VXSmugMugSubCategory::subCategoriesForSession(session, &error);
    ASSERT_TRUE(subCategories) << text(error);
    session->setSubCategories(*subCategories);
    auto categories = VXSmugMugCategory::categoriesForSession(session, &error);
    ASSERT_TRUE(categories) << text(error);
    session->setCategories(*categories);
    auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
    ASSERT_TRUE(albums) << text(error);
    session->setAlbums(*albums);

    // Galleries 1 and 4294967297 are two galleries, and 3000000001 is itself.
    const std::pair<uint64_t, const char*> galleries[] = {{4294967297u, "Paris 2024"},
                                                          {1u, "Tokyo Nights"},
                                                          {3000000001u, "Summer at the Lake"},
                                                          {9007199254740993u, "Unfiled"}};
    for (const auto& [id, title] : galleries) {
        auto album = session->albumForID(id);
        ASSERT_NE(album, nullptr) << id;
        EXPECT_EQ(album->title(), title);
    }
    // Tokyo's subcategory 2147483659 is above 2^31 − 1, the largest signed 32-bit value.
    EXPECT_EQ(session->albumForID(1)->subCategory()->subCategoryId(), 2147483659u);
    EXPECT_EQ(session->albumForID(4294967297u)->category()->categoryId(), 4294967301u);
    EXPECT_EQ(session->albumForID(4294967297u)->subCategory()->name(), "Europe");
    EXPECT_EQ(session->categoryForID(5)->name(), "Family");
    EXPECT_EQ(session->categoryForID(3000000006u)->name(), "Other");

    auto themes = VXSmugMugTheme::themesForSession(session, &error);
    ASSERT_TRUE(themes) << text(error);
    EXPECT_EQ(themes->front()->themeId(), 2147483649u);
    auto templates = VXSmugMugAlbumTemplate::albumTemplatesForSession(session, &error);
    ASSERT_TRUE(templates) << text(error);
    EXPECT_EQ(templates->front()->templateId(), 4294967303u);
    auto groups = VXSmugMugShareGroup::sharegroupsForSession(session, &error);
    ASSERT_TRUE(groups) << text(error);
    bool friends = false;
    // Friends is looked for anywhere in the list because the "None" entry comes first.
    for (const auto& group : *groups) friends |= group->sharegroupId() == 4294967302u;
    EXPECT_TRUE(friends);

    // What is created from now on is numbered above 2^32 too, and sent back whole.
    auto category =
        VXSmugMugCategory::createCategoryForSession(session, "Wide", std::nullopt, &error);
    ASSERT_NE(category, nullptr) << text(error);
    // The seed's NextIDs start categories at 8589934593, so any new category id is at least that.
    EXPECT_GE(category->categoryId(), 8589934593u);
    auto album = VXSmugMugAlbum::createAlbumForSession(
        session, "Wide gallery", Value{{SM_CATEGORY_ID_KEY, category->categoryId()}}, &error);
    ASSERT_NE(album, nullptr) << text(error);
    EXPECT_GT(album->albumId(), 4294967296u);
    auto listed = VXSmugMugAlbum::albumsForSession(session, &error);
    ASSERT_TRUE(listed) << text(error);
    session->setAlbums(*listed);
    // The gallery is found by its id after listing again, and its category id matches, so the wide
    // id survived being sent as an argument and read back.
    auto found = session->albumForID(album->albumId());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->categoryId(), category->categoryId());
}

TEST_F(ServiceIntegration, AnOutageKeepsTheLogin) {
    auto preferences = VXKestrinPreferences::sharedDefaults();
    preferences->setObject(Value("Kestrin Tester"), prefs::kUserName);
    auto session = loggedInSession();
    auto token = session->accessToken();
    // Four outages: a 503 page, an HTML page with status 200, JSON cut off before its closing
    // brace, and a service refusal.
    const Value outages[] = {
        {{"status", 503}, {"contentType", "text/html"}, {"body", "<html>Down for a bit</html>"}},
        {{"status", 200}, {"contentType", "text/html"}, {"body", "<html>Captive portal</html>"}},
        {{"status", 200}, {"contentType", "application/json"}, {"body", R"({"stat":"ok")"}},
        {{"stat", {{"code", 5}, {"message", "system error"}}}},
    };
    // Each outage is copied so that the match key can be added to it.
    for (Value fault : outages) {
        // Cleared first so that only the current outage answers the check.
        standin_->clearFaults();
        fault["match"] = SM_CHECK_AUTH;
        standin_->fault(fault);
        std::optional<KError> error;
        EXPECT_FALSE(session->checkAccess(&error)) << fault;
        ASSERT_TRUE(error) << fault;
        // Either a Kestrin access-check error whose message says the service could not be reached,
        // or an error from the URL layer is accepted.
        if (error->domain == KestrinErrorDomain) {
            EXPECT_EQ(error->code, KestrinErrorCheckAccess) << fault;
            const std::string message = error->userInfo[KestrinSmugMugErrorMessage];
            EXPECT_NE(message.find("could not be reached"), std::string::npos) << message;
        } else {
            EXPECT_EQ(error->domain, URLError::kDomain) << fault;
        }
        // No outage may log the user out: the token, the session's user name and the stored user
        // name all stay.
        EXPECT_EQ(session->accessToken(), token) << fault;
        EXPECT_EQ(session->userName(), "Kestrin Tester") << fault;
        EXPECT_EQ(preferences->stringForKey(prefs::kUserName), "Kestrin Tester") << fault;
    }
    standin_->clearFaults();
    // With the answers back to normal, a new session can still connect from what was stored.
    EXPECT_TRUE(VXSmugmugSession::create()->canConnect());
}
