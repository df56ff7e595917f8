// The login sheet's three steps against kestrin-standin (which approves each request token as it
// issues it): controls and labels after each step, what is stored, the login event, the alerts.
#include "ui/VXLoginSheetController.h"

#include "errors/KestrinErrorDomain.h"
#include "oauth/OAToken.h"
#include "platform/BundleIdentifier.h"
#include "platform/InternalInconsistency.h"
#include "platform/NotificationCenter.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtUiFixture.h"
#include "support/ServiceStandin.h"

#include <sys/stat.h>

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <fstream>
#include <vector>

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

// What the sheet offers: the four buttons enabled, the three step labels shown.
struct Shown {
    // The field order must match the aggregate initialisers of kStepOne, kRequested and kConfirmed
    // below.
    bool request, confirm, login, cancel, one, two, three;
    // Defaulted equality lets EXPECT_EQ compare a whole sheet state at once. The operator<< below
    // prints both sides when they differ.
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "request " << s.request << " confirm " << s.confirm << " login " << s.login
               << " cancel " << s.cancel << " labels " << s.one << s.two << s.three;
}

class LoginSheet : public test::QtUiFixture {
  protected:
    static void SetUpTestSuite() {
        const fs::path& root = startSuiteFolder("kestrin-login");
        // The browser only records that it was asked.
        const fs::path browser = root / "browser";
        // Writes a shell script that appends its first argument to the file "opened". BROWSER
        // points at it, so a test can see that the browser was asked by checking whether that file
        // exists.
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << (root / "opened")
                               << "\n";
        ::chmod(browser.c_str(), 0755);
        ::setenv("BROWSER", browser.c_str(), 1);
        standin_ = new test::ServiceStandin(root);
        startApplication();
    }
    static void TearDownTestSuite() {
        stopApplication();
        delete standin_;
        stopSuiteFolder();
    }

    void SetUp() override {
        standin_->clearFaults();
        freshConfiguration();
        window_ = std::make_unique<QWidget>();
        window_->show();
        controller_ = std::make_unique<VXLoginSheetController>(window_.get());
        // Errors are collected in alerts_ instead of being presented, so tests can count them and
        // read them.
        controller_->setErrorPresenter(
            [this](QWidget*, const KError& error) { alerts_.push_back(error); });
        QObject::connect(controller_.get(), &VXLoginSheetController::sheetDidEnd,
                         [this](int code) { endings_.push_back(code); });
        session_ = std::make_shared<VXSmugmugSession>(std::nullopt, std::nullopt, 1);
        // Counts LoginNotification posts. Only a login that succeeds should add one.
        logins_ = NotificationCenter::defaultCenter().addObserver(
            LoginNotification, [this](const Notification&) { ++loginEvents_; });
    }
    void TearDown() override {
        controller_.reset();
        window_.reset();
        VXKestrinPreferences::cleanup();
    }

    // Presses the button and serves the event loop until the step's result is shown.
    bool press(QPushButton* button) {
        // Counts stepFinished through a connection made for this press only and removed
        // afterwards, so handlers don't pile up across presses. Returns false if waitUntil gives
        // up before the step finishes.
        int before = steps_;
        auto connection = QObject::connect(controller_.get(), &VXLoginSheetController::stepFinished,
                                           [this] { ++steps_; });
        button->click();
        bool finished = waitUntil([&] { return steps_ > before; });
        QObject::disconnect(connection);
        return finished;
    }

    // Labels are checked with isVisibleTo(sheet), not isVisible, so they still count while the
    // sheet itself is hidden, as it is after login.
    Shown shown() const {
        auto& c = *controller_;
        return {c.requestAuthorisation()->isEnabled(), c.confirmAuthorisationButton()->isEnabled(),
                c.loginButton()->isEnabled(),          c.cancelButton()->isEnabled(),
                c.stepOne()->isVisibleTo(c.sheet()),   c.stepTwo()->isVisibleTo(c.sheet()),
                c.stepThree()->isVisibleTo(c.sheet())};
    }
    // Joins the alert descriptions, one per line, to explain a failed state comparison.
    static std::string alertText(const std::vector<KError>& alerts) {
        std::string text;
        for (const auto& a : alerts) text += a.description() + "\n";
        return text;
    }

    static test::ServiceStandin* standin_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<VXLoginSheetController> controller_;
    std::shared_ptr<VXSmugmugSession> session_;
    std::vector<KError> alerts_;
    std::vector<int> endings_;
    ObserverToken logins_;
    int loginEvents_ = 0;
    int steps_ = 0;
};

test::ServiceStandin* LoginSheet::standin_ = nullptr;

// Step one: only request and cancel are enabled, and no label is shown. After the request, confirm
// and cancel are enabled with label one. After confirming, login and cancel are enabled with
// labels one and two.
constexpr Shown kStepOne{true, false, false, true, false, false, false};
constexpr Shown kRequested{false, true, false, true, true, false, false};
constexpr Shown kConfirmed{false, false, true, true, true, true, false};

}  // namespace

TEST_F(LoginSheet, ThreeStepsStoreTheCredentialsAndAnnounceTheLogin) {
    ASSERT_TRUE(controller_->showLoginSheetForSession(session_));
    ASSERT_TRUE(controller_->sheet()->isVisible());
    EXPECT_EQ(controller_->sheet()->parentWidget(), window_.get());
    EXPECT_EQ(controller_->sheet()->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(controller_->mainDescription()->text().isEmpty());
    EXPECT_FALSE(controller_->browserConfirmation()->text().isEmpty());
    EXPECT_EQ(shown(), kStepOne);

    // While a step runs its buttons are off and the indicator spins; the window stays live.
    controller_->requestAuthorisation()->click();
    // click is used here instead of press, to see the state while the request is still running. A
    // progress maximum of 0 makes the bar a busy indicator.
    EXPECT_TRUE(controller_->isWorking());
    EXPECT_FALSE(controller_->requestAuthorisation()->isEnabled());
    EXPECT_EQ(controller_->progressIndicator()->maximum(), 0);
    ASSERT_TRUE(waitUntil([&] { return !controller_->isWorking(); }));
    EXPECT_EQ(shown(), kRequested) << alertText(alerts_);
    ASSERT_TRUE(session_->requestToken());
    // The browser is opened asynchronously. Its one visible trace is the file written by the fake
    // browser script.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(suiteFolder() / "opened"); }));

    ASSERT_TRUE(press(controller_->confirmAuthorisationButton()));
    EXPECT_EQ(shown(), kConfirmed) << alertText(alerts_);
    auto token = session_->accessToken();
    ASSERT_TRUE(token && token->isValid());

    ASSERT_TRUE(press(controller_->loginButton()));
    EXPECT_TRUE(alerts_.empty()) << alertText(alerts_);
    EXPECT_EQ(endings_, std::vector<int>{VXLoginSheetController::kLoginAttempted});
    EXPECT_FALSE(controller_->sheet()->isVisible());
    EXPECT_TRUE(controller_->stepThree()->isVisibleTo(controller_->sheet()));
    EXPECT_TRUE(controller_->cancelButton()->isEnabled());
    // A maximum of 1 means the indicator is no longer busy. Label three stays visible on the
    // hidden sheet until it is shown again.
    EXPECT_EQ(controller_->progressIndicator()->maximum(), 1);
    EXPECT_EQ(loginEvents_, 1);
    EXPECT_TRUE(session_->isLoggedIn());

    // Stored: user name and token key in the preferences, the secret in the keychain under the
    // user name; nothing else, and no account record (the export controller adds that).
    auto preferences = VXKestrinPreferences::sharedDefaults();
    EXPECT_EQ(preferences->currentAccountName(), "Kestrin Tester");
    EXPECT_EQ(preferences->connectionKey(), token->key());
    EXPECT_EQ(preferences->stringForKey(prefs::kConnectionKey), token->key());
    EXPECT_FALSE(preferences->allAccountDetails());
    auto stored =
        OAToken::initWithKeychainUsingAppName(kKeychainAppName, "Kestrin Tester", *token->key());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->secret(), token->secret());

    // A new session finds the stored login by itself.
    auto later = VXSmugmugSession::create();
    std::optional<KError> error;
    EXPECT_TRUE(later->connect(&error)) << (error ? error->description() : "");

    // Shown again, the sheet starts over at step one with every label hidden.
    ASSERT_TRUE(controller_->showLoginSheetForSession(session_));
    EXPECT_EQ(shown(), kStepOne);
}

TEST_F(LoginSheet, FailedConfirmationReturnsToStepOne) {
    ASSERT_TRUE(controller_->showLoginSheetForSession(session_));
    ASSERT_TRUE(press(controller_->requestAuthorisation()));
    ASSERT_EQ(shown(), kRequested) << alertText(alerts_);

    // One 401 for the access-token call. "times" 1 means only the next such request fails, so the
    // retry below succeeds.
    standin_->fault({{"match", "oauth.getAccessToken"},
                     {"status", 401},
                     {"body", "oauth_problem=permission_denied"},
                     {"times", 1}});
    ASSERT_TRUE(press(controller_->confirmAuthorisationButton()));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].domain, KestrinErrorDomain);
    EXPECT_EQ(alerts_[0].code, KestrinErrorAccessToken);
    EXPECT_EQ(alerts_[0].localizedDescription(), "Failed to get access token from SmugMug.");
    EXPECT_EQ(shown(), kStepOne);
    EXPECT_FALSE(session_->accessToken());
    EXPECT_TRUE(endings_.empty());

    // Starting over works.
    ASSERT_TRUE(press(controller_->requestAuthorisation()));
    EXPECT_EQ(shown(), kRequested);
    ASSERT_TRUE(press(controller_->confirmAuthorisationButton()));
    EXPECT_EQ(shown(), kConfirmed);
    // The successful retry adds no alert, so the count stays at the one from the refused
    // confirmation.
    EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(LoginSheet, RequestFailuresAlertAndLeaveStepOne) {
    ASSERT_TRUE(controller_->showLoginSheetForSession(session_));
    // Refused outright, then answered without a token secret: both alert, nothing moves on.
    standin_->fault({{"match", "oauth.getRequestToken"},
                     {"status", 401},
                     {"body", "oauth_problem=consumer_key_rejected"},
                     {"times", 1}});
    standin_->fault({{"match", "oauth.getRequestToken"},
                     {"status", 200},
                     {"body", "oauth_token=abc"},
                     {"times", 1}});
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(press(controller_->requestAuthorisation()));
        EXPECT_EQ(shown(), kStepOne);
    }
    ASSERT_EQ(alerts_.size(), 2u);
    for (const auto& alert : alerts_) {
        EXPECT_EQ(alert.code, KestrinErrorRequestToken);
        EXPECT_EQ(alert.localizedDescription(), "Failed to get request token from SmugMug.");
    }
    ASSERT_TRUE(press(controller_->requestAuthorisation()));
    EXPECT_EQ(shown(), kRequested);
}

TEST_F(LoginSheet, RefusedAccessCheckAlertsAndStoresNothing) {
    ASSERT_TRUE(controller_->showLoginSheetForSession(session_));
    ASSERT_TRUE(press(controller_->requestAuthorisation()));
    ASSERT_TRUE(press(controller_->confirmAuthorisationButton()));
    ASSERT_EQ(shown(), kConfirmed) << alertText(alerts_);

    // Makes the access check answer with stat code 98 and a service message. The message must
    // reach the alert's userInfo.
    standin_->fault({{"match", SM_CHECK_AUTH},
                     {"stat", {{"code", 98}, {"message", "Maintenance"}}},
                     {"times", 1}});
    controller_->loginButton()->click();
    // Cancel is disabled while the login step runs and is enabled again once it fails.
    EXPECT_FALSE(controller_->cancelButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !endings_.empty(); }));
    // The sheet still ends with kLoginAttempted when the access check fails. Only the alert, the
    // hidden label three and the missing stored data show the failure.
    EXPECT_EQ(endings_, std::vector<int>{VXLoginSheetController::kLoginAttempted});
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].code, KestrinErrorCheckAccess);
    EXPECT_EQ(alerts_[0].userInfo[KestrinSmugMugErrorMessage], "Maintenance");
    EXPECT_TRUE(controller_->cancelButton()->isEnabled());
    EXPECT_FALSE(controller_->stepThree()->isVisibleTo(controller_->sheet()));
    EXPECT_EQ(loginEvents_, 0);
    auto preferences = VXKestrinPreferences::sharedDefaults();
    EXPECT_NE(preferences->currentAccountName(), "Kestrin Tester");
    EXPECT_FALSE(preferences->stringForKey(prefs::kConnectionKey));
}

TEST_F(LoginSheet, CancelEndsTheSheetAndIgnoresALateResult) {
    ASSERT_TRUE(controller_->showLoginSheetForSession(session_));
    // Delays the request-token reply by 0.5 s, so the cancel click arrives while the request is
    // still running.
    standin_->fault({{"match", "oauth.getRequestToken"}, {"delay", 0.5}, {"times", 1}});
    controller_->requestAuthorisation()->click();
    controller_->cancelButton()->click();
    EXPECT_EQ(endings_, std::vector<int>{VXLoginSheetController::kCancelled});
    EXPECT_FALSE(controller_->sheet()->isVisible());
    // The request still completes, but the closed sheet shows nothing of it.
    ASSERT_TRUE(waitUntil([&] { return session_->requestToken() != nullptr; }));
    settle();
    EXPECT_TRUE(alerts_.empty());
    // Label one, which a finished request would show, stays hidden, because the result arrived
    // after the sheet had ended.
    EXPECT_FALSE(controller_->stepOne()->isVisibleTo(controller_->sheet()));

    // Escape cancels too.
    ASSERT_TRUE(controller_->showLoginSheetForSession(session_));
    EXPECT_EQ(shown(), kStepOne);
    controller_->sheet()->reject();
    // reject ends with the same code as the cancel button. The first entry is kCancelled, so
    // kCancelled is 0.
    EXPECT_EQ(endings_, (std::vector<int>{0, 0}));
}

TEST_F(LoginSheet, SessionRequiredAndHeadlessRunsShowNoSheet) {
    try {
        // A null session must throw InternalInconsistency with this exact message. FAIL is reached
        // only if nothing is thrown.
        controller_->showLoginSheetForSession(nullptr);
        FAIL() << "no assertion";
    } catch (const InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Session must not be nil");
    }
    ::setenv("KESTRIN_HEADLESS", "1", 1);
    testing::internal::CaptureStderr();
    // Headless, the call returns false and points to "kestrin-account login" on stderr. The sheet
    // is either never built or stays hidden.
    bool shownHeadless = controller_->showLoginSheetForSession(session_);
    std::string said = testing::internal::GetCapturedStderr();
    ::unsetenv("KESTRIN_HEADLESS");
    EXPECT_FALSE(shownHeadless);
    EXPECT_NE(said.find("kestrin-account login"), std::string::npos) << said;
    EXPECT_TRUE(!controller_->sheet() || !controller_->sheet()->isVisible());
}
