// Accounts in the export window against kestrin-standin with two accounts: adding one (and
// cancelling that), switching between them, the account manager sheet and the event it posts
// when it closes, and what an export under way keeps: its account, gallery and records.

#include "PlugInHostFixture.h"
#include "api/VXSmugMugAlbum.h"
#include "oauth/OAToken.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretServiceKeychain.h"
#include "settings/VXKestrinAccountPreferences.h"
#include "ui/VXAccountManagerViewController.h"
#include "ui/VXLoginSheetController.h"

#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace kestrin {
namespace {

using test::PluginTestEnvironment;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The first account is the one the stand-in approves interactive logins for.
constexpr const char* kSecond = "Second Tester";
// Each seeded account owns one category tree and one album, and no title is shared between them. A
// gallery found in the menu therefore shows which account's galleries were loaded. firstGalleryOf
// depends on these titles.
constexpr const char* kSeed = R"({"Accounts": [
  {"Name": "Second Tester", "NickName": "secondtester",
   "Categories": [{"Name": "Work"}],
   "Albums": [{"Title": "Client Shoot", "Category": "Work"}]},
  {"Name": "Kestrin Tester", "NickName": "kestrintester",
   "Categories": [{"Name": "Travel", "SubCategories": [{"Name": "Europe"}]}],
   "Albums": [{"Title": "Paris 2024", "Category": "Travel", "SubCategory": "Europe"}]}
]})";

// Each test starts from fresh state. SetUp creates a new standin_ server seeded with the two
// accounts in kSeed, and a two-image library. The helpers store logins directly into the keychain
// and the preferences, bypassing the login sheet. readyAs waits until the window reflects a given
// account. handOverImages performs the host's side of an export.
class AccountSwitchingTest : public test::PlugInHostFixture {
  protected:
    void SetUp() override {
        // The seed goes to a file under env_.root before the server starts, because the server
        // receives it by path on its command line.
        const auto seed = env_.root / "seed.json";
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before the server process reads it.
        std::ofstream(seed) << kSeed;
        standin_ = std::make_unique<test::ServiceStandin>(
            env_.root, std::vector<std::string>{"--auto-approve", "--seed", seed.string()});
        ::setenv("BROWSER", "true", 1);
        // Two images; handOverImages walks all of them, and the write-back test checks indices 0
        // and 1.
        makeLibrary(2);
    }
    // setenv is process-wide, so BROWSER is unset here to keep it from leaking into later tests in
    // the same binary.
    void TearDown() override { ::unsetenv("BROWSER"); }

    // A login of `name` as `kestrin-account login` leaves it.
    void storeLogin(const std::string& name) {
        // The standin_ control endpoint mints a Modify token for the named account directly,
        // skipping the interactive request/approve/access exchange.
        Value token =
            standin_->control("POST", "tokens", {{"Account", name}, {"Permissions", "Modify"}});
        // The same key is stored both as the keychain entry's key and as the record's connection
        // key; the plug-in finds the secret only when the two match.
        const std::string key = token["oauth_token"].get<std::string>();
        // An ASSERT in a void helper returns only from the helper; the calling test keeps running
        // after a failed store.
        ASSERT_EQ(OAToken(key, token["oauth_token_secret"].get<std::string>())
                      .storeInDefaultKeychainWithAppName(kKeychainAppName, name),
                  0);
        // Only the connection key is set; the record's last gallery keeps its default.
        VXKestrinAccountPreferences record;
        record.setConnectionKey(key);
        // storeLogin never sets the current account, so each caller chooses it explicitly
        // afterwards.
        VXKestrinPreferences::sharedDefaults()->setAccountDetails(record, name);
    }
    // Both accounts remembered, the first one in use.
    void storeBothLogins() {
        // kAccount is stored before kSecond, matching the menu order the account-menu test
        // expects.
        storeLogin(kAccount);
        storeLogin(kSecond);
        VXKestrinPreferences::sharedDefaults()->setCurrentAccountName(std::string(kAccount));
    }

    // Logged in as `name` with that account's galleries in the menu.
    bool readyAs(const std::string& name) {
        // runUntil spins the event loop until all four checks hold in the same pass, and returns
        // false if its limit passes first.
        return PluginTestEnvironment::runUntil([&] {
            // Re-read on every pass: switching accounts can replace plugIn_->session(), and a
            // pointer taken earlier would keep checking the old object.
            auto session = plugIn_->session();
            // An enabled album picker alone could still show the previous account's menu.
            // Requiring a gallery that only this account owns proves the menu was rebuilt for it.
            return session->isLoggedIn() && session->userName() == name &&
                   plugIn_->outlets().albumPicker->isEnabled() && galleryItem(firstGalleryOf(name));
        });
    }
    static std::string firstGalleryOf(const std::string& name) {
        // Any name other than kAccount maps to "Client Shoot", so this helper is only meaningful
        // for the two seeded accounts.
        return name == kAccount ? "Paris 2024" : "Client Shoot";
    }
    // Returns nullptr when no item has exactly that text. Tests call trigger() on the result
    // directly, so they pass only names expected to be in the menu.
    QAction* accountItem(const std::string& name) {
        for (QAction* item : plugIn_->outlets().accountPicker->popUpMenu()->actions())
            if (item->text().toStdString() == name) return item;
        return nullptr;
    }
    Names accountMenu() {
        Names items;
        for (QAction* item : plugIn_->outlets().accountPicker->popUpMenu()->actions())
            items.push_back(item->isSeparator() ? "---" : item->text().toStdString());
        return items;
    }
    // A headless plug-in whose automatic login ends without an account: whether it told the user
    // (an alert, the Log In button back) and what it wrote to stderr meanwhile.
    std::pair<bool, std::string> startHeadlessLogin() {
        ::setenv("KESTRIN_HEADLESS", "1", 1);
        // The plug-in is created after KESTRIN_HEADLESS is set, so it starts in headless mode.
        Kestrin& plugIn = createPlugIn();
        // Capture starts before the notification, so everything the automatic login prints is
        // collected; it must be ended by GetCapturedStderr on every path.
        testing::internal::CaptureStderr();
        // Posting window-did-become-key is what starts the automatic login.
        session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                            std::any(WindowHandle(&window_)));
        // Both conditions are required: the Log In button enabled again and at least one alert
        // raised. On timeout this is false, but capture still ends below.
        const bool told = PluginTestEnvironment::runUntil(
            [&] { return plugIn.outlets().loginButton->isEnabled() && !alerts().empty(); });
        // A further 200 ms lets output written just after the alert reach stderr before capture
        // stops.
        PluginTestEnvironment::runFor(200ms);
        std::string said = testing::internal::GetCapturedStderr();
        ::unsetenv("KESTRIN_HEADLESS");
        return {told, std::move(said)};
    }
    VXLoginSheetController* loginSheet() {
        // qobject_cast yields nullptr both when there is no login controller and when it has
        // another type, so loginSheetShown treats either case as not shown.
        return qobject_cast<VXLoginSheetController*>(plugIn_->loginController());
    }
    bool loginSheetShown() {
        // Each layer is checked before the next is dereferenced.
        return loginSheet() && loginSheet()->sheet() && loginSheet()->sheet()->isVisible();
    }
    VXAccountManagerViewController* accountManager() {
        // nullptr when no account manager exists; the export test relies on this to prove
        // manageAccounts opened nothing.
        return qobject_cast<VXAccountManagerViewController*>(plugIn_->accountManager());
    }
    void removeInAccountManager(const std::string& name) {
        // Selects the account's row and presses remove, but leaves the sheet open. Closing it with
        // doneButton is a separate step, and that step triggers the menu rebuild.
        auto* sheet = accountManager();
        // These ASSERTs return from the helper only; the caller goes on to use the sheet.
        ASSERT_TRUE(sheet && sheet->sheet() && sheet->sheet()->isVisible());
        const auto& names = sheet->accounts();
        // The row is taken from the account's position in accounts(), which assumes the table
        // lists rows in that same order.
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end()) << name;
        // ClearAndSelect with Rows leaves exactly this row selected. For example, the second name
        // in accounts() selects row 1.
        sheet->tableView()->selectionModel()->select(
            sheet->tableView()->model()->index(static_cast<int>(at - names.begin()), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        sheet->removeButton()->click();
    }
    // What the host does with each image once the export has begun: hand over the rendered
    // data, write it into the plug-in's folder, report the write.
    void handOverImages(Kestrin& plugIn) {
        // Index i is both the position in images() and the export index passed to every callback.
        const auto images = library_->images();
        // The plug-in's temporary folder may not exist yet, and the ofstream write below is not
        // checked.
        std::filesystem::create_directories(plugIn.tempDirectoryPath());
        // The per-image order follows the host: should-export, will-export, should-write, file on
        // disk, did-write. The file must exist before did-write reports its path.
        for (std::uint32_t i = 0; i < images.size(); ++i) {
            ASSERT_TRUE(plugIn.exportManagerShouldExportImageAtIndex(i));
            plugIn.exportManagerWillExportImageAtIndex(i);
            // The bytes come from the library's original file. The empty check catches an
            // unreadable path before anything is uploaded.
            std::ifstream in(images[i].metadata.path, std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
            ASSERT_FALSE(bytes.empty());
            // For example "photo0.jpg" and "photo1.jpg". The same relative name goes to
            // should-write and to did-write.
            const std::string name = "photo" + std::to_string(i) + ".jpg";
            ASSERT_TRUE(
                plugIn.exportManagerShouldWriteImageData(ExportData::fromVector(bytes), name, i));
            std::ofstream(plugIn.tempDirectoryPath() + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            // Only the name relative to tempDirectoryPath is reported, not the full path.
            plugIn.exportManagerDidWriteImageDataToRelativePath(name, i);
        }
    }
    bool exportFinished() {
        // The 120 s limit covers the uploads to the standin_ server.
        return PluginTestEnvironment::runUntil(
            [&] { return session_->state() == ExportSession::State::Finished; }, 120s);
    }
    std::map<std::string, std::string> stored(size_t index) {
        // The image is looked up by id on every call, so metadata written back during the export
        // is read as stored now.
        return library_->imageById(library_->images()[index].id)->customMetadata;
    }
};

// While the add-account sheet is up, newSession holds the session being added. Cancelling must
// drop it, and the account menu must still log in afterwards.
TEST_F(AccountSwitchingTest, CancelledAddAccountLeavesTheWindowAbleToLogIn) {
    storeBothLogins();
    Kestrin& plugIn = createPlugIn();
    ASSERT_TRUE(openAndLogIn());
    plugIn.addAccount();
    ASSERT_TRUE(loginSheetShown());
    EXPECT_TRUE(plugIn.newSession());
    loginSheet()->cancelButton()->click();
    // After cancel there is no pending session, so the next login goes through the chosen account.
    EXPECT_FALSE(plugIn.newSession());

    // Choosing an account logs in with that account's own session.
    accountItem(kAccount)->trigger();
    // The alerts are streamed into the message so a failure shows why the login stalled.
    ASSERT_TRUE(readyAs(kAccount)) << alerts();
    EXPECT_TRUE(alerts().empty()) << alerts();
    galleryItem("Paris 2024")->trigger();
    std::int32_t count = 0;
    // canStartExport fills count through the pointer; only its result is checked here.
    EXPECT_TRUE(plugIn.canStartExport(&count));
}

// The automatic login for kAccount and the add-account sheet run at the same time. Each must
// finish with its own account.
TEST_F(AccountSwitchingTest, AddAccountWhileTheAutomaticLoginRuns) {
    storeLogin(kAccount);
    VXKestrinPreferences::sharedDefaults()->setCurrentAccountName(std::string(kAccount));
    Kestrin& plugIn = createPlugIn();
    // The window opens (the automatic login is on its way) and the user presses Add Account.
    session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                        std::any(WindowHandle(&window_)));
    // Called right after the post and before the event loop runs, so the automatic login is still
    // pending when the sheet opens.
    plugIn.addAccount();
    ASSERT_TRUE(readyAs(kAccount)) << alerts();
    // The automatic login did not take the account being added; its sheet is still up.
    EXPECT_TRUE(plugIn.newSession());
    EXPECT_TRUE(loginSheetShown());
    // The picker shows the automatic login's account while the added one is still on the sheet.
    EXPECT_EQ(plugIn.outlets().accountPicker->text().toStdString(), kAccount);

    // Its login completes on the sheet: that account becomes the session, and is remembered.
    auto* sheet = loginSheet();
    // The sheet works in three clicks. Each runUntil waits for the server round trip that reveals
    // the next step. BROWSER=true makes the page opening succeed without a window.
    sheet->requestAuthorisation()->click();
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return sheet->stepOne()->isVisible(); }));
    sheet->confirmAuthorisationButton()->click();
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return sheet->stepTwo()->isVisible(); }));
    sheet->loginButton()->click();
    // The interactive login ends as kSecond, the first account in kSeed.
    ASSERT_TRUE(readyAs(kSecond)) << alerts();
    EXPECT_FALSE(plugIn.newSession());
    EXPECT_FALSE(loginSheetShown());
    // No gallery is chosen after the switch to the new account.
    EXPECT_FALSE(plugIn.album());
    // The added account is listed after the one already stored.
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->accountNames(), (Names{kAccount, kSecond}));
    EXPECT_EQ(plugIn.outlets().accountPicker->text().toStdString(), kSecond);
}

// A chosen gallery belongs to its account. Switching away clears the choice, and switching back
// restores it.
TEST_F(AccountSwitchingTest, EachAccountKeepsItsOwnGallery) {
    storeBothLogins();
    Kestrin& plugIn = createPlugIn();
    ASSERT_TRUE(openAndLogIn());
    galleryItem("Paris 2024")->trigger();
    // Kept so the gallery restored later can be compared by id.
    const auto paris = plugIn.album();
    ASSERT_TRUE(paris);

    accountItem(kSecond)->trigger();
    ASSERT_TRUE(readyAs(kSecond)) << alerts();
    // The first account's gallery is not among this one's: nothing is chosen.
    EXPECT_FALSE(plugIn.album());
    EXPECT_FALSE(galleryItem("Paris 2024"));
    std::int32_t count = 0;
    EXPECT_FALSE(plugIn.canStartExport(&count));
    // Beginning an export with no gallery raises an alert and leaves the export session Idle.
    plugIn.exportManagerShouldBeginExport();
    EXPECT_NE(alerts().find("You must select a destination gallery"), std::string::npos)
        << alerts();
    EXPECT_EQ(session_->state(), ExportSession::State::Idle);

    // Choosing kSecond's gallery before switching back shows that kAccount's remembered gallery is
    // not overwritten by it.
    galleryItem("Client Shoot")->trigger();
    accountItem(kAccount)->trigger();
    ASSERT_TRUE(readyAs(kAccount)) << alerts();
    ASSERT_TRUE(plugIn.album());
    // The ids are compared, not the album objects.
    EXPECT_EQ(plugIn.album()->albumId(), paris->albumId());
    // The picker shows the full path, with " > " between category, subcategory and title.
    EXPECT_EQ(plugIn.outlets().albumPicker->text().toStdString(), "Travel > Europe > Paris 2024");
}

// Metadata written back for each image must name the account and gallery in use when the export
// began, even if the window's session is replaced midway.
TEST_F(AccountSwitchingTest, WriteBackNamesTheAccountAndGalleryTheUploadUsed) {
    storeBothLogins();
    Kestrin& plugIn = createPlugIn();
    ASSERT_TRUE(openAndLogIn());
    galleryItem("Paris 2024")->trigger();
    const auto paris = plugIn.album();
    plugIn.exportManagerShouldBeginExport();
    ASSERT_TRUE(plugIn.isExporting()) << alerts();
    // Whatever the window's session is by the time each image is written back.
    plugIn.setSession(
        std::make_shared<VXSmugmugSession>(std::string("Somebody Else"), std::string("key"), 1));
    // The session is swapped before any image is handed over, so each write-back happens under the
    // foreign session.
    handOverImages(plugIn);
    ASSERT_TRUE(exportFinished()) << alerts();
    // Two iterations, one per image from makeLibrary(2).
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto values = stored(i);
        EXPECT_EQ(values["SmugMug Account"], kAccount);
        EXPECT_EQ(values["SmugMug Gallery ID"], std::to_string(paris->albumId()));
        EXPECT_EQ(values["SmugMug Gallery"], "Paris 2024");
        // The key's value comes from the server, so only its presence is checked.
        EXPECT_FALSE(values["SmugMug Gallery Key"].empty());
    }
}

// While an export runs, neither the controls nor direct calls may change its session, gallery or
// account. Once it finishes, the controls return to their earlier state.
TEST_F(AccountSwitchingTest, AnExportKeepsItsAccountGalleryAndRecords) {
    storeBothLogins();
    Kestrin& plugIn = createPlugIn();
    ASSERT_TRUE(openAndLogIn());
    galleryItem("Paris 2024")->trigger();
    // The session pointer and a copy of its albums are taken before the export, for comparison
    // afterwards.
    const auto session = plugIn.session();
    const auto albums = session->albums();
    EXPECT_TRUE(plugIn.outlets().accountPicker->isEnabled());
    EXPECT_TRUE(plugIn.outlets().addAccountButton->isEnabled());

    plugIn.exportManagerShouldBeginExport();
    ASSERT_TRUE(plugIn.isExporting()) << alerts();
    // Every account, gallery and login control must be disabled during the export. objectName
    // identifies the control that fails.
    for (QWidget* control : {static_cast<QWidget*>(plugIn.outlets().accountPicker.data()),
                             static_cast<QWidget*>(plugIn.outlets().addAccountButton.data()),
                             static_cast<QWidget*>(plugIn.outlets().albumPicker.data()),
                             static_cast<QWidget*>(plugIn.outlets().createGalleryButton.data()),
                             static_cast<QWidget*>(plugIn.outlets().loginButton.data())})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();

    // Nothing that reaches the controller some other way changes what the uploads use.
    plugIn.accountSelectionChanged(accountItem(kSecond));
    // These calls bypass the disabled controls, reaching the controller the way a menu action or
    // notification could.
    plugIn.addAccount();
    plugIn.manageAccounts();
    // These notifications are the events that would otherwise trigger a login or rebuild the
    // account menu.
    NotificationCenter::defaultCenter().post(LoginNotification);
    NotificationCenter::defaultCenter().post(VXAccountManagerViewController::kClosedNotification);
    // Same pointer: no new session was made.
    EXPECT_EQ(plugIn.session(), session);
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->currentAccountName(), kAccount);
    EXPECT_FALSE(plugIn.newSession());
    EXPECT_FALSE(loginSheetShown());
    EXPECT_FALSE(accountManager());
    // Zero queued operations: none of the calls above started a request.
    EXPECT_EQ(plugIn.requestQueue()->operationCount(), 0u);
    EXPECT_FALSE(plugIn.outlets().albumPicker->isEnabled());

    handOverImages(plugIn);
    ASSERT_TRUE(exportFinished()) << alerts();
    // The album list is unchanged by value.
    EXPECT_EQ(session->albums(), albums);
    EXPECT_EQ(plugIn.album()->title(), "Paris 2024");
    EXPECT_EQ(stored(0)["SmugMug Account"], kAccount);
    // The controls are back as they were.
    EXPECT_TRUE(plugIn.outlets().accountPicker->isEnabled());
    EXPECT_TRUE(plugIn.outlets().addAccountButton->isEnabled());
    EXPECT_TRUE(plugIn.outlets().albumPicker->isEnabled());
    // The Log In button stays disabled because the session is still logged in.
    EXPECT_FALSE(plugIn.outlets().loginButton->isEnabled());
}

// Closing the account manager rebuilds the account menu. Removing another account keeps the
// current login and its gallery. Removing the current account logs out.
TEST_F(AccountSwitchingTest, ClosingTheAccountManagerRebuildsTheAccountMenu) {
    storeBothLogins();
    Kestrin& plugIn = createPlugIn();
    ASSERT_TRUE(openAndLogIn());
    galleryItem("Paris 2024")->trigger();
    // Accounts appear in stored order, followed by a separator and the manage item.
    EXPECT_EQ(accountMenu(), (Names{kAccount, kSecond, "---", "Manage Accounts.."}));
    // The manage item is the last action in the menu.
    QAction* manage = plugIn.outlets().accountPicker->popUpMenu()->actions().last();
    ASSERT_TRUE(manage->isEnabled());

    // Another account removed: the menu loses it and the galleries are loaded again.
    manage->trigger();
    removeInAccountManager(kSecond);
    // Taken before Done is pressed, so requests(before) lists only what closing the sheet caused.
    const std::uint64_t before = standin_->lastSequence();
    accountManager()->doneButton()->click();
    EXPECT_FALSE(accountManager()->sheet()->isVisible());
    EXPECT_EQ(accountMenu(), (Names{kAccount, "---", "Manage Accounts.."}));
    EXPECT_EQ(plugIn.outlets().accountPicker->text().toStdString(), kAccount);
    ASSERT_TRUE(readyAs(kAccount));
    const Value requests = standin_->requests(before);
    // Any request whose JSON text names the albums method shows that the galleries were reloaded.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const Value& request) {
        return request.dump().find("smugmug.albums.get") != std::string::npos;
    })) << requests.dump();
    // Removing the account also deletes its keychain token.
    EXPECT_FALSE(OAToken::initWithKeychainUsingAppName(kKeychainAppName, kSecond));
    // The chosen gallery survives because its account was kept.
    EXPECT_EQ(plugIn.album()->title(), "Paris 2024");

    // The account in use removed: logged out, nothing left to upload to, the login offered.
    plugIn.manageAccounts();
    removeInAccountManager(kAccount);
    accountManager()->doneButton()->click();
    // Only the separator and the manage item remain, and the picker is disabled.
    EXPECT_EQ(accountMenu(), (Names{"---", "Manage Accounts.."}));
    EXPECT_FALSE(plugIn.outlets().accountPicker->isEnabled());
    EXPECT_FALSE(plugIn.session()->isLoggedIn());
    // canConnect is false because no credentials remain. Compare the outage test, where it stays
    // true.
    EXPECT_FALSE(plugIn.session()->canConnect());
    EXPECT_FALSE(plugIn.album());
    EXPECT_FALSE(plugIn.outlets().albumPicker->isEnabled());
    EXPECT_TRUE(plugIn.outlets().loginButton->isEnabled());
    EXPECT_EQ(plugIn.outlets().loginButton->text().toStdString(), "Log In");
    EXPECT_FALSE(OAToken::initWithKeychainUsingAppName(kKeychainAppName, kAccount));
    // 200 ms lets a delayed alert appear before checking that there is none.
    PluginTestEnvironment::runFor(200ms);
    EXPECT_TRUE(alerts().empty()) << alerts();
    plugIn.exportManagerShouldBeginExport();
    // With no account left, beginning an export gives the logged-in alert.
    EXPECT_NE(alerts().find("You must be logged in"), std::string::npos) << alerts();
}

// The service down (an error page, or nobody listening) is no verdict on the login: it is kept,
// the user hears that the service could not be reached, and the next try logs in.
TEST_F(AccountSwitchingTest, AnOutageKeepsTheLoginAndOffersNoNewOne) {
    // Only kAccount is stored and made current, so the automatic login has exactly one login to
    // try.
    storeLogin(kAccount);
    VXKestrinPreferences::sharedDefaults()->setCurrentAccountName(std::string(kAccount));
    // Every access check gets a 503 with an HTML body until clearFaults. "always" covers every
    // retry.
    standin_->fault({{"match", "smugmug.auth.checkAccessToken"},
                     {"status", 503},
                     {"body", "<html>Service Unavailable</html>"},
                     {"times", "always"}});
    const auto [told, said] = startHeadlessLogin();
    // createPlugIn inside the helper has set plugIn_.
    Kestrin& plugIn = *plugIn_;
    ASSERT_TRUE(told) << alerts();
    EXPECT_NE(alerts().find("SmugMug could not be reached"), std::string::npos) << alerts();
    // The stderr text must not send the user to log in again with the tool.
    EXPECT_EQ(said.find("kestrin-account login"), std::string::npos) << said;
    EXPECT_FALSE(loginSheetShown());
    EXPECT_FALSE(plugIn.session()->isLoggedIn());
    // canConnect stays true: the stored login was not discarded.
    EXPECT_TRUE(plugIn.session()->canConnect());

    // With the fault cleared, the same stored token logs in from the button, without any sheet.
    standin_->clearFaults();
    plugIn.outlets().loginButton->click();
    // readyAs confirms the stored login works once the service answers.
    EXPECT_TRUE(readyAs(kAccount));
    EXPECT_FALSE(loginSheetShown());
}

// Run through with-private-keyring.sh (its own process: the keyring stays locked).
TEST_F(AccountSwitchingTest, LockedKeyringIsNamedInsteadOfOfferingTheLogin) {
    // The test needs a disposable keyring on a private bus, which the script provides through this
    // variable.
    if (!std::getenv("KESTRIN_TEST_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs a throw-away keyring; run through with-private-keyring.sh";
    // The plug-in's default keychain: the Secret Service of the private bus.
    ::unsetenv("KESTRIN_KEYCHAIN");
    // KESTRIN_KEYCHAIN is unset first, so the token lands in the keyring that is locked below.
    storeLogin(kAccount);
    VXKestrinPreferences::sharedDefaults()->setCurrentAccountName(std::string(kAccount));
    std::string reason;
    // reason is filled in when the connection fails and is shown by the assert.
    auto keyring = SecretServiceKeychain::connect(&reason);
    ASSERT_TRUE(keyring) << reason;
    // Locked after storing: the token exists but cannot be read.
    ASSERT_TRUE(keyring->lockDefaultCollection());

    const auto [told, said] = startHeadlessLogin();
    Kestrin& plugIn = *plugIn_;
    ASSERT_TRUE(told) << alerts();
    EXPECT_NE(alerts().find("The keyring that holds your SmugMug login is locked."),
              std::string::npos)
        << alerts();
    // The alert names the unlock command as the remedy.
    EXPECT_NE(alerts().find("gnome-keyring-daemon --unlock"), std::string::npos) << alerts();
    EXPECT_EQ(said.find("kestrin-account login"), std::string::npos) << said;
    // A locked keyring leaves the session logged out.
    EXPECT_FALSE(plugIn.session()->isLoggedIn());
}

}  // namespace
}  // namespace kestrin
