// The gallery and account menus: their order, separators and account list as the menu builder
// fills them, and the current gallery as the export controller shows it.

#include "PluginTestSupport.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugSubCategory.h"
#include "plugin/MenuBuilder.h"
#include "plugin/SettingsViewOutlets.h"
#include "plugin/VXKestrinBase.h"
#include "plugin/VXPopUpButton.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinAccountPreferences.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <map>

namespace kestrin {
namespace {

using test::PluginTestEnvironment;

// One gallery to build: the title and, where not null, the names of its category and subcategory.
struct GalleryCase {
    const char* title;
    const char* category;     // nullptr: none
    const char* subCategory;  // nullptr: none
};

// Galleries made from cases, and menus read back as text.
class GalleryMenuFixture : public ::testing::Test {
  protected:
    GalleryMenuFixture() : env_("menus") {}

    // Each album, new category and subcategory takes the next id from nextId_. Starting at 100,
    // {"Lake", "Family", "2010"} gives album 100 with key "key100", category 101 and subcategory
    // 102, so the next album gets 103.
    std::shared_ptr<VXSmugMugAlbum> gallery(const GalleryCase& c) {
        auto album = std::make_shared<VXSmugMugAlbum>(std::string(c.title),
                                                      "key" + std::to_string(nextId_), nextId_);
        ++nextId_;
        if (c.category) {
            // operator[] inserts an empty pointer the first time a name is seen. The category is
            // made only then, so every gallery naming "Family" shares one category object within a
            // test.
            auto& category = categories_[c.category];
            if (!category) category = std::make_shared<VXSmugMugCategory>(c.category, nextId_++);
            album->setCategory(category);
        }
        if (c.subCategory) {
            // Subcategories are not shared: each gallery gets its own object, even when two
            // galleries use the same subcategory name.
            auto sub = std::make_shared<VXSmugMugSubCategory>();
            sub->setName(c.subCategory);
            sub->setSubCategoryId(nextId_++);
            album->setSubCategory(sub);
        }
        return album;
    }

    AlbumList galleries(std::initializer_list<GalleryCase> cases) {
        AlbumList albums;
        for (const auto& c : cases) albums.push_back(gallery(c));
        return albums;
    }

    // "Title", "-" for a separator, "Name>" for a submenu followed by its items in brackets.
    static std::string outline(QMenu* menu) {
        std::string text;
        for (QAction* item : menu->actions()) {
            // A space goes only between items, so an empty menu gives "" and a one-item menu gives
            // just that title.
            if (!text.empty()) text += " ";
            if (item->isSeparator()) {
                text += "-";
            } else if (item->menu()) {
                text += item->text().toStdString() + "[" + outline(item->menu()) + "]";
            } else {
                text += item->text().toStdString();
            }
        }
        return text;
    }

    // This is a depth-first search that returns the first leaf item whose text matches, or nullptr
    // if none does. Submenu titles are never matched, so a category and a gallery with the same
    // name cannot be confused.
    QAction* find(QMenu* menu, const std::string& title) {
        for (QAction* item : menu->actions()) {
            if (item->menu()) {
                if (QAction* found = find(item->menu(), title)) return found;
            } else if (item->text().toStdString() == title) {
                return item;
            }
        }
        return nullptr;
    }

    // Members are built in declaration order. env_ comes first, so the test application it starts
    // exists before window_ is built, and window_ is destroyed before env_ tears that environment
    // down.
    PluginTestEnvironment env_;
    QWidget window_;
    std::map<std::string, std::shared_ptr<VXSmugMugCategory>> categories_;
    // One counter serves albums, categories and subcategories, so no two objects in a test share
    // an id.
    uint64_t nextId_ = 100;
};

// The builder alone: a menu or pop-up button and plain data.
class MenuBuilderTest : public GalleryMenuFixture {
  protected:
    // Each call builds a fresh session, so galleries from an earlier load do not carry over. The
    // hierarchy form is asked for explicitly, whatever the preferences say.
    void load(std::initializer_list<GalleryCase> cases) {
        auto session = VXSmugmugSession::create();
        session->setAlbums(galleries(cases));
        MenuBuilder::fillGalleryPopUp(&picker_, MenuBuilder::GalleryForm::Hierarchy,
                                      *session->albumGroups(), session->albums().get(), nullptr);
    }
    using GalleryMenuFixture::outline;
    std::string outline() { return outline(picker_.popUpMenu()); }

    // The button is parented to window_, which the base class has already built.
    VXPopUpButton picker_{&window_};
};

// The export controller choosing among the galleries of its menu.
class GalleryMenuTest : public GalleryMenuFixture {
  protected:
    // The controller is initialised before the picker is put into its outlets. The picker is
    // parented to window_.
    GalleryMenuTest() {
        controller_.init();
        controller_.outlets().albumPicker = new VXPopUpButton(&window_);
    }

    // The callback sends each triggered item to albumChanged, so triggering a menu item in a test
    // makes that gallery the current one, as a user's choice would.
    void load(std::initializer_list<GalleryCase> cases) {
        controller_.session()->setAlbums(galleries(cases));
        controller_.buildPopup(controller_.outlets().albumPicker.data(),
                               *controller_.session()->albumGroups(),
                               [this](QAction* item) { controller_.albumChanged(item); });
    }
    VXPopUpButton* picker() { return controller_.outlets().albumPicker.data(); }
    using GalleryMenuFixture::outline;
    std::string outline() { return outline(picker()->popUpMenu()); }

    VXKestrinBase controller_;
};

// Categories sort without regard to case, so Alpha comes before beta. Galleries sort with case, so
// "B" comes before "b" and "Alpha" before "beta". The "Select Gallery" placeholder always comes
// first.
TEST_F(MenuBuilderTest, HierarchySortsCategoriesWithoutCaseAndGalleriesWithCase) {
    load({{"beta", "beta", nullptr},
          {"Alpha", "beta", nullptr},
          {"b", "Alpha", nullptr},
          {"B", "Alpha", nullptr}});
    EXPECT_EQ(outline(), "Select Gallery Alpha[B b] beta[Alpha beta]");
}

// Only Mixed has both direct galleries and subcategories, so only it gets a separator. Its direct
// gallery Home comes before the separator, followed by the subcategories in order, 2009 then 2010.
TEST_F(MenuBuilderTest, SeparatorOnlyBetweenDirectGalleriesAndSubcategories) {
    load({{"Lake", "Direct", nullptr},
          {"Home", "Mixed", nullptr},
          {"Party", "Mixed", "2010"},
          {"Cake", "Mixed", "2009"},
          {"Rome", "Nested", "Italy"}});
    EXPECT_EQ(
        outline(),
        "Select Gallery Direct[Lake] Mixed[Home - 2009[Cake] 2010[Party]] Nested[Italy[Rome]]");
}

// With no galleries at all, the menu holds only the placeholder, and the button shows it.
TEST_F(MenuBuilderTest, NoCategoriesLeavesOnlyThePlaceholder) {
    load({});
    EXPECT_EQ(outline(), "Select Gallery");
    EXPECT_EQ(picker_.text().toStdString(), "Select Gallery");
}

// The full title joins category, subcategory (when there is one) and gallery title with " > ".
TEST_F(GalleryMenuTest, ChoosingAGalleryShowsItsFullTitleAndRemembersIt) {
    load({{"Wedding", "Family", "2010"}, {"Lake", "Family", nullptr}});
    struct Case {
        const char* title;
        const char* expected;
    };
    for (const Case c :
         {Case{"Wedding", "Family > 2010 > Wedding"}, Case{"Lake", "Family > Lake"}}) {
        QAction* item = find(picker()->popUpMenu(), c.title);
        ASSERT_NE(item, nullptr) << c.title;
        item->trigger();
        ASSERT_TRUE(controller_.album());
        EXPECT_EQ(controller_.album()->title(), c.title);
        EXPECT_EQ(picker()->itemAtIndex(0)->text().toStdString(), c.expected);
        EXPECT_EQ(picker()->text().toStdString(), c.expected);
        EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->lastGalleryID(),
                  controller_.album()->albumId());
        EXPECT_EQ(item->property(MenuBuilder::kTagProperty).toULongLong(),
                  controller_.album()->albumId());
    }
    // The button itself as sender changes nothing.
    auto before = controller_.album();
    // The sender here is not a menu item of a gallery, so albumChanged must leave the current
    // album as it is.
    controller_.albumChanged(picker());
    EXPECT_EQ(controller_.album(), before);
    // No gallery clears the current one and leaves the menu as it is.
    controller_.setCurrentAlbum(nullptr);
    EXPECT_FALSE(controller_.album());
    EXPECT_EQ(picker()->itemAtIndex(0)->text().toStdString(), "Family > Lake");
}

// The list form is flat: subcategories are ignored and galleries sort with case, giving "B b
// beta". The button shows the full path while the checked item keeps its plain title.
TEST_F(GalleryMenuTest, ListFormHasNoPlaceholderAndMarksTheCurrentGallery) {
    VXKestrinPreferences::sharedDefaults()->setShowGalleriesAsList(true);
    load({{"beta", "Zoo", nullptr}, {"B", "Alpha", "Sub"}, {"b", "Alpha", nullptr}});
    EXPECT_EQ(outline(), "B b beta");
    find(picker()->popUpMenu(), "beta")->trigger();
    EXPECT_EQ(picker()->text().toStdString(), "Zoo > beta");
    EXPECT_TRUE(picker()->selectedItem()->isChecked());
    EXPECT_EQ(picker()->selectedItem()->text().toStdString(), "beta");
    // The other galleries keep their own titles.
    EXPECT_EQ(outline(), "B b beta");
}

// The preference is unchanged, so the rebuild uses the hierarchy form again. The test checks that
// the current gallery survives the rebuild.
TEST_F(GalleryMenuTest, FormatChangeRebuildsAndKeepsTheCurrentGallery) {
    load({{"Lake", "Family", nullptr}});
    find(picker()->popUpMenu(), "Lake")->trigger();
    controller_.galleryMenuFormatChanged(Notification{});
    EXPECT_EQ(outline(), "Select Gallery Family[Lake]");
    ASSERT_TRUE(controller_.album());
    EXPECT_EQ(controller_.album()->title(), "Lake");
}

// The album is added to the session before the notification is posted. The first item then shows
// the new current gallery's full title, and Attic sorts ahead of Lake inside Family.
TEST_F(GalleryMenuTest, NewGalleryIsAddedAndMadeCurrent) {
    load({{"Lake", "Family", nullptr}});
    auto created = gallery({"Attic", "Family", nullptr});
    controller_.session()->addAlbum(created);
    controller_.albumCreated(Notification{"AlbumAddedNotification", created});
    EXPECT_EQ(outline(), "Family > Attic Family[Attic Lake]");
    EXPECT_EQ(controller_.album(), created);
}

TEST_F(MenuBuilderTest, AccountMenuListsAccountsAndSelectsTheCurrentOne) {
    auto preferences = VXKestrinPreferences::sharedDefaults();
    std::vector<std::string> chosen;
    int managed = 0;
    VXPopUpButton accounts(&window_);
    auto build = [&] {
        MenuBuilder::fillAccountPopUp(
            &accounts, preferences->accountNames(), preferences->stringForKey(prefs::kUserName),
            &window_, [&](QAction* item) { chosen.push_back(item->text().toStdString()); },
            [&] { ++managed; }, true);
    };
    // No account list yet: the older single account is taken over.
    preferences->setObject(Value("Ann"), prefs::kUserName);
    preferences->setObject(Value("key-ann"), prefs::kConnectionKey);
    build();
    EXPECT_EQ(outline(accounts.popUpMenu()), "Ann - Manage Accounts..");
    EXPECT_TRUE(accounts.isEnabled());
    EXPECT_EQ(accounts.text().toStdString(), "Ann");

    // setAccountDetails adds Bob to the account list. Setting kUserName to Bob then makes Bob the
    // selected, checked item.
    VXKestrinAccountPreferences bob;
    bob.setConnectionKey("key-bob");
    preferences->setAccountDetails(bob, "Bob");
    preferences->setObject(Value("Bob"), prefs::kUserName);
    build();
    EXPECT_EQ(outline(accounts.popUpMenu()), "Ann Bob - Manage Accounts..");
    EXPECT_EQ(accounts.text().toStdString(), "Bob");
    EXPECT_TRUE(accounts.selectedItem()->isChecked());
    // Triggering Ann should call only the choice callback with "Ann", and the manager item should
    // call only its own callback. Bob is never triggered, so chosen ends up holding just "Ann".
    find(accounts.popUpMenu(), "Ann")->trigger();
    find(accounts.popUpMenu(), "Manage Accounts..")->trigger();
    EXPECT_EQ(chosen, std::vector<std::string>{"Ann"});
    EXPECT_EQ(managed, 1);

    // Every account removed: only the separator and the manager item, and the menu is disabled.
    preferences->removeDetailsForAccount("Ann");
    preferences->removeDetailsForAccount("Bob");
    build();
    EXPECT_EQ(outline(accounts.popUpMenu()), "- Manage Accounts..");
    EXPECT_FALSE(accounts.isEnabled());
}

}  // namespace
}  // namespace kestrin
