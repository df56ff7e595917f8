// The gallery and account menus of the export controller: order, separators, full titles, the
// current gallery and the account list.

#include "PluginTestSupport.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugSubCategory.h"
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

struct GalleryCase {
    const char* title;
    const char* category;     // nullptr: none
    const char* subCategory;  // nullptr: none
};

class GalleryMenuTest : public ::testing::Test {
  protected:
    GalleryMenuTest() : env_("menus") {
        controller_.init();
        controller_.albumPicker = new VXPopUpButton(&window_);
        controller_.accountPicker = new VXPopUpButton(&window_);
    }

    std::shared_ptr<VXSmugMugAlbum> gallery(const GalleryCase& c) {
        auto album = std::make_shared<VXSmugMugAlbum>(std::string(c.title),
                                                      "key" + std::to_string(nextId_), nextId_);
        ++nextId_;
        if (c.category) {
            auto& category = categories_[c.category];
            if (!category) category = std::make_shared<VXSmugMugCategory>(c.category, nextId_++);
            album->setCategory(category);
        }
        if (c.subCategory) {
            auto sub = std::make_shared<VXSmugMugSubCategory>();
            sub->setName(c.subCategory);
            sub->setSubCategoryId(nextId_++);
            album->setSubCategory(sub);
        }
        return album;
    }

    void load(std::initializer_list<GalleryCase> cases) {
        AlbumList albums;
        for (const auto& c : cases) albums.push_back(gallery(c));
        controller_.session()->setAlbums(albums);
        controller_.buildPopup(controller_.albumPicker.data(),
                               *controller_.session()->albumGroups(),
                               [this](QAction* item) { controller_.albumChanged(item); });
    }

    // "Title", "-" for a separator, "Name>" for a submenu followed by its items in brackets.
    static std::string outline(QMenu* menu) {
        std::string text;
        for (QAction* item : menu->actions()) {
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
    std::string outline() { return outline(controller_.albumPicker->popUpMenu()); }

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

    PluginTestEnvironment env_;
    QWidget window_;
    VXKestrinBase controller_;
    std::map<std::string, std::shared_ptr<VXSmugMugCategory>> categories_;
    uint64_t nextId_ = 100;
};

TEST_F(GalleryMenuTest, HierarchySortsCategoriesWithoutCaseAndGalleriesWithCase) {
    load({{"beta", "beta", nullptr},
          {"Alpha", "beta", nullptr},
          {"b", "Alpha", nullptr},
          {"B", "Alpha", nullptr}});
    EXPECT_EQ(outline(), "Select Gallery Alpha[B b] beta[Alpha beta]");
}

TEST_F(GalleryMenuTest, SeparatorOnlyBetweenDirectGalleriesAndSubcategories) {
    load({{"Lake", "Direct", nullptr},
          {"Home", "Mixed", nullptr},
          {"Party", "Mixed", "2010"},
          {"Cake", "Mixed", "2009"},
          {"Rome", "Nested", "Italy"}});
    EXPECT_EQ(
        outline(),
        "Select Gallery Direct[Lake] Mixed[Home - 2009[Cake] 2010[Party]] Nested[Italy[Rome]]");
}

TEST_F(GalleryMenuTest, NoCategoriesLeavesOnlyThePlaceholder) {
    load({});
    EXPECT_EQ(outline(), "Select Gallery");
    EXPECT_EQ(controller_.albumPicker->text().toStdString(), "Select Gallery");
}

TEST_F(GalleryMenuTest, ChoosingAGalleryShowsItsFullTitleAndRemembersIt) {
    load({{"Wedding", "Family", "2010"}, {"Lake", "Family", nullptr}});
    struct Case {
        const char* title;
        const char* expected;
    };
    for (const Case c :
         {Case{"Wedding", "Family > 2010 > Wedding"}, Case{"Lake", "Family > Lake"}}) {
        QAction* item = find(controller_.albumPicker->popUpMenu(), c.title);
        ASSERT_NE(item, nullptr) << c.title;
        item->trigger();
        ASSERT_TRUE(controller_.album());
        EXPECT_EQ(controller_.album()->title(), c.title);
        EXPECT_EQ(controller_.albumPicker->itemAtIndex(0)->text().toStdString(), c.expected);
        EXPECT_EQ(controller_.albumPicker->text().toStdString(), c.expected);
        EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->lastGalleryID(),
                  controller_.album()->albumId());
        EXPECT_EQ(item->property(VXKestrinBase::kTagProperty).toULongLong(),
                  controller_.album()->albumId());
    }
    // The button itself as sender changes nothing.
    auto before = controller_.album();
    controller_.albumChanged(controller_.albumPicker.data());
    EXPECT_EQ(controller_.album(), before);
    // No gallery clears the current one and leaves the menu as it is.
    controller_.setCurrentAlbum(nullptr);
    EXPECT_FALSE(controller_.album());
    EXPECT_EQ(controller_.albumPicker->itemAtIndex(0)->text().toStdString(), "Family > Lake");
}

TEST_F(GalleryMenuTest, FullTitleWithoutCategoryIsTheTitle) {
    EXPECT_EQ(VXKestrinBase::fullTitle(*gallery({"Loose", nullptr, nullptr})), "Loose");
}

TEST_F(GalleryMenuTest, ListFormHasNoPlaceholderAndMarksTheCurrentGallery) {
    VXKestrinPreferences::sharedDefaults()->setShowGalleriesAsList(true);
    load({{"beta", "Zoo", nullptr}, {"B", "Alpha", "Sub"}, {"b", "Alpha", nullptr}});
    EXPECT_EQ(outline(), "B b beta");
    find(controller_.albumPicker->popUpMenu(), "beta")->trigger();
    EXPECT_EQ(controller_.albumPicker->text().toStdString(), "Zoo > beta");
    EXPECT_TRUE(controller_.albumPicker->selectedItem()->isChecked());
    EXPECT_EQ(controller_.albumPicker->selectedItem()->text().toStdString(), "beta");
    // The other galleries keep their own titles.
    EXPECT_EQ(outline(), "B b beta");
}

TEST_F(GalleryMenuTest, FormatChangeRebuildsAndKeepsTheCurrentGallery) {
    load({{"Lake", "Family", nullptr}});
    find(controller_.albumPicker->popUpMenu(), "Lake")->trigger();
    controller_.galleryMenuFormatChanged(Notification{});
    EXPECT_EQ(outline(), "Select Gallery Family[Lake]");
    ASSERT_TRUE(controller_.album());
    EXPECT_EQ(controller_.album()->title(), "Lake");
}

TEST_F(GalleryMenuTest, NewGalleryIsAddedAndMadeCurrent) {
    load({{"Lake", "Family", nullptr}});
    auto created = gallery({"Attic", "Family", nullptr});
    controller_.session()->addAlbum(created);
    controller_.albumCreated(Notification{"AlbumAddedNotification", created});
    EXPECT_EQ(outline(), "Family > Attic Family[Attic Lake]");
    EXPECT_EQ(controller_.album(), created);
}

TEST_F(GalleryMenuTest, AccountMenuListsAccountsAndSelectsTheCurrentOne) {
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // No account list yet: the older single account is taken over.
    preferences->setObject(Value("Ann"), prefs::kUserName);
    preferences->setObject(Value("key-ann"), prefs::kConnectionKey);
    controller_.buildAccountPopup();
    EXPECT_EQ(outline(controller_.accountPicker->popUpMenu()), "Ann - Manage Accounts..");
    EXPECT_TRUE(controller_.accountPicker->isEnabled());
    EXPECT_EQ(controller_.accountPicker->text().toStdString(), "Ann");

    VXKestrinAccountPreferences bob;
    bob.setConnectionKey("key-bob");
    preferences->setAccountDetails(bob, "Bob");
    preferences->setObject(Value("Bob"), prefs::kUserName);
    controller_.accountsChanged();
    EXPECT_EQ(outline(controller_.accountPicker->popUpMenu()), "Ann Bob - Manage Accounts..");
    EXPECT_EQ(controller_.accountPicker->text().toStdString(), "Bob");
    EXPECT_TRUE(controller_.accountPicker->selectedItem()->isChecked());

    // Every account removed: only the separator and the manager item, and the menu is disabled.
    preferences->removeDetailsForAccount("Ann");
    preferences->removeDetailsForAccount("Bob");
    controller_.buildAccountPopup();
    EXPECT_EQ(outline(controller_.accountPicker->popUpMenu()), "- Manage Accounts..");
    EXPECT_FALSE(controller_.accountPicker->isEnabled());
}

}  // namespace
}  // namespace kestrin
