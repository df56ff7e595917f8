// The account manager sheet: the remembered accounts with the one in use marked; removing one of
// three, the one in use and the last, each removal also deleting that account's login from the
// keychain (the file store here, a throw-away gnome-keyring when run through
// with-private-keyring.sh); the event posted whenever the sheet closes.
#include "ui/VXAccountManagerViewController.h"

#include "oauth/OAToken.h"
#include "oauth/OAToken_KeychainExtensions.h"
#include "platform/BundleIdentifier.h"
#include "platform/NotificationCenter.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinAccountPreferences.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtUiFixture.h"

#include <sys/stat.h>

#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Only whether the variable is set counts; its value is never read.
bool onPrivateKeyring() {
    return std::getenv("KESTRIN_TEST_PRIVATE_KEYRING") != nullptr;
}

class AccountManagerSheet : public test::QtUiFixture {
  protected:
    static void SetUpTestSuite() {
        startSuiteFolder("kestrin-accounts");
        // Done before startApplication, so under with-private-keyring.sh the application starts
        // without the KESTRIN_KEYCHAIN override.
        if (onPrivateKeyring()) ::unsetenv("KESTRIN_KEYCHAIN");
        startApplication();
    }
    static void TearDownTestSuite() {
        stopApplication();
        stopSuiteFolder();
    }

    // The window is shown before the controller is built on it, since the sheet is expected to be
    // a window-modal child of it; the observer counts each close notification into closed_.
    void SetUp() override {
        freshConfiguration();
        rememberAccounts();
        window_ = std::make_unique<QWidget>();
        window_->show();
        controller_ = std::make_unique<VXAccountManagerViewController>(window_.get());
        closings_ = NotificationCenter::defaultCenter().addObserver(
            VXAccountManagerViewController::kClosedNotification,
            [this](const Notification&) { ++closed_; });
    }
    // Taken down in reverse order of SetUp: the subscription first, then the controller, then the
    // window it hangs on.
    void TearDown() override {
        closings_.reset();
        controller_.reset();
        window_.reset();
        // Deletes all three logins whether or not a test already did, ignoring the result, so none
        // is left for the next test or in a private keyring.
        for (const auto& name : kAccounts) removeTokenFromKeychain(kKeychainAppName, name);
        VXKestrinPreferences::cleanup();
    }

    // Ann (in use), Bob and Cy, each with a login in the keychain.
    void rememberAccounts() {
        auto preferences = VXKestrinPreferences::sharedDefaults();
        // Wiping every record first makes each call start from exactly Ann, Bob and Cy, which the
        // removal cases rely on when they call this again.
        preferences->setAllAccountDetails(Value::object());
        for (const auto& name : kAccounts) {
            VXKestrinAccountPreferences record;
            record.setConnectionKey("key-" + name);
            preferences->setAccountDetails(record, name);
            // An ASSERT inside a void helper returns only from the helper; the caller goes on,
            // with the failure recorded.
            ASSERT_EQ(OAToken("key-" + name, "secret-" + name)
                          .storeInDefaultKeychainWithAppName(kKeychainAppName, name),
                      0);
        }
        preferences->setCurrentAccountName(std::string("Ann"));
    }

    // A login counts as present when a token can be read back for that account name.
    static bool hasLogin(const std::string& name) {
        return OAToken::initWithKeychainUsingAppName(kKeychainAppName, name) != nullptr;
    }
    // Reads what the sheet shows, top to bottom, from the account column of its model; the tests
    // compare it with the controller and the preferences separately.
    Names rows() const {
        Names names;
        auto* model = controller_->accountsController();
        for (int row = 0; row < model->rowCount(); ++row)
            names.push_back(model->item(row, VXAccountManagerViewController::AccountColumn)
                                ->text()
                                .toStdString());
        return names;
    }
    std::string status(int row) const {
        return controller_->accountsController()
            ->item(row, VXAccountManagerViewController::StatusColumn)
            ->text()
            .toStdString();
    }
    // Selects exactly one whole row, the one showing that name, replacing any earlier selection;
    // the tests expect Remove to be enabled after this.
    void select(const std::string& name) {
        const Names names = rows();
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end()) << name;
        QTableView* table = controller_->tableView();
        table->selectionModel()->select(
            table->model()->index(static_cast<int>(at - names.begin()), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    inline static const Names kAccounts = {"Ann", "Bob", "Cy"};
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<VXAccountManagerViewController> controller_;
    ObserverToken closings_;
    int closed_ = 0;
};

}  // namespace

TEST_F(AccountManagerSheet, ListsTheAccountsWithTheOneInUse) {
    ASSERT_TRUE(controller_->showAccountManagerSheet(
        VXKestrinPreferences::sharedDefaults()->accountNames()));
    QDialog* sheet = controller_->sheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), window_.get());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(rows(), (Names{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(status(0), "In use");
    EXPECT_EQ(status(1), "");
    EXPECT_FALSE(controller_->statusLabel()->isVisible());
    // Nothing selected, nothing to remove.
    EXPECT_FALSE(controller_->removeButton()->isEnabled());
    // Called directly rather than through the disabled button, it must still remove nothing.
    controller_->removeAccount();
    EXPECT_EQ(rows().size(), 3u);
    select("Cy");
    EXPECT_TRUE(controller_->removeButton()->isEnabled());
    EXPECT_EQ(closed_, 0);
}

TEST_F(AccountManagerSheet, RemovingForgetsTheAccountAndDeletesItsLogin) {
    struct Case {
        const char* what;
        Names removed;
        Names left;
        std::string current;
    };
    // An empty current name means the preferences hold an empty name, not none: value_or("(none)")
    // would give "(none)" for a missing one. "the last" removes the account in use second, between
    // the other two.
    const Case cases[] = {
        {"one of three", {"Bob"}, {"Ann", "Cy"}, "Ann"},
        // Nothing may log in as an account that is gone.
        {"the one in use", {"Ann"}, {"Bob", "Cy"}, ""},
        {"the last", {"Cy", "Ann", "Bob"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the three accounts and their logins, on the same controller,
        // and reopens the sheet.
        rememberAccounts();
        ASSERT_TRUE(controller_->showAccountManagerSheet(
            VXKestrinPreferences::sharedDefaults()->accountNames()));
        for (const auto& name : c.removed) {
            select(name);
            controller_->removeButton()->click();
        }
        EXPECT_EQ(rows(), c.left);
        // The list shown, the controller's own list and the saved preferences must all agree.
        EXPECT_EQ(controller_->accounts(), c.left);
        auto preferences = VXKestrinPreferences::sharedDefaults();
        EXPECT_EQ(preferences->accountNames(), c.left);
        EXPECT_EQ(preferences->currentAccountName().value_or("(none)"), c.current);
        // A login must remain exactly for the accounts still listed: for "one of three", Ann and
        // Cy keep theirs and Bob's is gone.
        for (const auto& name : kAccounts) {
            const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
            EXPECT_EQ(hasLogin(name), kept) << name;
        }
        EXPECT_FALSE(controller_->removeButton()->isEnabled());
        EXPECT_FALSE(controller_->statusLabel()->isVisible());
        // Removing is not closing.
        EXPECT_TRUE(controller_->sheet()->isVisible());
        controller_->doneButton()->click();
    }
    // One Done per case, so three closings in all and none from the removals.
    EXPECT_EQ(closed_, 3);
}

TEST_F(AccountManagerSheet, EveryWayOfClosingPostsTheEventOnce) {
    const Names names = VXKestrinPreferences::sharedDefaults()->accountNames();
    ASSERT_TRUE(controller_->showAccountManagerSheet(names));
    controller_->doneButton()->click();
    EXPECT_FALSE(controller_->sheet()->isVisible());
    EXPECT_EQ(closed_, 1);

    ASSERT_TRUE(controller_->showAccountManagerSheet(names));
    QTest::keyClick(controller_->sheet(), Qt::Key_Escape);
    EXPECT_FALSE(controller_->sheet()->isVisible());
    EXPECT_EQ(closed_, 2);

    ASSERT_TRUE(controller_->showAccountManagerSheet(names));
    // Closing the dialog itself, not through a button, counts too.
    controller_->sheet()->close();
    EXPECT_EQ(closed_, 3);
    controller_->done();  // a late Done adds nothing
    settle();
    EXPECT_EQ(closed_, 3);
    // None of the three closings changed the saved accounts.
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->accountNames(), names);
}

TEST_F(AccountManagerSheet, LoginThatCannotBeDeletedIsReported) {
    // The permission change below only reaches the file store, so the test is skipped under the
    // private keyring.
    if (onPrivateKeyring()) GTEST_SKIP() << "the file store's case";
    const fs::path store = suiteFolder() / "data-home" / "Kestrin" / "credentials";
    ASSERT_TRUE(fs::exists(store));
    ASSERT_TRUE(controller_->showAccountManagerSheet(
        VXKestrinPreferences::sharedDefaults()->accountNames()));
    // A store others can read is refused, never used.
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
    // Bob is removed while the store is refused: the row goes, the login stays, and the store is
    // set back to 0600 before anything reads it again.
    select("Bob");
    controller_->removeButton()->click();
    ::chmod(store.c_str(), 0600);
    EXPECT_EQ(rows(), (Names{"Ann", "Cy"}));
    EXPECT_TRUE(controller_->statusLabel()->isVisible());
    const std::string said = controller_->statusLabel()->text().toStdString();
    EXPECT_NE(said.find("Bob was removed, but its login could not be deleted"), std::string::npos)
        << said;
    // The message also names the keychain entry the login is stored under.
    EXPECT_NE(said.find("KestrinForAperture::OAuth::Bob"), std::string::npos) << said;
    EXPECT_TRUE(hasLogin("Bob"));
    // The next removal that works clears the message.
    select("Cy");
    controller_->removeButton()->click();
    EXPECT_FALSE(controller_->statusLabel()->isVisible());
}

TEST_F(AccountManagerSheet, HeadlessRunSaysWhatToRunInstead) {
    ::setenv("KESTRIN_HEADLESS", "1", 1);
    // The command hint is written to standard error, so it is captured around the call.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(controller_->showAccountManagerSheet({"Ann"}));
    const std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("KESTRIN_HEADLESS");
    EXPECT_NE(said.find("kestrin-account remove NAME"), std::string::npos) << said;
    // A refused show builds no sheet and posts no close.
    EXPECT_EQ(controller_->sheet(), nullptr);
    EXPECT_EQ(closed_, 0);
}

// A write that failed earlier, elsewhere, belongs to that action: a removal that was saved says
// nothing of it and deletes the login.
TEST_F(AccountManagerSheet, AnEarlierFailedWriteIsNotBlamedOnARemoval) {
    // A failed write of an unrelated setting, made while the preferences cannot be written;
    // writing is allowed again before the removal.
    setPreferencesWritable(false);
    VXKestrinPreferences::sharedDefaults()->setLastThemeID(7);
    setPreferencesWritable(true);

    ASSERT_TRUE(controller_->showAccountManagerSheet(
        VXKestrinPreferences::sharedDefaults()->accountNames()));
    select("Bob");
    controller_->removeButton()->click();
    EXPECT_FALSE(controller_->statusLabel()->isVisible())
        << controller_->statusLabel()->text().toStdString();
    EXPECT_FALSE(hasLogin("Bob"));
    // Dropping the shared preferences makes the check below read the accounts anew instead of the
    // ones held in memory.
    VXKestrinPreferences::cleanup();
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->accountNames(), (Names{"Ann", "Cy"}));

    // A removal that cannot be saved keeps the login, and says so.
    setPreferencesWritable(false);
    select("Cy");
    controller_->removeButton()->click();
    EXPECT_TRUE(controller_->statusLabel()->isVisible());
    EXPECT_NE(controller_->statusLabel()->text().toStdString().find("Cy may come back"),
              std::string::npos);
    EXPECT_TRUE(hasLogin("Cy"));
    setPreferencesWritable(true);
}
