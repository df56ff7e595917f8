// "New Gallery..." in the export window against kestrin-standin: offered while logged in and not
// exporting, and a gallery made in its sheet is the current gallery afterwards, in the hierarchy
// and in the list form of the gallery menu.
#include "PlugInHostFixture.h"
#include "ui/VXCreateGallerySheetController.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using test::PlugInHostFixture;
using test::PluginTestEnvironment;

class NewGalleryTest : public PlugInHostFixture {
  protected:
    // Makes a gallery in the sheet as the user would; nullptr when the sheet did not close.
    std::shared_ptr<VXSmugMugAlbum> createInSheet(Kestrin& plugIn, const std::string& title,
                                                  const QString& category,
                                                  const QString& subcategory = QString()) {
        plugIn.outlets().createGalleryButton->click();
        auto* sheet =
            qobject_cast<VXCreateGallerySheetController*>(plugIn.createGalleryController());
        if (!sheet || !sheet->sheet() || !sheet->sheet()->isVisible()) return nullptr;
        sheet->setErrorPresenter(
            [this](QWidget*, const KError& error) { ADD_FAILURE() << error.description(); });
        if (!PluginTestEnvironment::runUntil([&] { return sheet->listsLoading() == 0; }))
            return nullptr;
        auto choose = [](QComboBox* menu, const QString& text) {
            const int index = menu->findText(text);
            EXPECT_GE(index, 0) << text.toStdString();
            menu->setCurrentIndex(index);
            emit menu->activated(index);
        };
        choose(sheet->categoryMenu(), category);
        PluginTestEnvironment::runUntil([&] { return sheet->listsLoading() == 0; });
        if (!subcategory.isEmpty()) choose(sheet->subcategoryMenu(), subcategory);
        sheet->titleField()->setText(QString::fromStdString(title));
        sheet->createButton()->click();
        if (!PluginTestEnvironment::runUntil([&] { return !sheet->sheet()->isVisible(); }))
            return nullptr;
        return plugIn.session()->albumForName(title);
    }
};

TEST_F(NewGalleryTest, OfferedWhileLoggedInAndNotExportingAndTheNewGalleryIsChosen) {
    makeLibrary(1);
    startService();
    storeCredentials();
    Kestrin& plugIn = createPlugIn();
    EXPECT_FALSE(plugIn.outlets().createGalleryButton->isEnabled());
    ASSERT_TRUE(openAndLogIn());
    EXPECT_TRUE(plugIn.outlets().createGalleryButton->isEnabled());

    // Hierarchy form: the menu holds the gallery and its first item names it.
    auto glacier = createInSheet(plugIn, "Glacier Walk", "Travel", "Europe");
    ASSERT_TRUE(glacier);
    EXPECT_EQ(plugIn.album(), glacier);
    EXPECT_EQ(plugIn.outlets().albumPicker->text().toStdString(), "Travel > Europe > Glacier Walk");
    EXPECT_EQ(plugIn.outlets().albumPicker->itemAtIndex(0)->text().toStdString(),
              "Travel > Europe > Glacier Walk");
    ASSERT_TRUE(galleryItem("Glacier Walk"));
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->lastGalleryID(), glacier->albumId());

    // List form: the gallery's own item is the chosen one.
    VXKestrinPreferences::sharedDefaults()->setShowGalleriesAsList(true);
    NotificationCenter::defaultCenter().post("GalleryMenuFormatChangeNotification");
    auto lava = createInSheet(plugIn, "Lava Field", "Other");
    ASSERT_TRUE(lava);
    EXPECT_EQ(plugIn.album(), lava);
    EXPECT_EQ(plugIn.outlets().albumPicker->text().toStdString(), "Other > Lava Field");
    ASSERT_TRUE(plugIn.outlets().albumPicker->selectedItem());
    EXPECT_EQ(plugIn.outlets().albumPicker->selectedItem()->text().toStdString(), "Lava Field");
    EXPECT_TRUE(galleryItem("Glacier Walk"));

    // Not while exporting; again once the export is over.
    plugIn.exportManagerShouldBeginExport();
    ASSERT_TRUE(plugIn.isExporting()) << alerts();
    EXPECT_FALSE(plugIn.outlets().createGalleryButton->isEnabled());
    plugIn.createGallery();
    auto* sheet = qobject_cast<VXCreateGallerySheetController*>(plugIn.createGalleryController());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->sheet()->isVisible());
    plugIn.cancelExport();
    plugIn.uploadComplete();
    EXPECT_FALSE(plugIn.isExporting());
    EXPECT_TRUE(plugIn.outlets().createGalleryButton->isEnabled());

    // Nor after a logout.
    plugIn.handleConnection();
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return !plugIn.session()->isLoggedIn(); }));
    PluginTestEnvironment::runUntil(
        [&] { return !plugIn.outlets().createGalleryButton->isEnabled(); });
    EXPECT_FALSE(plugIn.outlets().createGalleryButton->isEnabled());
}

// A gallery made while the gallery list is on its way stays: the list left before it existed.
TEST_F(NewGalleryTest, AGalleryMadeWhileTheListLoadsStaysInTheMenus) {
    makeLibrary(1);
    startService();
    storeCredentials();
    standin_->fault(
        {{"match", "smugmug.albums.get"},
         {"delay", 3},
         {"status", 200},
         {"contentType", "application/json"},
         {"body",
          Value{{"stat", "ok"}, {"method", "smugmug.albums.get"}, {"Albums", Value::array()}}
              .dump()}});
    Kestrin& plugIn = createPlugIn();
    session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                        std::any(WindowHandle(&window_)));
    ASSERT_TRUE(PluginTestEnvironment::runUntil(
        [&] { return plugIn.outlets().createGalleryButton->isEnabled(); }));
    // Shown as running (the window itself is never shown here, so isVisible() stays false).
    ASSERT_FALSE(plugIn.outlets().albumLoadingProgress->isHidden());
    auto fresh = createInSheet(plugIn, "Fresh Snow", "Other");
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(PluginTestEnvironment::runUntil(
        [&] { return plugIn.outlets().albumLoadingProgress->isHidden(); }));
    EXPECT_EQ(plugIn.session()->albumForID(fresh->albumId()), fresh);
    EXPECT_TRUE(galleryItem("Fresh Snow"));
    EXPECT_EQ(plugIn.album(), fresh);
}

}  // namespace
}  // namespace kestrin
