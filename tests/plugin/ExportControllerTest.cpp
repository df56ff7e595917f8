// The principal class and its export controller against kestrin-host's export session: refusals,
// login and gallery loading against kestrin-standin, stale gallery repair, metadata write-back,
// the progress record, the sleep assertion and cancelling.

#include "PlugInHostFixture.h"
#include "platform/FileKeychain.h"
#include "platform/FileNotices.h"
#include "platform/InternalInconsistency.h"
#include "platform/Paths.h"
#include "platform/PreferenceDomain.h"
#include "plugin/PrivateTemporaryFolder.h"
#include "support/PrivateBus.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/VXKestrinImageViewController.h"
#include "ui/VXLoginSheetController.h"

#include <QDialog>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>

namespace kestrin {
namespace {

using test::kPlugInBundle;
using test::PlugInHostFixture;
using test::PluginTestEnvironment;
using namespace std::chrono_literals;

// The host's export interface passed through, counting the calls that end an export.
class CountingHost : public ApertureApiManager, public ApertureExportManager {
  public:
    // Keeps the session that every override forwards to; only shouldFinishExport and
    // shouldCancelExport also bump a counter, so a test can count how often the plug-in tried to
    // end the export even when the session ignores a repeated state.
    explicit CountingHost(std::shared_ptr<ExportSession> session) : session_(std::move(session)) {}
    // Plain ints, read by the test thread only after the event loop has run; they start at zero
    // for each host.
    int cancels = 0;
    int finishes = 0;

    // Passes the session's refusal through as nullptr. Otherwise it hands back this object through
    // an aliasing shared_ptr with an empty owner, so the plug-in never deletes the host; the host
    // must outlive the plug-in that uses it.
    std::shared_ptr<ApertureExportManager> apiForProtocol(const std::string& protocol) override {
        if (!session_->apiForProtocol(protocol)) return nullptr;
        return std::shared_ptr<ApertureExportManager>(std::shared_ptr<void>(), this);
    }
    std::shared_ptr<UiDispatcher> uiDispatcher() override { return session_->uiDispatcher(); }
    NotificationCenter& notificationCenter() override { return session_->notificationCenter(); }
    bool conformsToProtocol(const std::string& protocol, unsigned version) const override {
        return session_->conformsToProtocol(protocol, version);
    }
    WindowHandle window() const override { return session_->window(); }
    std::uint32_t imageCount() const override { return session_->imageCount(); }
    Value propertiesForImageAtIndex(std::uint32_t index) const override {
        return session_->propertiesForImageAtIndex(index);
    }
    ExportThumbnail thumbnailForImageAtIndex(std::uint32_t index, int size) const override {
        return session_->thumbnailForImageAtIndex(index, size);
    }
    bool originalIsMovieAtIndex(std::uint32_t index) const override {
        return session_->originalIsMovieAtIndex(index);
    }
    void shouldBeginExport() override { session_->shouldBeginExport(); }
    // Counted before forwarding, so a call counts even if the session does nothing with it.
    void shouldFinishExport() override {
        ++finishes;
        session_->shouldFinishExport();
    }
    void shouldCancelExport() override {
        ++cancels;
        session_->shouldCancelExport();
    }
    void addCustomMetadataKeyValues(const Value& values, std::uint32_t index) override {
        session_->addCustomMetadataKeyValues(values, index);
    }

  private:
    std::shared_ptr<ExportSession> session_;
};

class ExportControllerTest : public PlugInHostFixture {
  protected:
    // qobject_cast gives null when the login controller is absent or of another class, so this is
    // true only for a real login sheet whose window exists and is visible.
    static bool loginSheetShown(Kestrin& plugIn) {
        auto* sheet = qobject_cast<VXLoginSheetController*>(plugIn.loginController());
        return sheet && sheet->sheet() && sheet->sheet()->isVisible();
    }
};

// KESTRIN_HEADLESS is set before the plug-in is created; posting that the window became key starts
// the automatic login, and its advice is captured from standard error.
TEST_F(ExportControllerTest, HeadlessLoginSheetSaysWhatToRun) {
    makeLibrary(1);
    ::setenv("KESTRIN_HEADLESS", "1", 1);
    Kestrin& plugIn = createPlugIn();
    testing::internal::CaptureStderr();
    session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                        std::any(WindowHandle(&window_)));
    // The login button turns enabled again once the attempt has ended; the extra 100ms lets tasks
    // posted after that finish writing before the capture stops.
    PluginTestEnvironment::runUntil([&] { return plugIn.outlets().loginButton->isEnabled(); });
    PluginTestEnvironment::runFor(100ms);
    const std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("KESTRIN_HEADLESS");
    EXPECT_NE(said.find("run `kestrin-account login`"), std::string::npos) << said;
    EXPECT_FALSE(loginSheetShown(plugIn));
}

TEST_F(ExportControllerTest, IdentityAndCapabilities) {
    makeLibrary(1);
    Kestrin& plugIn = createPlugIn();
    EXPECT_EQ(plugIn.pluginName(), "KestrinForAperture");
    EXPECT_EQ(plugIn.mainNibName(), "Kestrin");
    EXPECT_FALSE(plugIn.isProVersion());
    EXPECT_FALSE(plugIn.allowsOnlyPlugInPresets());
    EXPECT_FALSE(plugIn.allowsMasterExport());
    EXPECT_TRUE(plugIn.allowsVersionExport());
    EXPECT_FALSE(plugIn.wantsFileNamingControls());
    EXPECT_FALSE(plugIn.wantsDestinationPathPrompt());
    // Unlike the fixed defaults above, the destination is created per plug-in instance and checked
    // below.
    EXPECT_FALSE(plugIn.defaultDirectory());
    // A private folder of this export's own, named after the plug-in.
    const std::filesystem::path destination = plugIn.destinationPath();
    EXPECT_EQ(destination.parent_path(), PrivateTemporaryFolder::baseDirectory());
    // rfind with position 0 is a prefix test: 0 means the name starts with "KestrinForAperture-".
    EXPECT_EQ(destination.filename().string().rfind("KestrinForAperture-", 0), 0u) << destination;
    // owner_all alone means mode 0700: the owner may read, write and search, and group and others
    // get nothing.
    EXPECT_EQ(std::filesystem::status(destination).permissions(),
              std::filesystem::perms::owner_all);
    // A second call gives the same folder, so the path is fixed once per instance and not made
    // anew per call.
    EXPECT_EQ(plugIn.destinationPath(), destination.string());
    // Every outlet came from the interface file; the preferences open before any login.
    EXPECT_TRUE(plugIn.outlets().loginLabel && plugIn.outlets().loginButton &&
                plugIn.outlets().versionLabel && plugIn.outlets().albumLoadingProgress &&
                plugIn.outlets().loginProgress && plugIn.outlets().albumPicker &&
                plugIn.outlets().addAccountButton && plugIn.outlets().accountPicker);
    ASSERT_TRUE(plugIn.outlets().preferencesButton && plugIn.outlets().createGalleryButton);
    EXPECT_TRUE(plugIn.outlets().preferencesButton->isEnabled());
    EXPECT_FALSE(plugIn.outlets().createGalleryButton->isEnabled());
    // Repeated calls return the same view object rather than building a new one.
    EXPECT_EQ(plugIn.settingsView(), plugIn.settingsView());
    // Records in host order, found by host index.
    ASSERT_EQ(plugIn.imageDetails().size(), 1u);
    EXPECT_EQ(plugIn.imageDetailsForIndex(0), plugIn.imageDetails()[0]);
    // Index 1 is past the single image, so the lookup gives an empty pointer instead of throwing.
    EXPECT_FALSE(plugIn.imageDetailsForIndex(1));
    // The progress record starts as willBeActivated leaves it.
    plugIn.lockProgress();
    EXPECT_EQ(plugIn.progress()->totalValue, 100u);
    EXPECT_EQ(*plugIn.progress()->message, "");
    plugIn.unlockProgress();
    // Each lockProgress is matched by one unlockProgress, bringing the count back to zero.
    EXPECT_EQ(plugIn.lockCount(), 0);
}

// Builds the session by hand instead of through createPlugIn so that the factory entry can be
// called with a class name directly.
TEST_F(ExportControllerTest, ProPrincipalClassComesFromTheBundleEntry) {
    makeLibrary(1);
    session_ = ExportSession::create(library_->images(), library_.get(), loop_, {});
    session_->setWindow(&window_);
    std::unique_ptr<ApertureExportPlugIn> pro(
        ApertureExportPlugInCreate("KestrinPro", session_.get(), kPlugInBundle.c_str()));
    ASSERT_TRUE(pro);
    EXPECT_EQ(std::filesystem::path(pro->destinationPath())
                  .filename()
                  .string()
                  .rfind("KestrinProForAperture-", 0),
              0u);
    EXPECT_NE(pro->settingsView(), nullptr);
    // An unknown class name gives nullptr rather than a default plug-in.
    EXPECT_EQ(ApertureExportPlugInCreate("Unknown", session_.get(), kPlugInBundle.c_str()),
              nullptr);
}

// The refusals are checked in order, login first, then gallery, then images, so each later case
// first has to satisfy the earlier ones.
TEST_F(ExportControllerTest, RefusesWithoutLoginGalleryOrImages) {
    makeLibrary(2);
    startService();
    storeCredentials();
    Kestrin& plugIn = createPlugIn();

    plugIn.exportManagerShouldBeginExport();
    EXPECT_EQ(
        alerts(),
        "Alert: You must be logged in to export images\n  Buttons: [OK] (nobody to answer)\n");
    // A refusal leaves the host session Idle: the export is never begun.
    EXPECT_EQ(session_->state(), ExportSession::State::Idle);

    ASSERT_TRUE(openAndLogIn());
    // Clearing the collected alert text lets each check see only the alert of the attempt just
    // made.
    alerts_.str("");
    plugIn.exportManagerShouldBeginExport();
    EXPECT_EQ(alerts(),
              "Alert: You must select a destination gallery\n  Buttons: [OK] (nobody to answer)\n");

    // The user removed every image from the browser.
    galleryItem("Paris 2024")->trigger();
    // Every record is taken out of the export, so a gallery is now selected but zero images
    // remain.
    for (const auto& record : plugIn.imageDetails()) record->setShouldExport(false);
    alerts_.str("");
    plugIn.exportManagerShouldBeginExport();
    EXPECT_EQ(alerts(),
              "Alert: There are no images to upload\n  Buttons: [OK] (nobody to answer)\n");
    EXPECT_EQ(session_->state(), ExportSession::State::Idle);
    EXPECT_FALSE(plugIn.isExporting());
    // No sleep assertion was taken, because the export never started.
    EXPECT_EQ(plugIn.assertionID(), 0u);
}

// canStartExport without a gallery is true only if every record, exported or not, replaces an
// earlier upload into a gallery the session knows; count receives the number of records to export.
TEST_F(ExportControllerTest, CanStartWithoutGalleryOnlyWhenEveryImageReplacesAnEarlierUpload) {
    makeLibrary(3);
    Kestrin& plugIn = createPlugIn();
    // Sets image id 77 and gallery 42 on each record; false clears the id to 0, which marks a new
    // upload.
    auto replaceAll = [&](bool replace) {
        for (const auto& record : plugIn.imageDetails()) {
            record->smugMugImage()->setImageId(replace ? 77 : 0);
            record->smugMugImage()->setAlbumId(42);
            record->setReplaceExisting(replace);
        }
    };
    // Starting at -1 shows whether canStartExport wrote the count.
    std::int32_t count = -1;
    replaceAll(true);
    // Not before the galleries of the earlier uploads are known.
    EXPECT_FALSE(plugIn.canStartExport(&count));
    plugIn.session()->setAlbums(
        AlbumList{std::make_shared<VXSmugMugAlbum>(std::string("Lake"), "LK", 42)});
    // With gallery 42 listed, all three records replace uploads: true, and count is 3.
    EXPECT_TRUE(plugIn.canStartExport(&count));
    EXPECT_EQ(count, 3);
    // One new image, even one removed from the export, spoils it.
    plugIn.imageDetails()[1]->smugMugImage()->setImageId(0);
    plugIn.imageDetails()[1]->setShouldExport(false);
    EXPECT_FALSE(plugIn.canStartExport(&count));
    // Record 1 is out of the export, so count is 3 - 1 = 2, yet its id of 0 still refuses the
    // start.
    EXPECT_EQ(count, 2);
    replaceAll(true);
    plugIn.imageDetails()[2]->setReplaceExisting(false);
    // All ids are back, but record 2 no longer replaces, which refuses the start again.
    EXPECT_FALSE(plugIn.canStartExport(&count));
    // A null count pointer counts as a broken precondition and throws rather than being skipped.
    EXPECT_THROW(plugIn.canStartExport(nullptr), InternalInconsistency);
}

// Covers three runs: one with nothing remembered, one with a remembered gallery, and one whose
// remembered gallery no longer exists.
TEST_F(ExportControllerTest, AutomaticLoginLoadsGalleriesAndSelectsTheRememberedOne) {
    makeLibrary(1);
    startService();
    storeCredentials();
    Kestrin& plugIn = createPlugIn();
    // Remember a gallery of the account and one that no longer exists in turn.
    ASSERT_TRUE(openAndLogIn());
    const auto paris = plugIn.session()->albumForName("Paris 2024");
    ASSERT_TRUE(paris);
    EXPECT_TRUE(alerts().empty()) << alerts();
    EXPECT_FALSE(plugIn.outlets().loginButton->isEnabled());
    EXPECT_TRUE(galleryItem("Tokyo Nights"));
    EXPECT_TRUE(galleryItem("Summer at the Lake"));
    // The account picker shows the account that logged in automatically.
    EXPECT_EQ(plugIn.outlets().accountPicker->text().toStdString(), kAccount);
    EXPECT_FALSE(plugIn.album());  // nothing remembered yet

    // Picking the gallery stores it as the last gallery, and a new plug-in reads it after its own
    // login.
    galleryItem("Paris 2024")->trigger();
    // The picker shows the category path joined with " > " down to the gallery name.
    EXPECT_EQ(plugIn.outlets().albumPicker->text().toStdString(), "Travel > Europe > Paris 2024");
    // Destroying the plug-in and creating another one stands in for a later export in the same
    // process.
    plugIn_.reset();
    createPlugIn();
    ASSERT_TRUE(openAndLogIn());
    ASSERT_TRUE(plugIn_->album());
    EXPECT_EQ(plugIn_->album()->albumId(), paris->albumId());
    EXPECT_EQ(plugIn_->outlets().albumPicker->text().toStdString(), "Travel > Europe > Paris 2024");

    // A remembered gallery that is gone leaves the current gallery unset.
    VXKestrinPreferences::sharedDefaults()->setLastGalleryID(987654321);
    plugIn_.reset();
    createPlugIn();
    ASSERT_TRUE(openAndLogIn());
    EXPECT_FALSE(plugIn_->album());
}

TEST_F(ExportControllerTest, WithoutUsableCredentialsTheLoginSheetIsOffered) {
    // Two ways automatic login cannot proceed: nothing stored while it is on, or credentials
    // stored while it is off; each must end at the login sheet.
    struct Case {
        const char* name;
        bool automatic;
        bool stored;
    };
    for (const Case c :
         {Case{"nothing stored", true, false}, Case{"automatic login off", false, true}}) {
        SCOPED_TRACE(c.name);
        makeLibrary(1);
        if (!standin_) startService();
        if (c.stored) storeCredentials();
        VXKestrinPreferences::sharedDefaults()->setShouldLoginAutomatically(c.automatic);
        Kestrin& plugIn = createPlugIn();
        session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                            std::any(WindowHandle(&window_)));
        ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return loginSheetShown(plugIn); }));
        EXPECT_TRUE(plugIn.outlets().loginButton->isEnabled());
        EXPECT_FALSE(plugIn.session()->isLoggedIn());
        alerts_.str("");
        // Drops the plug-in before the next round builds a new library and plug-in.
        plugIn_.reset();
    }
}

// Damaged settings and keywords, and a credentials file others can read: one alert says what
// happened to each file and what to do, and a second login attempt does not say it again.
TEST_F(ExportControllerTest, FilesThatCouldNotBeUsedAreToldOncePerRun) {
    // Damages three files before the plug-in starts: the preferences, the keywords and the
    // credentials' mode. Each must be named in exactly one alert.
    makeLibrary(1);
    startService();
    // Drops notices left by earlier tests so only this run's count.
    FileNotices::take();
    const auto preferencesFile = PreferenceDomain::forBundle().filePath();
    // Truncates the preferences to a cut-off property list that cannot be parsed.
    std::ofstream(preferencesFile, std::ios::trunc) << "<plist><dict><key>cut";
    // Read again at once, so that updates stay off and the login is stored afresh.
    VXKestrinPreferences::sharedDefaults()->setCheckForUpdates(false);
    storeCredentials();
    // The keychain is chosen once per process, in whatever folder the first test had.
    auto* store = dynamic_cast<FileKeychain*>(&Keychain::defaultKeychain());
    ASSERT_TRUE(store);
    const auto credentials = store->path();
    ::chmod(credentials.c_str(), 0644);
    const auto keywords = env_.root / "data" / "Kestrin" / "Kestrin.keywords";
    std::ofstream(keywords, std::ios::trunc) << "garbage";

    Kestrin& plugIn = createPlugIn();
    session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                        std::any(WindowHandle(&window_)));
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return loginSheetShown(plugIn); }));
    PluginTestEnvironment::runFor(100ms);
    const std::string told = alerts();
    // Each part must be found once, and a second search starting just past the first hit must
    // fail, so no part is reported twice.
    for (const std::string& part :
         {preferencesFile.string() + " was damaged", keywords.string() + " was damaged",
          "'chmod 600 " + credentials.string() + "'"}) {
        const size_t at = told.find(part);
        EXPECT_NE(at, std::string::npos) << part << "\n" << told;
        EXPECT_EQ(told.find(part, at + 1), std::string::npos) << part << "\n" << told;
    }

    alerts_.str("");
    // A second login in the same run: the enabled button marks its end, and the chmod advice must
    // not come back.
    plugIn.outlets().loginButton->click();
    ASSERT_TRUE(
        PluginTestEnvironment::runUntil([&] { return plugIn.outlets().loginButton->isEnabled(); }));
    PluginTestEnvironment::runFor(100ms);
    EXPECT_EQ(alerts().find("chmod"), std::string::npos) << alerts();
    ::chmod(credentials.c_str(), 0600);
}

TEST_F(ExportControllerTest, RevokedTokenShowsTheErrorThenTheLoginSheet) {
    makeLibrary(1);
    startService();
    storeCredentials();
    standin_->revokeToken(*VXKestrinPreferences::sharedDefaults()->connectionKey());
    Kestrin& plugIn = createPlugIn();
    session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                        std::any(WindowHandle(&window_)));
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return loginSheetShown(plugIn); }));
    PluginTestEnvironment::runFor(100ms);
    EXPECT_NE(alerts().find("SmugMug request to check access token failed."), std::string::npos)
        << alerts();
    // After the failure the login button is usable again beside the sheet.
    EXPECT_TRUE(plugIn.outlets().loginButton->isEnabled());
}

TEST_F(ExportControllerTest, FailedGalleryListIsReportedAndTheMenuStaysDisabled) {
    makeLibrary(1);
    startService();
    storeCredentials();
    standin_->fault(
        {{"match", "smugmug.albums.get"}, {"stat", {{"code", 5}, {"message", "Invalid album"}}}});
    Kestrin& plugIn = createPlugIn();
    session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                        std::any(WindowHandle(&window_)));
    ASSERT_TRUE(PluginTestEnvironment::runUntil(
        [&] { return alerts().find("galleries") != std::string::npos; }));
    // The whole alert text must match: title, the service's message indented, and the single OK
    // button.
    EXPECT_EQ(alerts(),
              "Alert: SmugMug request to get galleries failed.\n  Invalid album\n"
              "  Buttons: [OK] (nobody to answer)\n");
    EXPECT_FALSE(plugIn.outlets().albumPicker->isEnabled());
    // A failed load leaves the gallery picker disabled and its spinner hidden.
    EXPECT_FALSE(plugIn.outlets().albumLoadingProgress->isVisible());
}

// Image 0 carries metadata of an earlier upload into gallery 999999, which the account does not
// have; image 1 has none.
TEST_F(ExportControllerTest, RecordOfADeletedGalleryBecomesANewUpload) {
    makeLibrary(2);
    startService();
    storeCredentials();
    const auto images = library_->images();
    library_->addCustomMetadata(
        images[0].id,
        {{"SmugMug ID", "5123"}, {"SmugMug Gallery ID", "999999"}, {"SmugMug Account", kAccount}});
    Kestrin& plugIn = createPlugIn();
    auto stale = plugIn.imageDetailsForIndex(0);
    // Before login the stored metadata is taken at face value: id 5123, marked for replacement.
    ASSERT_EQ(stale->smugMugImage()->imageId(), 5123u);
    ASSERT_TRUE(stale->replaceExisting());
    ASSERT_TRUE(openAndLogIn());
    // After login the gallery list shows 999999 is gone, so the record is reset to a new upload
    // with zero ids and no replacement.
    EXPECT_EQ(stale->smugMugImage()->imageId(), 0u);
    EXPECT_EQ(stale->smugMugImage()->albumId(), 0u);
    EXPECT_FALSE(stale->replaceExisting());
    // Image 1 had no earlier upload and stays at zero.
    EXPECT_EQ(plugIn.imageDetailsForIndex(1)->smugMugImage()->imageId(), 0u);
}

// Metadata written back through the host lands in its library.
class WriteBackTest : public PlugInHostFixture {
  protected:
    // No service runs here: the session gets its gallery list and user name directly, and the
    // record gets remote values by hand.
    void SetUp() override {
        makeLibrary(1);
        createPlugIn();
        auto session = plugIn_->session();
        auto listed = std::make_shared<VXSmugMugAlbum>(std::string("Lake"), "LK", 42);
        session->setAlbums(AlbumList{listed});
        session->setUserName(std::string("Ann"));
        record_ = plugIn_->imageDetailsForIndex(0);
        auto remote = record_->smugMugImage();
        // The uint64 operand keeps the sum from wrapping: 4294967295 + 7 = 4294967302, an id wider
        // than 32 bits, which checks that no step truncates it.
        remote->setImageId(std::numeric_limits<std::uint32_t>::max() + std::uint64_t(7));
        remote->setKey("IMGKEY");
        remote->setAlbumId(42);
        remote->setMd5Sum("0123456789abcdef0123456789abcdef");
        remote->setUrl("http://kestrintester.smugmug.com/photos/1");
    }

    // Reads back the custom metadata the host library now holds for the first image.
    std::map<std::string, std::string> stored() {
        return library_->imageById(library_->images()[0].id)->customMetadata;
    }
    void setPreferences(bool id, bool url, bool album) {
        auto preferences = VXKestrinPreferences::sharedDefaults();
        preferences->setShouldAddSmugMugID(id);
        preferences->setShouldAddSmugMugURL(url);
        preferences->setShouldAddSmugMugAlbum(album);
    }

    std::shared_ptr<VXSmugMugImageObject> record_;
};

TEST_F(WriteBackTest, EveryKeyIsWrittenAndReadsBackInALaterExport) {
    setPreferences(true, true, true);
    plugIn_->updateMetaDataForImage(record_);
    auto values = stored();
    // The full 64-bit id is written as text.
    EXPECT_EQ(values["SmugMug ID"], "4294967302");
    EXPECT_EQ(values["SmugMug Image Key"], "IMGKEY");
    EXPECT_EQ(values["SmugMug Gallery ID"], "42");
    EXPECT_EQ(values["SmugMug Gallery Key"], "LK");
    EXPECT_EQ(values["SmugMug MD5 Sum"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(values["SmugMug Account"], "Ann");
    EXPECT_EQ(values["SmugMug URL"], "http://kestrintester.smugmug.com/photos/1");
    EXPECT_EQ(values["SmugMug Gallery"], "Lake");
    // "2012-05-01 13:45:10 +0000"
    ASSERT_EQ(values["SmugMug Upload Date"].size(), 25u) << values["SmugMug Upload Date"];
    EXPECT_EQ(values["SmugMug Upload Date"][4], '-');
    EXPECT_EQ(values["SmugMug Upload Date"][19], ' ');

    // The next export recognises the image, its identifier in full.
    auto later = VXSmugMugImageObject::initWithDetails(session_->propertiesForImageAtIndex(0));
    EXPECT_EQ(later->smugMugImage()->imageId(), 4294967302u);
    EXPECT_EQ(later->currentMD5Sum(), "0123456789abcdef0123456789abcdef");
}

// With the id preference off, none of the id, key, checksum, account or date keys are written; the
// URL and gallery flags each add just one key.
TEST_F(WriteBackTest, PreferencesChooseTheKeys) {
    struct Case {
        const char* name;
        bool id, url, album;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"url only", false, true, false, {"SmugMug URL"}},
        {"gallery only", false, false, true, {"SmugMug Gallery"}},
        {"none", false, false, false, {}},
    };
    // The service session and remote values are kept across cases and given to each new plug-in.
    auto session = plugIn_->session();
    auto remote = record_->smugMugImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A library of its own for each case, from the same photos.
        plugIn_.reset();
        session_.reset();
        std::optional<KError> error;
        library_ =
            LibraryDatabase::open(env_.root / (std::string(c.name) + ".sqlite"), true, &error);
        ASSERT_TRUE(library_);
        // Imports the same photos into the new library; the callback ignores whatever it is
        // passed.
        Importer importer(*library_, [](const std::filesystem::path&, const std::string&) {});
        importer.importPaths({env_.root / "photos" / "Trip"});
        createPlugIn();
        plugIn_->setSession(session);
        setPreferences(c.id, c.url, c.album);
        auto record = plugIn_->imageDetailsForIndex(0);
        record->setSmugMugImage(remote);
        plugIn_->updateMetaDataForImage(record);
        std::vector<std::string> keys;
        // std::map iterates in key order, so each list compares in sorted order.
        for (const auto& entry : stored()) keys.push_back(entry.first);
        EXPECT_EQ(keys, c.keys);
    }
}

// Gallery 43 is not in the session's list, so all three gallery keys are left out while the id and
// checksum are still written.
TEST_F(WriteBackTest, GalleryTheSessionDoesNotListLeavesOutTheGalleryKeys) {
    setPreferences(true, false, true);
    record_->smugMugImage()->setAlbumId(43);
    plugIn_->updateMetaDataForImage(record_);
    auto values = stored();
    EXPECT_EQ(values.count("SmugMug ID"), 1u);
    EXPECT_EQ(values.count("SmugMug MD5 Sum"), 1u);
    EXPECT_EQ(values.count("SmugMug Gallery ID"), 0u);
    EXPECT_EQ(values.count("SmugMug Gallery Key"), 0u);
    EXPECT_EQ(values.count("SmugMug Gallery"), 0u);
    // A null record throws as a broken precondition.
    EXPECT_THROW(plugIn_->updateMetaDataForImage(nullptr), InternalInconsistency);
}

TEST_F(ExportControllerTest, ProgressSettersAndUploadProgressEvents) {
    makeLibrary(1);
    Kestrin& plugIn = createPlugIn();
    plugIn.imageDetailsForIndex(0)->setImageDataSize(5000);
    // The total comes from the record's data size, here 5000 bytes.
    plugIn.updateProgress("Uploading photo0", 0);
    // Copies the record under the lock so each check reads one consistent state.
    auto read = [&] {
        plugIn.lockProgress();
        ExportProgress copy = *plugIn.progress();
        plugIn.unlockProgress();
        return copy;
    };
    EXPECT_EQ(read().totalValue, 5000u);
    EXPECT_EQ(read().currentValue, 0u);
    EXPECT_EQ(*read().message, "Uploading photo0");

    auto& center = NotificationCenter::defaultCenter();
    // currentValue follows the bytes written, and the message stays as it was.
    center.post("ImageDataSentNotification", {},
                {{"ImageTotalBytesWritten", 1000}, {"ImageTotalBytes", 5000}});
    EXPECT_EQ(read().currentValue, 1000u);
    EXPECT_EQ(*read().message, "Uploading photo0");
    center.post("ImageDataSentNotification", {},
                {{"ImageTotalBytesWritten", 5000}, {"ImageTotalBytes", 5000}});
    // When written equals the total, the message changes to waiting for the server.
    EXPECT_EQ(*read().message, "Waiting for confirmation");
    center.post("UploadProgressNotification", {},
                {{"ImageIndexKey", 0}, {"ImageMessageKey", "Checking photo0"}});
    // A progress event for image 0 replaces the message and sets the bar back to 0.
    EXPECT_EQ(*read().message, "Checking photo0");
    EXPECT_EQ(read().currentValue, 0u);

    // A reader's copy of the message survives its replacement; the lock is recursive.
    plugIn.lockProgress();
    // The message is held by a shared pointer, so this copy keeps the old text alive after the
    // setter swaps in a new one.
    auto held = plugIn.progress()->message;
    // The setter takes the lock again on this same thread without blocking; its third argument
    // becomes currentValue.
    plugIn.setProgressMessage("next", 10, 3);
    EXPECT_EQ(plugIn.lockCount(), 1);
    plugIn.unlockProgress();
    EXPECT_EQ(*held, "Checking photo0");
    EXPECT_EQ(read().currentValue, 3u);
    EXPECT_EQ(plugIn.lockCount(), 0);

    // An unchanged image is done: the bar is full, not empty.
    plugIn.imageSkipped("Skipping 1 of 1, photo0 is unchanged", 0);
    EXPECT_EQ(*read().message, "Skipping 1 of 1, photo0 is unchanged");
    EXPECT_EQ(read().totalValue, 5000u);
    EXPECT_EQ(read().currentValue, 5000u);

    // After deactivation the events no longer reach the plug-in.
    plugIn.willBeDeactivated();
    center.post("UploadProgressNotification", {},
                {{"ImageIndexKey", 0}, {"ImageMessageKey", "ignored"}});
    EXPECT_EQ(*read().message, "Skipping 1 of 1, photo0 is unchanged");
}

// The preference is read again on each event and applied to every record, first off, then on.
TEST_F(ExportControllerTest, CaptionAndReplaceEventsReachEveryRecord) {
    makeLibrary(2);
    Kestrin& plugIn = createPlugIn();
    VXKestrinPreferences::sharedDefaults()->setShouldReplaceExistingImages(false);
    NotificationCenter::defaultCenter().post("ReplaceOrDuplicateChangeNotification");
    for (const auto& record : plugIn.imageDetails()) EXPECT_FALSE(record->replaceExisting());
    VXKestrinPreferences::sharedDefaults()->setShouldReplaceExistingImages(true);
    NotificationCenter::defaultCenter().post("ReplaceOrDuplicateChangeNotification");
    for (const auto& record : plugIn.imageDetails()) EXPECT_TRUE(record->replaceExisting());
}

// The sleep assertion against logind on a private system bus.
class SleepAssertionTest : public PlugInHostFixture {};

// Uses python3-dbusmock's logind on a private bus; skips when either cannot start.
TEST_F(SleepAssertionTest, HeldThroughLogindAndReleasedOnce) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no private D-Bus daemon";
    const std::string log = (env_.root / "logind.log").string();
    if (!bus.startTemplate("logind", "org.freedesktop.login1", true, log))
        GTEST_SKIP() << "python3-dbusmock's logind template did not start";
    makeLibrary(1);
    Kestrin& plugIn = createPlugIn();
    plugIn.preventSleep();
    // The assertion id is the file descriptor that logind returned for the inhibitor lock.
    const std::uint32_t id = plugIn.assertionID();
    ASSERT_GT(id, 0u);
    // The descriptor is the held lock.
    EXPECT_NE(::fcntl(static_cast<int>(id), F_GETFD), -1);
    const std::string calls = test::PrivateBus::readFile(log);
    // The log records what was inhibited, who asked, why, and in which mode.
    EXPECT_NE(calls.find("Inhibit \"idle\" \"Kestrin\" \"Exporting images to SmugMug\" \"block\""),
              std::string::npos)
        << calls;
    plugIn.enableSleep();
    EXPECT_EQ(plugIn.assertionID(), 0u);
    // Releasing closes the descriptor, so fcntl now fails on it.
    EXPECT_EQ(::fcntl(static_cast<int>(id), F_GETFD), -1);
    plugIn.enableSleep();  // nothing more to release
    EXPECT_EQ(plugIn.assertionID(), 0u);
}

// With no logind on the bus the request fails, the id stays 0, and enableSleep has nothing to
// release.
TEST_F(SleepAssertionTest, WithoutLogindTheAssertionIsZero) {
    test::PrivateBus bus;  // a bus on which no logind runs
    if (!bus.ok()) GTEST_SKIP() << "no private D-Bus daemon";
    makeLibrary(1);
    Kestrin& plugIn = createPlugIn();
    plugIn.preventSleep();
    EXPECT_EQ(plugIn.assertionID(), 0u);
    plugIn.enableSleep();
}

TEST_F(SleepAssertionTest, CancelReleasesTheAssertionRemovesTheFilesAndTellsTheHostOnce) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no private D-Bus daemon";
    const std::string log = (env_.root / "logind.log").string();
    if (!bus.startTemplate("logind", "org.freedesktop.login1", true, log))
        GTEST_SKIP() << "python3-dbusmock's logind template did not start";
    makeLibrary(1);
    // createPlugIn sets up the session and library; its plug-in is then dropped so that one built
    // on the counting host replaces it.
    createPlugIn();
    plugIn_.reset();
    // The host's interface, counting what the plug-in tells it: the session itself ignores a
    // repeated state.
    CountingHost host(session_);
    auto plugIn = Kestrin::initWithAPIManager(&host, kPlugInBundle);
    ASSERT_TRUE(plugIn);
    plugIn->preventSleep();
    const int held = static_cast<int>(plugIn->assertionID());
    ASSERT_GT(held, 0);
    const std::string folder = plugIn->destinationPath();
    // A rendered file in the export folder, which cancelling has to remove along with the folder.
    std::ofstream(folder + "/photo0.jpg") << "rendered";
    // The host's cancel and the plug-in's own cancel both run; the host must still hear about the
    // cancel only once.
    plugIn->exportManagerShouldCancelExport();
    plugIn->cancelExport();
    PluginTestEnvironment::runFor(100ms);
    EXPECT_TRUE(plugIn->isCancelled());
    EXPECT_EQ(plugIn->assertionID(), 0u);
    EXPECT_EQ(::fcntl(held, F_GETFD), -1);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(host.cancels, 1);
    // A cancelled export never tells the host it finished.
    EXPECT_EQ(host.finishes, 0);
    EXPECT_EQ(session_->state(), ExportSession::State::Cancelled);
}

// Whole exports through the host's session against the stand-in.
class ExportOutcomeTest : public PlugInHostFixture {
  protected:
    // Clears headless mode and the interface file directory so later tests get the defaults.
    ~ExportOutcomeTest() override {
        ::unsetenv("KESTRIN_HEADLESS");
        InterfaceFileLoader::setResourceDirectory(QString());
    }
    // EXPECT rather than ASSERT because a reference must be returned; a missing gallery makes the
    // begin call refused, which the callers' checks against Idle catch.
    Kestrin& loggedInWithGallery(int images) {
        makeLibrary(images);
        startService();
        storeCredentials();
        Kestrin& plugIn = createPlugIn();
        EXPECT_TRUE(openAndLogIn());
        if (QAction* item = galleryItem("Paris 2024")) item->trigger();
        return plugIn;
    }
};

// The host's session here runs no plug-in of its own: the test makes the host's calls.
TEST_F(ExportOutcomeTest, ImagesThatNeverArriveFailInsteadOfHangingTheExport) {
    Kestrin& plugIn = loggedInWithGallery(3);
    ::setenv("KESTRIN_HEADLESS", "1", 1);  // the error list goes to standard error
    plugIn.exportManagerShouldBeginExport();
    ASSERT_NE(session_->state(), ExportSession::State::Idle) << alerts();
    // Once the export runs, the browser no longer takes images out of it.
    auto* view =
        qobject_cast<VXKestrinImageViewController*>(plugIn.outlets().viewController.data());
    ASSERT_TRUE(view);
    // Removing item 0 from the browser during the export changes nothing: three records remain and
    // record 0 is still exported.
    view->imageBrowserRemoveItemsAtIndexes(*view->imageBrowser(), {0});
    EXPECT_EQ(view->imageDetails().size(), 3u);
    EXPECT_TRUE(plugIn.imageDetailsForIndex(0)->shouldExport());
    // One image fails to render; the host hands over neither of the others.
    testing::internal::CaptureStderr();
    plugIn.exportManagerDidFailToWriteImageAtIndex(0, "cannot be rendered: the file is cut short");
    // The host ends without handing over images 1 and 2.
    plugIn.exportManagerDidFinishExport();
    const bool finished = PluginTestEnvironment::runUntil(
        [&] { return session_->state() == ExportSession::State::Finished; }, 60s);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished) << "the export waits for images that never come";
    ASSERT_TRUE(session_->outcome());
    EXPECT_EQ(session_->outcome()->total, 3u);
    // 1 failed render plus 2 images never handed over gives 3 failed and 0 uploaded out of 3.
    EXPECT_EQ(session_->outcome()->failed, 3u);
    EXPECT_EQ(session_->outcome()->uploaded, 0u);
    EXPECT_NE(said.find("the file is cut short"), std::string::npos) << said;
    EXPECT_NE(said.find("did not hand the image over"), std::string::npos) << said;
}

TEST_F(ExportOutcomeTest, AnErrorWindowThatCannotBeShownStillEndsTheExport) {
    Kestrin& plugIn = loggedInWithGallery(2);
    // A bundle whose error view is unusable.
    const auto resources = env_.root / "resources";
    std::filesystem::create_directories(resources);
    // An error view file holding just an empty top-level widget, which the error window cannot be
    // built from.
    std::ofstream(resources / "KestrinErrorView.ui")
        << "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"KestrinErrorView\"/></ui>";
    // The loader reads interface files from this folder from now on, until the destructor clears
    // it.
    InterfaceFileLoader::setResourceDirectory(QString::fromStdString(resources.string()));
    plugIn.exportManagerShouldBeginExport();
    ASSERT_NE(session_->state(), ExportSession::State::Idle) << alerts();
    plugIn.exportManagerDidFailToWriteImageAtIndex(0, "cannot be rendered");
    plugIn.exportManagerDidFailToWriteImageAtIndex(1, "cannot be rendered");
    ASSERT_TRUE(PluginTestEnvironment::runUntil(
        [&] { return session_->state() == ExportSession::State::Finished; }, 60s))
        << "the export waits for a window that is not there";
    ASSERT_TRUE(session_->outcome());
    // Both images count as failed, even though their error window never appeared.
    EXPECT_EQ(session_->outcome()->failed, 2u);
}

}  // namespace
}  // namespace kestrin
