/*
 * Exercises VXKestrinImageViewController with real widgets. Each test builds sample records, a
 * session from scratch preferences with four galleries in its cache, and a gallery menu filled as
 * the export controller fills it. The records and session then go to the controller, which is
 * driven through selections, clicks, key presses, menu actions and notifications. The checks cover
 * what the editing widgets show and enable. They also cover what edits write into each record's
 * caption, keywords, gallery and replace settings, across single and multiple selections, removal
 * and reordering.
 */
#include "SampleImages.h"
#include "UiTestSupport.h"
#include "ui/VXKestrinImageBrowser.h"
#include "ui/VXKestrinImageBrowserModel.h"
#include "ui/VXKestrinImageViewController.h"
#include "ui/VXKestrinTokenField.h"
#include "upload/VXSmugMugImageObject.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace kestrin;
using sample::ImageSpec;

namespace {

// The application lives from the first test to the end of the run.
class QtEnvironment : public ::testing::Environment {
  public:
    // Started once before the first test; every fixture afterwards shares the offscreen
    // application.
    void SetUp() override { uitest::application("image_view_tests"); }
    // Releases the application once every test has finished and its windows are gone.
    void TearDown() override { uitest::releaseApplication(); }
};
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The identifier addGalleries gives to Travel > Iceland.
constexpr std::uint64_t kIceland = 200;

// A never-uploaded image with the keywords red and blue, used to see which edits reach a record.
ImageSpec plain(const std::string& name) {
    ImageSpec spec;
    spec.versionName = name;
    spec.keywords = {"red", "blue"};
    return spec;
}

// Uploaded before by the account in use, into `gallery`.
ImageSpec uploaded(const std::string& name, std::uint64_t id, std::uint64_t gallery = kIceland,
                   const std::string& account = "Ann") {
    // "Ann" is the account sessionFromPreferences remembers, so by default these count as the
    // current account's uploads.
    ImageSpec spec = plain(name);
    spec.smugMugId = id;
    spec.galleryId = gallery;
    spec.account = account;
    return spec;
}

class ImageView : public ::testing::Test {
  protected:
    // The session and galleries come first so the gallery menu is filled before the controller is
    // shown and its browsing set up.
    void SetUp() override {
        session_ = uitest::sessionFromPreferences();
        galleries_ = uitest::addGalleries(*session_);
        controller_ = std::make_unique<VXKestrinImageViewController>();
        uitest::fillGalleryMenu(*controller_->albumMenu(), *session_);
        controller_->view()->resize(900, 500);
        controller_->view()->show();
        controller_->setupBrowsing();
    }
    // Destroys the controller while records_ and the session still live; plain member destruction
    // would drop records_ first.
    void TearDown() override { controller_.reset(); }

    // Builds the records, hands them to the view and logs in; the first image is then selected.
    void show(const std::vector<ImageSpec>& specs) {
        // The session is handed over after the records, then the first row is selected explicitly.
        records_.clear();
        for (std::size_t i = 0; i < specs.size(); ++i)
            records_.push_back(sample::record(specs[i], int(i), 64));
        controller_->setImageDetails(records_);
        controller_->setSession(session_);
        select({0});
    }
    void select(const std::vector<std::size_t>& rows) {
        controller_->imageBrowser()->setSelectionIndexes(rows, false);
    }
    // The records in the order the browser shows them, which moves and removals change.
    std::vector<std::shared_ptr<VXSmugMugImageObject>> shown() const {
        std::vector<std::shared_ptr<VXSmugMugImageObject>> list;
        auto* model = controller_->imageBrowser()->browserModel();
        for (int r = 0; r < model->rowCount(); ++r) list.push_back(model->record(r));
        return list;
    }
    static std::uint64_t albumId(const VXSmugMugImageObject& record) {
        return record.smugMugImage()->albumId();
    }
    // Several passes, so queued work that queues more work also runs.
    static void processEvents() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    VXKestrinImageViewController& c() { return *controller_; }

    uitest::ScratchHome home_;
    std::shared_ptr<VXSmugmugSession> session_;
    uitest::Galleries galleries_;
    std::unique_ptr<VXKestrinImageViewController> controller_;
    std::vector<std::shared_ptr<VXSmugMugImageObject>> records_;
};

TEST_F(ImageView, WithNothingSelectedNothingCanBeEdited) {
    records_ = {sample::record(plain("IMG_1"), 0), sample::record(plain("IMG_2"), 1)};
    controller_->setImageDetails(records_);  // no session yet: an empty selection is allowed
    select({0});
    // Selecting a row and then clearing it reaches the empty state through a real selection
    // change.
    select({});

    EXPECT_EQ(c().currentItem(), nullptr);
    EXPECT_TRUE(c().captionField()->toPlainText().isEmpty());
    EXPECT_TRUE(c().captionField()->isReadOnly());
    EXPECT_FALSE(c().keywordField()->isEnabled());
    EXPECT_TRUE(c().keywordField()->tokens().isEmpty());
    EXPECT_TRUE(c().sizeField()->text().isEmpty());
    EXPECT_FALSE(c().replaceButton()->isEnabled());
    EXPECT_FALSE(c().albumPicker()->isEnabled());

    // Edits reach no record.
    c().albumChanged(c().itemForAlbumId(kIceland));
    c().keywordsDidChange();
    for (const auto& r : records_) {
        EXPECT_EQ(r->imageTitle(), r->versionName());
        EXPECT_EQ(albumId(*r), 0u);
        EXPECT_EQ(r->imageKeywords().size(), 2u);
    }
}

TEST_F(ImageView, OneImageShowsItsDetailsAndWhatItsEarlierUploadAllows) {
    // Each row holds the inputs (image, replace preference, account count) and the expected view.
    // That view is the ID text, whether replace is enabled and checked, whether the update method
    // and gallery picker are enabled, and the picker's label.
    struct Case {
        const char* name;
        ImageSpec spec;
        bool replacePreference;
        int accounts;
        // What the view shows.
        const char* id;
        bool replaceEnabled, replaceChecked, methodEnabled, pickerEnabled;
        const char* gallery;
    } cases[] = {
        {"never uploaded", plain("IMG_1"), true, 1, "", false, false, false, true,
         "Select Gallery"},
        {"uploaded, replacing", uploaded("IMG_2", 7310001), true, 1, "7310001", true, true, true,
         false, "Travel > Iceland"},
        {"uploaded, not replacing", uploaded("IMG_3", 7310002), false, 1, "7310002", true, false,
         false, true, "Select Gallery"},
        {"uploaded into a gallery the session does not list", uploaded("IMG_4", 7310003, 999), true,
         1, "7310003", true, true, true, false, "Select Gallery"},
        // Not this account's image: nothing to replace, though its gallery is still shown.
        {"uploaded by another of two accounts", uploaded("IMG_5", 7310004, kIceland, "Bob"), true,
         2, "", false, false, false, true, "Travel > Iceland"},
    };
    // An earlier upload shows its ID, and with replacing on the picker is locked to its gallery. A
    // gallery absent from the session's cache falls back to "Select Gallery".
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VXKestrinPreferences::sharedDefaults()->setShouldReplaceExistingImages(k.replacePreference);
        // A different account count needs a fresh session with the galleries added again; show
        // hands it to the controller.
        if (k.accounts != int(session_->numAccounts())) {
            session_ = uitest::sessionFromPreferences(k.accounts);
            uitest::addGalleries(*session_);
        }
        ImageSpec spec = k.spec;
        spec.headline = std::string("Caption of ") + spec.versionName;
        // The caption is composed from the headline alone, so it reads "Caption of IMG_n".
        VXKestrinPreferences::sharedDefaults()->setObject(
            Value("kExportKeyIPTCProperties.Headline"), prefs::kCaptionItems);
        show({spec, plain("IMG_other")});
        const auto& record = records_[0];

        ASSERT_EQ(c().currentItem(), record);
        EXPECT_EQ(c().captionField()->toPlainText().toStdString(),
                  "Caption of " + spec.versionName);
        EXPECT_FALSE(c().captionField()->isReadOnly());
        EXPECT_TRUE(c().keywordField()->isEnabled());
        EXPECT_TRUE(c().keywordField()->placeholderText().isEmpty());
        QStringList expected;
        for (const auto& kw : record->imageKeywords()) expected << QString::fromStdString(kw);
        EXPECT_EQ(c().keywordField()->tokens(), expected);
        // From the spec's default 6000 × 4000 size.
        EXPECT_EQ(c().sizeField()->text(), "6000 x 4000");
        EXPECT_EQ(c().idField()->text(), k.id);
        EXPECT_EQ(c().replaceButton()->isEnabled(), k.replaceEnabled);
        EXPECT_EQ(c().replaceButton()->isChecked(), k.replaceChecked);
        EXPECT_EQ(c().updateButton()->isEnabled(), k.methodEnabled);
        EXPECT_EQ(c().albumPicker()->isEnabled(), k.pickerEnabled);
        EXPECT_EQ(c().albumPicker()->text(), k.gallery);
        // The menu's first item mirrors the picker's label.
        EXPECT_EQ(c().albumMenu()->actions().first()->text(), k.gallery);
    }
}

TEST_F(ImageView, ReplaceMethodItemFollowsTheImage) {
    // Method 1 from the preferences is each uploaded record's starting update method.
    VXKestrinPreferences::sharedDefaults()->setReplaceMethod(1);
    show({uploaded("IMG_1", 11), uploaded("IMG_2", 12)});
    EXPECT_EQ(c().updateButton()->currentData().toInt(), 1);

    // The combo box index is changed by code, so updateDidChange is called directly.
    c().updateButton()->setCurrentIndex(c().updateButton()->findData(2));
    c().updateDidChange();
    // Only the selected record takes method 2.
    EXPECT_EQ(records_[0]->updateMethodOnReplace(), 2);
    EXPECT_EQ(records_[1]->updateMethodOnReplace(), 1);
    select({1});
    // The combo box is reloaded from whichever record is selected.
    EXPECT_EQ(c().updateButton()->currentData().toInt(), 1);
    select({0});
    EXPECT_EQ(c().updateButton()->currentData().toInt(), 2);
}

TEST_F(ImageView, SeveralImagesShowMultipleValuesAndTheirSharedReplaceState) {
    VXKestrinPreferences::sharedDefaults()->setShouldReplaceExistingImages(false);
    // Record 0 was uploaded into Iceland (200), record 1 into Reykjavik (300), and records 2 and 3
    // never.
    show({uploaded("IMG_1", 11), uploaded("IMG_2", 12, 300), plain("IMG_3"), plain("IMG_4")});
    // Only record 0 is set to replace; it is selected again so the view reads the flag before the
    // three-row selection.
    records_[0]->setReplaceExisting(true);
    select({0});
    select({0, 1, 2});

    EXPECT_EQ(c().currentItem(), nullptr);
    EXPECT_TRUE(c().captionField()->toPlainText().isEmpty());
    EXPECT_FALSE(c().captionField()->isReadOnly());
    EXPECT_TRUE(c().keywordField()->tokens().isEmpty());
    EXPECT_EQ(c().keywordField()->placeholderText(), "Multiple values");
    EXPECT_TRUE(c().keywordField()->isEnabled());
    EXPECT_TRUE(c().sizeField()->text().isEmpty());
    EXPECT_TRUE(c().idField()->text().isEmpty());
    EXPECT_TRUE(c().albumPicker()->isEnabled());
    // One of the two earlier uploads is replaced: the box says "some".
    EXPECT_TRUE(c().replaceButton()->isEnabled());
    EXPECT_EQ(c().replaceButton()->checkState(), Qt::PartiallyChecked);
    // The update method stays off in the mixed state and comes on once both earlier uploads are
    // replaced.
    EXPECT_FALSE(c().updateButton()->isEnabled());

    // A click turns replacing on for both earlier uploads, each back into its own gallery; the
    // image that was never uploaded has nothing to replace.
    QTest::mouseClick(c().replaceButton(), Qt::LeftButton);
    EXPECT_EQ(c().replaceButton()->checkState(), Qt::Checked);
    EXPECT_TRUE(records_[0]->replaceExisting());
    EXPECT_TRUE(records_[1]->replaceExisting());
    EXPECT_FALSE(records_[2]->replaceExisting());
    // Each earlier upload goes back to its own gallery (200 and 300), while the never-uploaded one
    // stays at 0.
    EXPECT_EQ(albumId(*records_[0]), kIceland);
    EXPECT_EQ(albumId(*records_[1]), 300u);
    EXPECT_EQ(albumId(*records_[2]), 0u);
    EXPECT_FALSE(c().albumPicker()->isEnabled());
    EXPECT_TRUE(c().updateButton()->isEnabled());
    // Record 3 was not selected, so the click does not reach it.
    EXPECT_FALSE(records_[3]->replaceExisting());
}

TEST_F(ImageView, SwitchingReplaceOnBringsBackTheEarlierGalleryAndOffTheExportsGallery) {
    VXKestrinPreferences::sharedDefaults()->setShouldReplaceExistingImages(false);
    show({uploaded("IMG_1", 11), plain("IMG_2")});
    const auto& record = records_[0];
    // The replace preference is off, so no gallery starts out chosen.
    ASSERT_EQ(c().album(), nullptr);
    ASSERT_EQ(albumId(*record), 0u);

    QTest::mouseClick(c().replaceButton(), Qt::LeftButton);
    EXPECT_TRUE(record->replaceExisting());
    // Turning replace on copies the earlier gallery's id into the upload.
    EXPECT_EQ(albumId(*record), kIceland);
    EXPECT_EQ(c().album(), galleries_.iceland);
    EXPECT_EQ(c().albumPicker()->toolTip(), "Travel > Iceland");
    EXPECT_FALSE(c().albumPicker()->isEnabled());
    EXPECT_TRUE(c().updateButton()->isEnabled());

    QTest::mouseClick(c().replaceButton(), Qt::LeftButton);
    EXPECT_FALSE(record->replaceExisting());
    // Turning it off clears the gallery back to 0.
    EXPECT_EQ(albumId(*record), 0u);
    EXPECT_EQ(c().album(), nullptr);
    EXPECT_EQ(c().albumPicker()->text(), "Select Gallery");
    EXPECT_TRUE(c().albumPicker()->isEnabled());
    EXPECT_FALSE(c().updateButton()->isEnabled());
}

TEST_F(ImageView, ChosenGalleryGoesToEverySelectedImage) {
    show({plain("IMG_1"), plain("IMG_2"), plain("IMG_3")});
    // Rows 0 and 2 are selected; row 1 must stay untouched.
    select({0, 2});
    QAction* wedding = c().itemForAlbumId(galleries_.wedding->albumId());
    ASSERT_NE(wedding, nullptr);
    wedding->trigger();  // what choosing it in the pop-up does

    EXPECT_EQ(albumId(*records_[0]), galleries_.wedding->albumId());
    EXPECT_EQ(albumId(*records_[1]), 0u);
    EXPECT_EQ(albumId(*records_[2]), galleries_.wedding->albumId());
    EXPECT_EQ(c().album(), galleries_.wedding);
    // The tooltip and first menu item give the full path, subcategory included.
    EXPECT_EQ(c().albumPicker()->toolTip(), "Family > 2010 > Wedding");
    EXPECT_EQ(c().albumMenu()->actions().first()->text(), "Family > 2010 > Wedding");

    // The placeholder and category items choose nothing; an item that carries only the gallery's
    // identifier is found through the session.
    c().albumMenu()->actions().first()->trigger();
    EXPECT_EQ(albumId(*records_[0]), galleries_.wedding->albumId());
    // An item in a menu the controller never filled, holding only a qulonglong id; 300 resolves to
    // Reykjavik through the session.
    QMenu flat;
    QAction* byId = flat.addAction("Reykjavik");
    byId->setData(QVariant::fromValue<qulonglong>(galleries_.reykjavik->albumId()));
    c().albumChanged(byId);
    EXPECT_EQ(albumId(*records_[0]), galleries_.reykjavik->albumId());
    EXPECT_EQ(albumId(*records_[2]), galleries_.reykjavik->albumId());

    // Selecting one of them shows its gallery.
    select({1});
    // Record 1 never got a gallery, so none is shown.
    EXPECT_EQ(c().album(), nullptr);
    select({2});
    EXPECT_EQ(c().album(), galleries_.reykjavik);
}

TEST_F(ImageView, CaptionEditsLandOnEverySelectedImageWhenTheEditingEnds) {
    show({plain("IMG_1"), plain("IMG_2"), plain("IMG_3")});
    auto* caption = c().captionField();

    // One image: every keystroke reaches it.
    caption->moveCursor(QTextCursor::End);
    QTest::keyClicks(caption, " at dusk");
    EXPECT_EQ(records_[0]->imageTitle(), "IMG_1 at dusk");
    // The browser's model holds the same record object, so it sees the change at once.
    EXPECT_EQ(shown()[0]->imageTitle(), "IMG_1 at dusk");

    // Two images: typing reaches neither (nor the image selected before) until the editing ends.
    select({1, 2});
    QTest::keyClicks(caption, "Sunset");
    EXPECT_EQ(records_[0]->imageTitle(), "IMG_1 at dusk");
    EXPECT_EQ(records_[1]->imageTitle(), "IMG_2");
    // A focus-out, as tabbing away sends, ends the editing.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(caption, &focusOut);
    EXPECT_EQ(records_[1]->imageTitle(), "Sunset");
    EXPECT_EQ(records_[2]->imageTitle(), "Sunset");
    EXPECT_EQ(records_[0]->imageTitle(), "IMG_1 at dusk");

    // An empty caption changes nothing.
    select({0, 1});
    // The field is cleared and captionDidChange called as an edit would call it; the empty text is
    // not written.
    caption->clear();
    c().captionDidChange();
    EXPECT_EQ(records_[0]->imageTitle(), "IMG_1 at dusk");
    EXPECT_EQ(records_[1]->imageTitle(), "Sunset");
}

TEST_F(ImageView, KeywordEditsLandOnEverySelectedImage) {
    show({plain("IMG_1"), plain("IMG_2"), plain("IMG_3")});
    auto* field = c().keywordField();
    // Sorted so the checks do not depend on keyword order.
    auto keywords = [](const VXSmugMugImageObject& r) {
        auto k = r.imageKeywords();
        std::sort(k.begin(), k.end());
        return k;
    };
    using Keywords = std::vector<std::string>;

    // Several images: an untouched field leaves their keywords alone (it shows none of them).
    select({0, 1});
    // The field shows no tokens for mixed keywords, so an untouched field must not write an empty
    // list.
    c().keywordsDidChange();
    EXPECT_EQ(keywords(*records_[0]), (Keywords{"blue", "red"}));

    // The comma completes a token, and both selected records get exactly Beach, their old keywords
    // replaced.
    QTest::keyClicks(field->lineEdit(), "Beach,");
    EXPECT_EQ(keywords(*records_[0]), Keywords{"Beach"});
    EXPECT_EQ(keywords(*records_[1]), Keywords{"Beach"});
    EXPECT_EQ(keywords(*records_[2]), (Keywords{"blue", "red"}));
    // Text still being typed counts when the export begins.
    QTest::keyClicks(field->lineEdit(), "Dunes");
    // keywordsDidChange takes the uncommitted "Dunes" as a token as well.
    c().keywordsDidChange();
    EXPECT_EQ(keywords(*records_[1]), (Keywords{"Beach", "Dunes"}));

    // One image: Backspace selects the last keyword, a second one removes it.
    select({2});
    // Record 2 still holds red and blue.
    EXPECT_EQ(field->tokens().size(), 2);
    QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(keywords(*records_[2]).size(), 1u);
    EXPECT_EQ(field->tokens().size(), 1);
}

TEST_F(ImageView, CompletionOffersStoredKeywordsByPrefixIgnoringCase) {
    // "Abe" contains "be" but not at its start, so it must be left out.
    VXKestrinKeywordStore::sharedKeywordStore()->addKeywords(
        {"Sunset", "Beach", "bear", "Abe", "beach hut"});
    show({plain("IMG_1")});
    for (const char* typed : {"be", "BE", "Be"}) {
        SCOPED_TRACE(typed);
        // Matches come in case-insensitive order: Beach, then beach hut (longer than its shared
        // prefix), then bear.
        EXPECT_EQ(c().completionsForSubstring(typed), (QStringList{"Beach", "beach hut", "bear"}));
    }
    EXPECT_EQ(c().completionsForSubstring("sun"), QStringList{"Sunset"});
    EXPECT_TRUE(c().completionsForSubstring("x").isEmpty());

    // The field offers them while typing; choosing one makes it a keyword of the image.
    c().view()->show();
    c().keywordField()->lineEdit()->setFocus();
    QTest::keyClicks(c().keywordField()->lineEdit(), "BE");
    auto* completer = c().keywordField()->completer();
    ASSERT_GE(completer->model()->rowCount(), 1);
    EXPECT_EQ(completer->model()->index(0, 0).data().toString(), "Beach");
    // Emitting activated stands in for the user choosing the row.
    emit completer->activated(QStringLiteral("Beach"));
    EXPECT_TRUE(c().keywordField()->tokens().contains("Beach"));
    const auto stored = records_[0]->imageKeywords();
    EXPECT_NE(std::find(stored.begin(), stored.end(), "Beach"), stored.end());
}

TEST_F(ImageView, RemovedImagesLeaveTheExportAndTheView) {
    show({plain("IMG_1"), plain("IMG_2"), plain("IMG_3"), plain("IMG_4")});
    // A copy of the host-ordered list, compared after the removals.
    const auto given = records_;
    select({1});
    // Delete on the browser removes row 1, IMG_2.
    QTest::keyClick(c().imageBrowser(), Qt::Key_Delete);

    EXPECT_FALSE(records_[1]->shouldExport());
    EXPECT_EQ(shown(), (std::vector{records_[0], records_[2], records_[3]}));
    EXPECT_EQ(c().imageDetails(), shown());
    // The image in its place is selected, so Delete can go on.
    EXPECT_EQ(c().currentItem(), records_[2]);

    // Several at once (the context menu's way), then every selection: the removed never return.
    c().imageBrowserRemoveItemsAtIndexes(*c().imageBrowser(), {0, 2});
    EXPECT_FALSE(records_[0]->shouldExport());
    EXPECT_FALSE(records_[3]->shouldExport());
    EXPECT_TRUE(records_[2]->shouldExport());
    EXPECT_EQ(shown(), std::vector{records_[2]});
    select({0});
    // Neither a fresh selection nor select-all brings removed records back.
    c().imageBrowser()->selectAll();
    EXPECT_EQ(c().currentItem(), records_[2]);
    EXPECT_EQ(records_, given);  // the controller's list, in the host's order, is untouched
}

TEST_F(ImageView, MovesChangeTheOrderShownNotTheOrderOfUpload) {
    show({plain("IMG_0"), plain("IMG_1"), plain("IMG_2"), plain("IMG_3"), plain("IMG_4")});
    const auto given = records_;
    select({0, 1});
    // The destination counts rows before removal, so rows 0 and 1 go in front of row 4. That gives
    // IMG_2, IMG_3, IMG_0, IMG_1, IMG_4, and the selection follows them to rows 2 and 3.
    EXPECT_TRUE(c().imageBrowserMoveItemsAtIndexes(*c().imageBrowser(), {0, 1}, 4));

    EXPECT_EQ(shown(),
              (std::vector{records_[2], records_[3], records_[0], records_[1], records_[4]}));
    EXPECT_EQ(c().imageDetails(), shown());
    EXPECT_EQ(c().imageBrowser()->selectionIndexes(), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(records_, given);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        // originalIndex still matches the host's order.
        EXPECT_EQ(records_[i]->originalIndex(), std::int64_t(i));
        EXPECT_TRUE(records_[i]->shouldExport());
    }

    // To the front, and past the end.
    c().imageBrowserMoveItemsAtIndexes(*c().imageBrowser(), {4}, 0);
    EXPECT_EQ(shown().front(), records_[4]);
    // Index 5 equals the count, so the front record moves to the end.
    c().imageBrowserMoveItemsAtIndexes(*c().imageBrowser(), {0}, 5);
    EXPECT_EQ(shown().back(), records_[4]);
}

TEST_F(ImageView, ANewSessionSelectsTheFirstImageAndKeepsASelection) {
    records_ = {sample::record(plain("IMG_1"), 0), sample::record(plain("IMG_2"), 1)};
    controller_->setImageDetails(records_);
    // Without a session no row is selected.
    EXPECT_TRUE(c().imageBrowser()->selectionIndexes().empty());
    c().setSession(session_);
    EXPECT_EQ(c().session(), session_);
    EXPECT_EQ(c().currentItem(), records_[0]);

    c().imageBrowser()->selectionModel()->clearSelection();  // a click on the background
    // The controller restores the selection instead of leaving it empty.
    EXPECT_EQ(c().imageBrowser()->selectionIndexes(), std::vector<std::size_t>{0});
    EXPECT_EQ(c().currentItem(), records_[0]);

    // The same list again changes nothing; another list starts over.
    select({1});
    // Handing over the same list keeps the selection at row 1.
    c().setImageDetails(records_);
    EXPECT_EQ(c().currentItem(), records_[1]);
    c().setImageDetails({records_[1]});
    EXPECT_EQ(c().imageDetails().size(), 1u);
    // After a new list the zoom slider reads 50.
    EXPECT_EQ(c().zoomSlider()->value(), 50);
}

TEST_F(ImageView, DisabledViewLocksCaptionAndKeywords) {
    show({plain("IMG_1")});
    c().setEnabled(false);
    EXPECT_TRUE(c().captionField()->isReadOnly());
    EXPECT_FALSE(c().keywordField()->isEnabled());
    // Selecting again does not unlock the fields while the view is disabled.
    select({0});
    EXPECT_TRUE(c().captionField()->isReadOnly());
    c().setEnabled(true);
    EXPECT_FALSE(c().captionField()->isReadOnly());
    EXPECT_TRUE(c().keywordField()->isEnabled());
}

TEST_F(ImageView, PreferenceEventsRefreshTheSelectedImage) {
    show({uploaded("IMG_1", 11), plain("IMG_2")});
    // With fresh preferences the uploaded record starts out replacing.
    ASSERT_TRUE(c().replaceButton()->isChecked());

    // The export controller recomposes the captions, then the view shows the new one.
    VXKestrinPreferences::sharedDefaults()->setObject(
        Value("kExportKeyVersionName,kExportKeyProjectName"), prefs::kCaptionItems);
    // Each record recomposes its own caption before the notification reaches the view.
    for (const auto& r : records_) r->updateCaption();
    NotificationCenter::defaultCenter().post(CaptionFormatChangeNotification);
    processEvents();
    // The caption field joins the parts with a newline; the browser's model shows it as a space.
    EXPECT_EQ(c().captionField()->toPlainText(), "IMG_1\nIceland");
    EXPECT_EQ(shown()[1]->imageTitle(), "IMG_2\nIceland");
    EXPECT_EQ(c().imageBrowser()->browserModel()->index(1).data().toString(), "IMG_2 Iceland");

    // The record's flag changes behind the view's back; the notification makes the view read it
    // again.
    records_[0]->setReplaceExisting(false);
    NotificationCenter::defaultCenter().post(ReplaceOrDuplicateChangeNotification);
    EXPECT_TRUE(c().replaceButton()->isChecked());  // queued for the UI thread
    processEvents();
    EXPECT_FALSE(c().replaceButton()->isChecked());
    EXPECT_TRUE(c().albumPicker()->isEnabled());

    // Work queued for a view that is gone by then is dropped.
    NotificationCenter::defaultCenter().post(CaptionFormatChangeNotification);
    controller_.reset();
    // Must run without touching the destroyed controller.
    processEvents();
}

}  // namespace

namespace {

TEST(ImageViewLifetime, TheWindowMayGoBeforeTheController) {
    uitest::ScratchHome home;
    auto window = std::make_unique<QWidget>();
    // The controller builds its view inside window, which owns it.
    auto controller = std::make_unique<VXKestrinImageViewController>(window.get());
    auto records =
        std::vector{sample::record(plain("IMG_1"), 0), sample::record(plain("IMG_2"), 1)};
    controller->setImageDetails(records);
    controller->imageBrowser()->setSelectionIndexes({0}, false);
    window->show();
    // The window is made active so the caption field can hold focus.
    QApplication::setActiveWindow(window.get());
    controller->captionField()->setFocus();
    QTest::keyClicks(controller->captionField(), "typed");
    QCoreApplication::processEvents();
    ASSERT_TRUE(controller->captionField()->hasFocus());

    window.reset();  // the view goes with it, the caption still being edited
    // Once its view is destroyed, the controller reports none.
    EXPECT_EQ(controller->view(), nullptr);
    // A selection callback and the controller's destruction must both cope with the view being
    // gone.
    controller->imageBrowserSelectionDidChange();
    controller.reset();
}

}  // namespace
