// The preferences sheet on Qt's offscreen platform: the caption and title combinations, the check
// boxes read back from the preferences file by Python's plistlib, the events, the keyword lists
// (stored on Done only), the account details and the About text.
#include "ui/VXKestrinPreferenceController.h"

#include "platform/BundleIdentifier.h"
#include "platform/NotificationCenter.h"
#include "settings/CaptionItemList.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtUiFixture.h"
#include "ui/PreferenceWriteAlert.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTabWidget>
#include <QTextBrowser>

#include <cstdio>
#include <filesystem>
#include <map>

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

using Controller = VXKestrinPreferenceController;

// Short names for the item names that the caption and title lists hold, joined with commas.
constexpr const char* kHeadline = CaptionItemList::kHeadline;
constexpr const char* kCaption = CaptionItemList::kCaption;
constexpr const char* kVersion = CaptionItemList::kVersionName;

// Each test gets a fresh configuration folder, a new controller over a shown window, hooks that
// count keyword updates and record the update-check parent, and counters for five notifications.
class PreferenceSheet : public test::QtUiFixture {
  protected:
    static void SetUpTestSuite() {
        startSuiteFolder("kestrin-prefs");
        startApplication();
    }
    static void TearDownTestSuite() {
        stopApplication();
        stopSuiteFolder();
    }

    void SetUp() override {
        // config_ is the folder holding the preferences file that readWithPlistlib reads.
        config_ = freshConfiguration();
        window_ = std::make_unique<QWidget>();
        window_->show();
        controller_ = std::make_unique<Controller>(window_.get());
        Controller::KestrinController hooks;
        hooks.updateKeywords = [this] { ++keywordUpdates_; };
        hooks.checkForUpdates = [this](QWidget* sheet) { checkedOver_.push_back(sheet); };
        controller_->setKestrinController(hooks);
        // Counts each notification under its name in events_. Reading events_[name] adds a zero
        // entry, which the "nothing announced" check allows.
        for (const char* event : {Controller::CaptionFormatChangeNotification,
                                  Controller::TitleFormatChangeNotification,
                                  Controller::ReplaceOrDuplicateChangeNotification,
                                  Controller::ReplaceMethodChangeNotification,
                                  Controller::GalleryMenuFormatChangeNotification})
            observers_.push_back(NotificationCenter::defaultCenter().addObserver(
                event, [this, event](const Notification&) { ++events_[event]; }));
    }
    void TearDown() override {
        // The observers capture this, so they are removed before anything else is torn down.
        observers_.clear();
        controller_.reset();
        window_.reset();
        VXKestrinPreferences::cleanup();
    }

    std::shared_ptr<VXKestrinPreferences> preferences() {
        return VXKestrinPreferences::sharedDefaults();
    }
    void show(std::shared_ptr<VXSmugMugAccount> account = nullptr) {
        ASSERT_TRUE(controller_->showPreferenceSheetForAccount(std::move(account)));
        ASSERT_TRUE(controller_->sheet()->isVisible());
    }
    // A missing box name is reported by name and returns null.
    QCheckBox* box(const char* name) {
        QCheckBox* found = controller_->checkBox(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    // The preferences file as Python's plistlib reads it, as JSON.
    Value readWithPlistlib() {
        const fs::path file = config_ / (std::string(kBundleIdentifier) + ".plist");
        const std::string command =
            "/usr/bin/python3 -c 'import json, plistlib, sys; "
            "print(json.dumps(plistlib.load(open(sys.argv[1], \"rb\"))))' " +
            file.string();
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            EXPECT_EQ(::pclose(pipe), 0) << output;
        }
        return Value::parse(output, nullptr, false);
    }

    fs::path config_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<Controller> controller_;
    int keywordUpdates_ = 0;
    std::vector<QWidget*> checkedOver_;
    std::map<std::string, int> events_;
    std::vector<ObserverToken> observers_;
};

// --- Caption and title items ---------------------------------------------------------------

TEST_F(PreferenceSheet, CaptionAndTitleBoxesStoreTheFixedCombinations) {
    // All eight combinations of the three boxes with the list each must store. The list order is
    // always headline, caption, version name, whatever order the boxes are set in.
    struct Case {
        bool headline, caption, version;
        std::string list;
    };
    const std::string H = kHeadline, C = kCaption, V = kVersion;
    const Case cases[] = {
        {false, false, false, ""},        {false, false, true, V},
        {false, true, false, C},          {false, true, true, C + "," + V},
        {true, false, false, H},          {true, false, true, H + "," + V},
        {true, true, false, H + "," + C}, {true, true, true, H + "," + C + "," + V},
    };
    show();
    struct Boxes {
        const char *headline, *caption, *version, *key, *event;
    };
    // The same eight cases run first on the caption boxes and then on the title boxes, each with
    // its own key and notification.
    for (const Boxes& b : {Boxes{"useHeadline", "useCaption", "useVersionName",
                                 prefs::kCaptionItems, Controller::CaptionFormatChangeNotification},
                           Boxes{"useTitleHeadline", "useTitleCaption", "useTitleVersionName",
                                 prefs::kTitleItems, Controller::TitleFormatChangeNotification}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(b.key) + " " + c.list);
            // Set the two others, then click the headline box into place: the click stores.
            box(b.caption)->setChecked(c.caption);
            box(b.version)->setChecked(c.version);
            // The headline box is first set to the opposite state, so that the click below flips
            // it to c.headline. Only the click stores; setChecked does not. For example, the case
            // true, false, true sets headline off, the click turns it on, and "H,V" is stored.
            box(b.headline)->setChecked(!c.headline);
            const int before = events_[b.event];
            box(b.headline)->click();
            EXPECT_EQ(preferences()->stringForKey(b.key), c.list);
            EXPECT_EQ(events_[b.event], before + 1);
        }
    }
    // The caption event never came from the title boxes, nor the other way round.
    EXPECT_EQ(events_[Controller::CaptionFormatChangeNotification], 8);
    EXPECT_EQ(events_[Controller::TitleFormatChangeNotification], 8);
}

TEST_F(PreferenceSheet, ShowsTheStoredItemsAndTheDefaultsWhenNoneAreStored) {
    struct Case {
        std::optional<std::string> caption, title;
        bool h, c, v, th, tc, tv;
    };
    // Each case has the two stored lists, where nullopt means the key is absent, and the six box
    // states expected for them.
    const Case cases[] = {
        // Nothing stored: version name alone for captions, headline alone for titles.
        {std::nullopt, std::nullopt, false, false, true, true, false, false},
        {"", "", false, false, false, false, false, false},
        // Order does not matter; unknown entries are ignored.
        {std::string(kVersion) + ",Bogus," + kHeadline, std::string(kCaption) + ",", true, false,
         true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.value_or("(absent)"));
        // nullopt removes the key, so the sheet falls back to its defaults instead of reading an
        // empty list.
        preferences()->setObject(c.caption ? std::optional<Value>(*c.caption) : std::nullopt,
                                 prefs::kCaptionItems);
        preferences()->setObject(c.title ? std::optional<Value>(*c.title) : std::nullopt,
                                 prefs::kTitleItems);
        show();
        EXPECT_EQ(box("useHeadline")->isChecked(), c.h);
        EXPECT_EQ(box("useCaption")->isChecked(), c.c);
        EXPECT_EQ(box("useVersionName")->isChecked(), c.v);
        EXPECT_EQ(box("useTitleHeadline")->isChecked(), c.th);
        EXPECT_EQ(box("useTitleCaption")->isChecked(), c.tc);
        EXPECT_EQ(box("useTitleVersionName")->isChecked(), c.tv);
        // The sheet is closed between cases, so the next show reads the preferences afresh.
        controller_->sheet()->reject();
    }
    // Showing stores nothing and announces nothing.
    EXPECT_TRUE(events_.empty() ||
                std::all_of(events_.begin(), events_.end(), [](auto& e) { return e.second == 0; }));
}

// --- Check boxes, replace choice and method ----------------------------------------------

TEST_F(PreferenceSheet, CheckBoxesAreStoredAtOnceAndReadBackByPlistlib) {
    // Every box the other way round from the first-run values.
    struct Case {
        // storedAfterClick is the value after one click, so each box's first-run value is its
        // negation.
        const char* box;
        const char* key;
        bool storedAfterClick;
    };
    const Case cases[] = {
        {"addSmugMugID", prefs::kAddSmugMugID, false},
        {"addSmugMugURL", prefs::kAddSmugMugURL, false},
        {"addSmugMugAlbum", prefs::kAddSmugMugAlbum, false},
        {"autoLogin", prefs::kAutoLogin, false},
        {"openSmugMug", prefs::kOpenSmugMugAfterExport, false},
        {"setLatLong", prefs::kSetLatLongOnExport, true},
        {"resizeImages", prefs::kResizeLargeImages, true},
        {"autoUpdate", prefs::kCheckForUpdates, false},
        {"wantsBetas", prefs::kWantBetas, true},
        {"errorsOnly", prefs::kErrorsOnly, true},
        {"adoptCopies", prefs::kAdoptCopiesOnline, false},
        // Box on = galleries by category = the list form off.
        {"hierarchicalGalleries", prefs::kShowGalleriesAsList, true},
    };
    // Resets to the defaults, so every box starts at its first-run value before it is clicked.
    preferences()->resetToDefaults();
    show();
    // The hierarchical box is the inverse of kShowGalleriesAsList. A stored true shows the box
    // unchecked; every other box shows its stored value as is.
    auto shows = [](const Case& c, bool stored) {
        return c.key == std::string(prefs::kShowGalleriesAsList) ? !stored : stored;
    };
    for (const Case& c : cases) {
        // Shown as stored first.
        EXPECT_EQ(box(c.box)->isChecked(), shows(c, !c.storedAfterClick)) << c.box;
        box(c.box)->click();
    }
    // Choosing duplicate stores kReplaceExisting as false.
    controller_->duplicateRow()->click();
    controller_->updateMethod()->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, the signal for a user's choice, so it is emitted
    // here by hand to make the controller store method 2.
    emit controller_->updateMethod()->activated(2);
    // Before a value is set, the speed limit shows its special text "No limit".
    EXPECT_EQ(controller_->uploadSpeedLimit()->text(), "No limit");
    controller_->uploadSpeedLimit()->setValue(500);

    // Stored without Done, and gone past the sheet: the file on disk as Python reads it.
    const Value stored = readWithPlistlib();
    ASSERT_TRUE(stored.is_object()) << stored.dump();
    for (const Case& c : cases) {
        ASSERT_TRUE(stored.contains(c.key)) << c.key;
        EXPECT_EQ(stored[c.key], c.storedAfterClick) << c.key;
    }
    EXPECT_EQ(stored[prefs::kReplaceExisting], false);
    EXPECT_EQ(stored[prefs::kReplaceMethod], 2);
    EXPECT_EQ(stored[prefs::kUploadSpeedLimit], 500);

    // Only the hierarchical box changes the gallery menu format, so there is one such event. No
    // caption box was clicked, so the caption count stays at 0.
    EXPECT_EQ(events_[Controller::GalleryMenuFormatChangeNotification], 1);
    EXPECT_EQ(events_[Controller::ReplaceOrDuplicateChangeNotification], 1);
    EXPECT_EQ(events_[Controller::ReplaceMethodChangeNotification], 1);
    EXPECT_EQ(events_[Controller::CaptionFormatChangeNotification], 0);

    // Closing the sheet without Done keeps them; a fresh sheet shows them.
    controller_->sheet()->reject();
    // A new controller and released shared preferences mean the boxes below must come from what
    // was written, not from the old widgets.
    controller_ = std::make_unique<Controller>(window_.get());
    VXKestrinPreferences::cleanup();
    show();
    for (const Case& c : cases)
        EXPECT_EQ(box(c.box)->isChecked(), shows(c, c.storedAfterClick)) << c.box;
    EXPECT_TRUE(controller_->duplicateRow()->isChecked());
    EXPECT_FALSE(controller_->replaceRow()->isChecked());
    EXPECT_EQ(controller_->updateMethod()->currentData().toInt(), 2);
    EXPECT_EQ(controller_->uploadSpeedLimit()->value(), 500);
}

// --- Keyword lists -----------------------------------------------------------------------

TEST_F(PreferenceSheet, KeywordListsAreStoredOnlyOnDone) {
    preferences()->setExcludedKeywords({"private", "draft"});
    preferences()->setIncludedKeywords({"Kestrin"});
    show();
    QStringListModel* excluded = controller_->excludedTagsController();
    QStringListModel* included = controller_->includedTagsController();
    EXPECT_EQ(excluded->stringList(), QStringList({"private", "draft"}));
    EXPECT_EQ(included->stringList(), QStringList({"Kestrin"}));

    // Add a row, type over it, remove another, add one left as typed over with nothing.
    controller_->button("excludedTagsAdd")->click();
    ASSERT_EQ(excluded->rowCount(), 3);
    EXPECT_EQ(excluded->index(2).data().toString(), "New Keyword");
    // The surrounding spaces check that Done trims entries.
    excluded->setData(excluded->index(2), QStringLiteral("  secret  "));
    controller_->excludedTagsList()->selectionModel()->select(excluded->index(0),
                                                              QItemSelectionModel::ClearAndSelect);
    // Row 0, "private", was selected, so Remove drops it.
    controller_->button("excludedTagsRemove")->click();
    controller_->button("includedTagsAdd")->click();
    controller_->button("includedTagsAdd")->click();
    included->setData(included->index(1), QStringLiteral("Iceland"));
    // An entry left empty must be dropped when the list is stored.
    included->setData(included->index(2), QString());

    // Leaving any other way stores nothing and applies nothing.
    controller_->sheet()->reject();
    EXPECT_EQ(preferences()->excludedKeywords(), (std::vector<std::string>{"private", "draft"}));
    EXPECT_EQ(keywordUpdates_, 0);
    show();
    EXPECT_EQ(excluded->stringList(), QStringList({"private", "draft"}));

    // The same edits, then Done.
    excluded->setStringList({"draft", "  secret  "});
    included->setStringList({"Kestrin", "Iceland", ""});
    int ended = -1;
    QObject::connect(controller_.get(), &Controller::sheetDidEnd, [&](int code) { ended = code; });
    controller_->button("doneButton")->click();
    // "  secret  " is stored as "secret", and the empty included entry is gone. The keyword hook
    // runs once and the sheet ends with kDone.
    EXPECT_EQ(preferences()->excludedKeywords(), (std::vector<std::string>{"draft", "secret"}));
    EXPECT_EQ(preferences()->includedKeywords(), (std::vector<std::string>{"Kestrin", "Iceland"}));
    EXPECT_EQ(keywordUpdates_, 1);
    EXPECT_EQ(ended, Controller::kDone);
    EXPECT_FALSE(controller_->sheet()->isVisible());
}

// --- Account, updates, About -------------------------------------------------------------

TEST_F(PreferenceSheet, ShowsTheAccountDetails) {
    struct Case {
        Value answer;
        const char *name, *nick, *type, *status, *limit, *vault;
    };
    // 50 * 1048576 bytes shows "50.00 Mb", and 1572864, which is 1.5 * 1048576, shows "1.50 Mb".
    // In the second case the type "Gold" shows "Unknown" and the lowercase "active" shows an empty
    // status. The name comes from the top level when there is no User, and a missing SmugVault
    // shows "No".
    const Case cases[] = {
        {{{"AccountStatus", "Active"},
          {"AccountType", "Pro"},
          {"FileSizeLimit", 50 * 1048576},
          {"SmugVault", true},
          {"User", {{"id", 7}, {"Name", "Ann Example"}, {"NickName", "ann"}}}},
         "Ann Example",
         "ann",
         "Pro",
         "Active",
         "50.00 Mb",
         "Yes"},
        {{{"AccountStatus", "active"},
          {"AccountType", "Gold"},
          {"FileSizeLimit", 1572864},
          {"Name", "Bob"}},
         "Bob",
         "",
         "Unknown",
         "",
         "1.50 Mb",
         "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(std::make_shared<VXSmugMugAccount>(c.answer));
        EXPECT_EQ(controller_->displayNameField()->text(), c.name);
        EXPECT_EQ(controller_->nickNameField()->text(), c.nick);
        EXPECT_EQ(controller_->accountTypeField()->text(), c.type);
        EXPECT_EQ(controller_->accountStatusField()->text(), c.status);
        EXPECT_EQ(controller_->fileLimitField()->text(), c.limit);
        EXPECT_EQ(controller_->smugVaultField()->text(), c.vault);
        controller_->sheet()->reject();
    }
    // Logged out: nothing of the last account stays on show.
    show(nullptr);
    // Without an account the name field reads "Not logged in" and every other field is cleared.
    EXPECT_EQ(controller_->displayNameField()->text(), "Not logged in");
    for (QLabel* field : {controller_->nickNameField(), controller_->accountTypeField(),
                          controller_->accountStatusField(), controller_->fileLimitField(),
                          controller_->smugVaultField()})
        EXPECT_EQ(field->text(), "");
}

TEST_F(PreferenceSheet, CheckNowAsksTheControllerWithTheSheet) {
    show();
    controller_->button("checkForUpdatesNow")->click();
    ASSERT_EQ(checkedOver_.size(), 1u);
    // The update check is handed the sheet itself, so whatever it shows can appear over the sheet.
    EXPECT_EQ(checkedOver_[0], controller_->sheet());
}

TEST_F(PreferenceSheet, AboutComesFromTheBundleResources) {
    controller_->setResourceDirectory(QStringLiteral(KESTRIN_SOURCE_DIR "/plugin/resources"));
    show();
    EXPECT_TRUE(controller_->aboutField()->toPlainText().contains("Kestrin"));
    // With the plugin's resources the About text names Kestrin, and the sheet has six tabs.
    EXPECT_EQ(controller_->tabs()->count(), 6);

    // A bundle without one: an empty About, not a failure.
    auto other = std::make_unique<Controller>(window_.get());
    // A resource folder that does not exist gives an empty About text and still lets the sheet
    // show.
    other->setResourceDirectory(QString::fromStdString((suiteFolder() / "nothing").string()));
    ASSERT_TRUE(other->showPreferenceSheetForAccount(nullptr));
    EXPECT_TRUE(other->aboutText().isEmpty());
    EXPECT_TRUE(other->aboutField()->toPlainText().isEmpty());
}

TEST_F(PreferenceSheet, HeadlessRunsSayWhatToUseInstead) {
    ::setenv("KESTRIN_HEADLESS", "1", 1);
    testing::internal::CaptureStderr();
    const bool shown = controller_->showPreferenceSheetForAccount(nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("KESTRIN_HEADLESS");
    EXPECT_FALSE(shown);
    // Headless, the call returns false and points to "kestrin-account set KEY VALUE" on stderr.
    EXPECT_NE(said.find("kestrin-account set KEY VALUE"), std::string::npos) << said;
}

}  // namespace

// A change that cannot be written is told at once, over the sheet, with the file and the
// remedy; a run of such changes is one alert. Done with unsaved keywords tells it over the window.
TEST_F(PreferenceSheet, AChangeThatIsNotSavedIsToldAtOnce) {
    preferences()->resetToDefaults();
    show();
    // Collects the visible message boxes carrying PreferenceWriteAlert's object name among the
    // children of the given widget.
    const auto alerts = [](QWidget* over) {
        std::vector<QMessageBox*> shown;
        for (auto* box : over->findChildren<QMessageBox*>(
                 QString::fromLatin1(PreferenceWriteAlert::kObjectName)))
            if (box->isVisible()) shown.push_back(box);
        return shown;
    };
    // While the file can be written, a click raises no alert.
    box("autoLogin")->click();
    EXPECT_TRUE(alerts(controller_->sheet()).empty());

    setPreferencesWritable(false);
    const std::string file = preferences()->filePath().string();
    // The first change that cannot be written raises one alert over the sheet. Its informative
    // text names the file and mentions free space.
    box("addSmugMugID")->click();
    ASSERT_EQ(alerts(controller_->sheet()).size(), 1u);
    const std::string detail = alerts(controller_->sheet())[0]->informativeText().toStdString();
    EXPECT_NE(detail.find(file), std::string::npos) << detail;
    EXPECT_NE(detail.find("free space"), std::string::npos) << detail;
    box("addSmugMugURL")->click();
    controller_->duplicateRow()->click();
    // Two more failing changes while the alert is up still leave a single alert.
    EXPECT_EQ(alerts(controller_->sheet()).size(), 1u);
    alerts(controller_->sheet())[0]->close();
    settle();

    // done stores the keyword lists, which cannot be written here. The alert then appears over
    // window_, the sheet's parent, rather than over the sheet.
    controller_->done();
    EXPECT_EQ(alerts(window_.get()).size(), 1u);
    // Writing is turned back on so that the suite's later tests can store preferences.
    setPreferencesWritable(true);
}
