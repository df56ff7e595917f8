/*
 * Checks the SmugMug session model through its public setters and look-ups. It covers how
 * galleries are grouped by category and subcategory, first-match look-ups, the sort order of the
 * cached lists, the connect and login states with the logout notification, and building a session
 * from the shared preferences. Each test makes its own session with newSession or
 * VXSmugmugSession::create. The preferences test first builds a PreferencesFolder, which points
 * the configuration folder at a private temporary directory and resets the shared preferences
 * before sharedDefaults is read.
 */
#include "api/VXSmugmugSession.h"
#include "platform/NotificationCenter.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Builds an album with the given id and title. Category and subcategory default to null, which
// leaves the album in no group.
std::shared_ptr<VXSmugMugAlbum> gallery(uint64_t id, const std::string& title,
                                        std::shared_ptr<VXSmugMugCategory> category = nullptr,
                                        std::shared_ptr<VXSmugMugSubCategory> sub = nullptr) {
    auto album = std::make_shared<VXSmugMugAlbum>(title, "k", id);
    album->setCategory(std::move(category));
    album->setSubCategory(std::move(sub));
    return album;
}

std::shared_ptr<VXSmugmugSession> newSession() {
    return std::make_shared<VXSmugmugSession>("Ann", "key", 1);
}

}  // namespace

// A gallery with a category but no subcategory goes under GALLERY_LIST in its category's group,
// and one with a subcategory goes under that subcategory's name. A gallery with neither is listed
// but grouped nowhere. Here G1 and G4 go to Travel/GALLERY_LIST, G2 to Travel/Europe and G3 to no
// group, which gives one group with two entries.
TEST(VXSmugmugSession, GroupsGalleriesByCategoryAndSubCategory) {
    auto session = newSession();
    auto travel = std::make_shared<VXSmugMugCategory>("Travel", 1);
    // The subcategory is read from a dictionary whose Category entry carries id 1, the same
    // identifier as travel.
    auto europe = std::make_shared<VXSmugMugSubCategory>(
        Value{{"id", 2}, {"Name", "Europe"}, {"Category", {{"id", 1}}}});
    auto g1 = gallery(10, "G1", travel);
    auto g2 = gallery(11, "G2", travel, europe);
    auto g3 = gallery(12, "G3");
    auto g4 = gallery(13, "G4", travel);
    session->setAlbums(AlbumList{g1, g2, g3, g4});

    auto groups = session->albumGroups();
    ASSERT_EQ(groups->size(), 1u);
    const auto& group = groups->at("Travel");
    ASSERT_EQ(group.size(), 2u);
    // Within GALLERY_LIST the albums keep the order given to setAlbums, so g1 comes before g4.
    EXPECT_EQ(group.at(GALLERY_LIST), (AlbumList{g1, g4}));
    EXPECT_EQ(group.at("Europe"), AlbumList{g2});
    EXPECT_EQ(session->albums()->size(), 4u);  // G3 is listed, just in no group

    // The very same list is not regrouped; adding a gallery always is.
    auto held = session->albums();
    // Groups are emptied, then the session is handed back the list pointer it already holds; the
    // groups stay empty, so setAlbums did not regroup.
    session->setAlbumGroups({});
    session->setAlbums(held);
    EXPECT_TRUE(session->albumGroups()->empty());
    // addAlbum regroups: G5 joins Travel's GALLERY_LIST, which raises its size from two to three.
    session->addAlbum(gallery(14, "G5", travel));
    EXPECT_EQ(session->albumGroups()->at("Travel").at(GALLERY_LIST).size(), 3u);
    EXPECT_EQ(session->albums()->size(), 5u);
    EXPECT_EQ(held->size(), 4u);  // snapshots are never changed in place
}

// Name look-ups are exact and case-sensitive, and they return the first album in list order.
// Unknown names and ids give nullptr.
TEST(VXSmugmugSession, LookUpsReturnTheFirstMatch) {
    auto session = newSession();
    auto first = gallery(1, "Summer");
    session->setAlbums(AlbumList{first, gallery(2, "Summer"), gallery(3, "summer")});
    // Two albums are titled "Summer", and the first one set is the one returned.
    EXPECT_EQ(session->albumForName("Summer"), first);
    EXPECT_EQ(session->albumForName("summer")->albumId(), 3u);
    // "SUMMER" matches neither "Summer" nor "summer".
    EXPECT_EQ(session->albumForName("SUMMER"), nullptr);
    EXPECT_EQ(session->albumForID(2)->albumId(), 2u);
    EXPECT_EQ(session->albumForID(9), nullptr);

    auto b = std::make_shared<VXSmugMugCategory>("b", 1);
    auto a = std::make_shared<VXSmugMugCategory>("a", 1);
    auto upper = std::make_shared<VXSmugMugCategory>("C", 3);
    session->setCategories({b, a});
    session->addCategory(upper);
    std::vector<std::string> names;
    for (const auto& c : *session->categories()) names.push_back(c->name());
    // Categories are kept sorted by name, whatever order they were set or added in; upper-case "C"
    // sorts ahead of "a" and "b".
    EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b"}));
    // Two categories share identifier 1: the first in (sorted) list order answers.
    EXPECT_EQ(session->categoryForID(1), a);
    EXPECT_EQ(session->categoryForID(3), upper);
    EXPECT_EQ(session->categoryForID(4), nullptr);

    auto s = std::make_shared<VXSmugMugSubCategory>(Value{{"id", 5}, {"Name", "s"}});
    session->setSubCategories({s});
    EXPECT_EQ(session->subCategoryForID(5), s);
    // Identifier 0 does not match s, whose id is 5.
    EXPECT_EQ(session->subCategoryForID(0), nullptr);

    auto none = std::make_shared<VXSmugMugShareGroup>("None", 0);
    auto friends = std::make_shared<VXSmugMugShareGroup>("Friends", 8);
    session->setSharegroups({none});
    session->addSharegroup(friends);
    // Share groups are sorted by name as well: "Friends" ends up ahead of "None", although "None"
    // was set first.
    EXPECT_EQ(*session->sharegroups(), (ShareGroupList{friends, none}));
    EXPECT_EQ(session->sharegroupForID(8), friends);

    auto t = std::make_shared<VXSmugMugAlbumTemplate>(Value{{"id", 4}, {"Name", "z"}});
    auto t2 = std::make_shared<VXSmugMugAlbumTemplate>(Value{{"id", 5}, {"Name", "a"}});
    session->setAlbumTemplates({t, t2});
    EXPECT_EQ(session->albumTemplates()->front(), t);  // order received
    // Template look-up finds t2 by id 5, although subcategory s also has id 5, because each list
    // is searched on its own.
    EXPECT_EQ(session->templateForID(5), t2);
}

// A session with neither user name nor key cannot connect. One with both can connect, and it
// counts as logged in only once account details are set.
TEST(VXSmugmugSession, StatesAndTheLogoutEvent) {
    VXSmugmugSession nobody(std::nullopt, std::nullopt, 1);
    EXPECT_FALSE(nobody.canConnect());
    EXPECT_FALSE(nobody.isLoggedIn());

    auto session = newSession();
    EXPECT_TRUE(session->canConnect());
    session->setAccountDetails(std::make_shared<VXSmugMugAccount>(Value{{"Name", "Ann"}}));
    EXPECT_TRUE(session->isLoggedIn());

    int logouts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        LogoutNotification, [&](const Notification&) { ++logouts; });
    // disconnect returns true and posts the logout notification exactly once. It clears the login
    // and keeps the name and key.
    EXPECT_TRUE(session->disconnect());
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_TRUE(session->canConnect());  // stored credentials stay
}

namespace {
// A private configuration folder and fresh shared preferences for one test.
class PreferencesFolder {
  public:
    // mkdtemp creates a unique directory by rewriting XXXXXX in pattern's own buffer, which is why
    // data() is passed. XDG_CONFIG_HOME then points there, and cleanup lets the shared preferences
    // start fresh under the new folder.
    PreferencesFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrin-session-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        VXKestrinPreferences::cleanup();
    }
    // Shared preferences are reset before the folder is deleted, so no later test starts with
    // preferences tied to a removed directory.
    ~PreferencesFolder() {
        VXKestrinPreferences::cleanup();
        std::filesystem::remove_all(root_);
    }

  private:
    std::filesystem::path root_;
};
}  // namespace

// An empty user name counts as none. The session then has neither name nor key, even though a
// connection key is stored, and it cannot connect. With a name set, the stored key comes through.
// numAccounts is 1 when no account details are stored and 2 once two accounts are stored.
TEST(VXSmugmugSession, CreatedFromThePreferences) {
    PreferencesFolder folder;
    auto prefs = VXKestrinPreferences::sharedDefaults();

    prefs->setObject(Value(""), prefs::kUserName);
    prefs->setConnectionKey("tok");
    auto nobody = VXSmugmugSession::create();
    EXPECT_EQ(nobody->userName(), std::nullopt);
    EXPECT_EQ(nobody->key(), std::nullopt);
    EXPECT_FALSE(nobody->canConnect());
    EXPECT_EQ(nobody->numAccounts(), 1u);

    prefs->setObject(Value("Ann Lee"), prefs::kUserName);
    auto ann = VXSmugmugSession::create();
    EXPECT_EQ(ann->userName(), "Ann Lee");
    EXPECT_EQ(ann->key(), "tok");
    EXPECT_TRUE(ann->canConnect());

    prefs->setAllAccountDetails(Value{{"Ann Lee", Value::object()}, {"Bob", Value::object()}});
    EXPECT_EQ(VXSmugmugSession::create()->numAccounts(), 2u);
}
