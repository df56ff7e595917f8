// The preferences sheet opened from the plug-in's settings view, logged in to kestrin-standin:
// its events reach the export records, the image view and the gallery menu; the keyword lists
// reach the selected image on Done; Check Now reads the stand-in's version feed.

#include "PlugInHostFixture.h"
#include "plugin/VXKestrinUpdateChecker.h"
#include "ui/VXKestrinImageViewController.h"
#include "ui/VXKestrinPreferenceController.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace kestrin {
namespace {

using test::PlugInHostFixture;
using test::PluginTestEnvironment;

// Helpers shared by the sheet tests. The destructor unsets KESTRIN_UPDATE_URL and then drops the
// shared update checker, so a URL one test points at does not carry into later tests.
class PreferenceSheetFlow : public PlugInHostFixture {
  protected:
    ~PreferenceSheetFlow() override {
        ::unsetenv("KESTRIN_UPDATE_URL");
        VXKestrinUpdateChecker::cleanup();
    }

    // Opens the sheet the way a user would, by clicking the settings view's preferences button. It
    // uses EXPECT rather than ASSERT because gtest's ASSERT only works in functions returning
    // void. It returns null when the controller is not a VXKestrinPreferenceController, so callers
    // ASSERT on the result.
    VXKestrinPreferenceController* openSheet(Kestrin& plugIn) {
        EXPECT_TRUE(plugIn.outlets().preferencesButton->isEnabled());
        plugIn.outlets().preferencesButton->click();
        auto* sheet = qobject_cast<VXKestrinPreferenceController*>(plugIn.preferenceController());
        EXPECT_TRUE(sheet && sheet->sheet() && sheet->sheet()->isVisible());
        return sheet;
    }
    // qobject_cast gives null when the view controller is missing or of another type, and callers
    // assert on that.
    static VXKestrinImageViewController* imageView(Kestrin& plugIn) {
        return qobject_cast<VXKestrinImageViewController*>(plugIn.outlets().viewController.data());
    }
    // A record whose keywords are unset is read as an empty list through value_or, so it has no
    // keyword rather than failing.
    static bool hasKeyword(const VXSmugMugImageObject& record, const std::string& keyword) {
        auto keywords = record.smugMugImage()->keywords().value_or(VXSmugMugImage::Keywords());
        return std::find(keywords.begin(), keywords.end(), keyword) != keywords.end();
    }
};

// Uses a two-photo library and a logged-in plug-in. Each sheet control is clicked in turn, and its
// effect is checked on the export records, the open image view and the gallery menu.
TEST_F(PreferenceSheetFlow, ChangesReachTheOpenSettingsView) {
    makeLibrary(2);
    startService();
    storeCredentials();
    Kestrin& plugIn = createPlugIn();
    // ASSERT here because every later step needs the logged-in settings view.
    ASSERT_TRUE(openAndLogIn());
    VXKestrinImageViewController* view = imageView(plugIn);
    ASSERT_TRUE(view && view->currentItem());
    const auto& records = plugIn.imageDetails();

    VXKestrinPreferenceController* sheet = openSheet(plugIn);
    ASSERT_TRUE(sheet);
    // When logged in, the display name field shows the account name kAccount.
    EXPECT_EQ(sheet->displayNameField()->text().toStdString(), kAccount);

    // Caption: from the version name alone to the IPTC caption alone.
    sheet->checkBox("useCaption")->click();
    // After both clicks, each record's caption is "Photo " plus its original index. For example,
    // the record with originalIndex 1 must read "Photo 1".
    sheet->checkBox("useVersionName")->click();
    for (const auto& record : records) {
        const std::string expected = "Photo " + std::to_string(record->originalIndex());
        EXPECT_EQ(record->smugMugImage()->caption(), expected);
    }
    // The image view updates later than the records, so events are pumped until its caption field
    // shows the first photo's "Photo 0". On time-out, the field's actual text is printed.
    EXPECT_TRUE(PluginTestEnvironment::runUntil([&] {
        return view->captionField()->toPlainText() == "Photo 0";
    })) << view->captionField()->toPlainText().toStdString();

    // Title: from the headline (none in these photos) to the caption.
    sheet->checkBox("useTitleHeadline")->click();
    // These photos have no headline, so switching the title source to the caption gives titles of
    // the same "Photo N" form as the captions.
    sheet->checkBox("useTitleCaption")->click();
    for (const auto& record : records)
        EXPECT_EQ(record->title(), "Photo " + std::to_string(record->originalIndex()));

    // Replace or duplicate: every record, and the view's replace box.
    sheet->duplicateRow()->click();
    // The duplicate row clears replaceExisting on each record at once. The view's replace box
    // follows asynchronously, hence the runUntil.
    for (const auto& record : records) EXPECT_FALSE(record->replaceExisting());
    EXPECT_TRUE(
        PluginTestEnvironment::runUntil([&] { return !view->replaceButton()->isChecked(); }));

    // Galleries by category off: the menu becomes a flat list of galleries.
    QMenu* menu = plugIn.outlets().albumPicker->popUpMenu();
    // Collects only the top-level actions of the menu. Items inside category submenus are left
    // out, which is what tells a flat menu from a nested one.
    auto topLevelTitles = [&] {
        std::vector<std::string> titles;
        for (QAction* item : menu->actions()) titles.push_back(item->text().toStdString());
        return titles;
    };
    ASSERT_TRUE(galleryItem("Paris 2024"));
    // With galleries grouped by category, "Paris 2024" sits in a submenu, so its parent is not the
    // top menu.
    EXPECT_NE(galleryItem("Paris 2024")->parent(), menu);
    sheet->checkBox("hierarchicalGalleries")->click();
    EXPECT_TRUE(PluginTestEnvironment::runUntil([&] {
        auto titles = topLevelTitles();
        return std::find(titles.begin(), titles.end(), "Paris 2024") != titles.end();
    }));

    // Keyword lists: nothing reaches the selected image before Done.
    auto first = plugIn.imageDetailsForIndex(0);
    ASSERT_TRUE(hasKeyword(*first, "keyword-0"));
    sheet->excludedTagsController()->setStringList({"keyword-0"});
    sheet->includedTagsController()->setStringList({"Always"});
    // Giving queued events 50 ms to run shows that the lists are held back until Done, rather than
    // merely not delivered yet.
    PluginTestEnvironment::runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(hasKeyword(*first, "keyword-0"));
    EXPECT_FALSE(hasKeyword(*first, "Always"));
    // Done closes the sheet and applies both lists to the selected image. The excluded keyword is
    // removed, the included one added, and the excluded list saved in the shared defaults.
    sheet->button("doneButton")->click();
    EXPECT_FALSE(sheet->sheet()->isVisible());
    EXPECT_FALSE(hasKeyword(*first, "keyword-0"));
    EXPECT_TRUE(hasKeyword(*first, "Always"));
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->excludedKeywords(),
              std::vector<std::string>{"keyword-0"});
    // No step of the flow may have raised an alert.
    EXPECT_TRUE(alerts().empty()) << alerts();
}

// Writes a version feed into the standin's data/downloads folder and points KESTRIN_UPDATE_URL at
// it. It then checks that Check Now, pressed without logging in, ends in an alert with the feed's
// version and download address.
TEST_F(PreferenceSheetFlow, CheckNowReadsTheStandinsFeedAndAlertsOverTheSheet) {
    makeLibrary(1);
    startService();
    const auto downloads = env_.root / "data" / "downloads";
    std::filesystem::create_directories(downloads);
    std::ofstream(downloads / "KestrinProVersion.xml")
        << "<?xml version=\"1.0\"?>\n<rss><channel><item><title>Kestrin</title>"
           "<Version major=\"9\" minor=\"1\" build=\"0\"/>"
           "<download url=\"http://example.invalid/download\"/></item></channel></rss>\n";
    ::setenv("KESTRIN_UPDATE_URL",
             ("http://" + standin_->httpHost() + "/downloads/KestrinProVersion.xml").c_str(), 1);
    // Drops any shared checker made earlier, so the one the plug-in gets is created after
    // KESTRIN_UPDATE_URL is set.
    VXKestrinUpdateChecker::cleanup();
    Kestrin& plugIn = createPlugIn();

    // Not logged in: the sheet still opens, and says so.
    VXKestrinPreferenceController* sheet = openSheet(plugIn);
    ASSERT_TRUE(sheet);
    // Without a login the sheet still opens, and its name field says "Not logged in" instead of an
    // account.
    EXPECT_EQ(sheet->displayNameField()->text().toStdString(), "Not logged in");
    sheet->button("checkForUpdatesNow")->click();
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] {
        return alerts().find("Update Available") != std::string::npos;
    })) << alerts();
    // "9.1.0" is built from the Version element's major, minor and build attributes, 9, 1 and 0.
    EXPECT_NE(alerts().find("new version 9.1.0"), std::string::npos) << alerts();
    EXPECT_NE(alerts().find("Download page: http://example.invalid/download"), std::string::npos)
        << alerts();
}

}  // namespace
}  // namespace kestrin
