/*
 * Drives the three-step login sheet: createSheet loads the dialog once and wires its buttons,
 * showLoginSheetForSession resets it for a new session, and each step button goes through runStep.
 * runStep runs the service exchange on the controller's own operation queue and hands the result
 * back on the UI thread. beginWork saves which step buttons are enabled and endWork restores them,
 * so each done callback calls endWork first and only then enables the next step's button.
 * generation_ is bumped on each show and each finish, so a result that belongs to an earlier show
 * is dropped. checkAccess disables Cancel while it runs, and the event filter keys on that to
 * block Escape and closing the window.
 */
#include "ui/VXLoginSheetController.h"

#include "errors/KestrinErrorDomain.h"
#include "errors/VXKestrinError.h"
#include "platform/BundleIdentifier.h"
#include "platform/HeadlessRun.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TerminalText.h"
#include "platform/UiThread.h"
#include "settings/PreferenceKeys.h"
#include "settings/PreferenceWriteCheck.h"
#include "settings/VXKestrinPreferences.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/PreferenceWriteAlert.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <cstdlib>
#include <iostream>

namespace kestrin {

namespace {

// The catalogue's text for a key, or the English text when the catalogue has none.
QString textForKey(const char* key, const char* english) {
    // A result equal to the key is taken to mean the catalogue has no entry for it.
    std::string text = localized(key);
    return QString::fromStdString(text == key ? english : text);
}

void showErrorAlert(QWidget* sheet, const KError& error) {
    // The title prefers VXKestrinError's alert message and falls back to the error's localized
    // description.
    std::string title = VXKestrinError::alertMessage(error).value_or(error.localizedDescription());
    std::string detail;
    // Only Kestrin-domain errors carry the service's message; a missing or non-string value leaves
    // the detail empty.
    if (error.domain == KestrinErrorDomain) {
        const Value& message = error.userInfo.value(KestrinSmugMugErrorMessage, Value());
        if (message.is_string()) detail = message.get<std::string>();
    }
    // A headless run has nobody to click OK, so the text goes to standard error, escaped for the
    // terminal with its line breaks kept.
    if (isHeadlessRun()) {
        std::cerr << TerminalText::escaped(title + (detail.empty() ? "" : "\n" + detail),
                                           TerminalText::Lines::Kept)
                  << std::endl;
        return;
    }
    // The title serves as both the window title and the main text; exec() blocks until the user
    // dismisses the box, as ErrorPresenter requires.
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(title), QMessageBox::Ok, sheet);
    box.setInformativeText(QString::fromStdString(detail));
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

}  // namespace

VXLoginSheetController::VXLoginSheetController(QWidget* window, QObject* parent)
    : QObject(parent),
      window_(window),
      queue_(std::make_unique<OperationQueue>("LoginSheetQueue", 1)) {}

VXLoginSheetController::~VXLoginSheetController() {
    // Waits for a running step; its result then finds no controller and is dropped.
    queue_.reset();
    // sheet_ is a QPointer, so a sheet already deleted along with its parent window is skipped.
    // The filter is removed first so that events sent during the deletion no longer reach this
    // controller.
    if (sheet_) {
        sheet_->removeEventFilter(this);
        delete sheet_.data();
    }
}

void VXLoginSheetController::setWindow(QWidget* window) {
    window_ = window;
    // Passing the current flags keeps the sheet a separate dialog window; without them setParent
    // would make it a child widget of the new window.
    if (sheet_ && sheet_->parentWidget() != window) {
        sheet_->setParent(window, sheet_->windowFlags());
    }
}

bool VXLoginSheetController::createSheet() {
    // The sheet is built once and reused by every later show.
    if (sheet_) return true;
    L4_DEBUG("Create login sheet");
    QWidget* root = InterfaceFileLoader::load(QString::fromLatin1(kInterfaceName), window_);
    auto* sheet = qobject_cast<QDialog*>(root);
    // A root that is not a QDialog is discarded, and the caller reports the failure.
    if (!sheet) {
        delete root;
        return false;
    }
    requestAuthorisation_ = InterfaceFileLoader::outlet<QPushButton>(sheet, "requestAuthorisation");
    confirmAuthorisation_ = InterfaceFileLoader::outlet<QPushButton>(sheet, "confirmAuthorisation");
    loginButton_ = InterfaceFileLoader::outlet<QPushButton>(sheet, "login");
    cancelButton_ = InterfaceFileLoader::outlet<QPushButton>(sheet, "cancel");
    progressIndicator_ = InterfaceFileLoader::outlet<QProgressBar>(sheet, "progressIndicator");
    stepOne_ = InterfaceFileLoader::outlet<QLabel>(sheet, "stepOne");
    stepTwo_ = InterfaceFileLoader::outlet<QLabel>(sheet, "stepTwo");
    stepThree_ = InterfaceFileLoader::outlet<QLabel>(sheet, "stepThree");
    mainDescription_ = InterfaceFileLoader::outlet<QLabel>(sheet, "mainDescription");
    browserConfirmation_ = InterfaceFileLoader::outlet<QLabel>(sheet, "browserConfirmation");
    // All ten controls are required. sheet_ stays unset, so the next show tries to load the file
    // again.
    if (!requestAuthorisation_ || !confirmAuthorisation_ || !loginButton_ || !cancelButton_ ||
        !progressIndicator_ || !stepOne_ || !stepTwo_ || !stepThree_ || !mainDescription_ ||
        !browserConfirmation_) {
        L4_WARN("The login sheet's interface file lacks a control");
        delete sheet;
        return false;
    }
    sheet_ = sheet;
    mainDescription_->setText(textForKey(
        "Authorise kestrin pro",
        "Kestrin needs your permission to upload to your SmugMug account. Press Request "
        "Authorisation: SmugMug's authorisation page opens in your web browser, where you approve "
        "full access with permission to modify."));
    browserConfirmation_->setText(
        textForKey("Confirm in browser KestrinPro",
                   "Once you have approved access in the browser, come back here, press Confirm "
                   "Authorisation, then Log In."));
    // Nothing is the default button: Return must not start a service exchange by accident.
    for (QPushButton* button :
         {requestAuthorisation_, confirmAuthorisation_, loginButton_, cancelButton_}) {
        // Push buttons inside a QDialog are auto-default, so both flags must be cleared.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(requestAuthorisation_, &QPushButton::clicked, this,
            &VXLoginSheetController::doRequestAuthorisation);
    connect(confirmAuthorisation_, &QPushButton::clicked, this,
            &VXLoginSheetController::confirmAuthorisation);
    connect(loginButton_, &QPushButton::clicked, this, &VXLoginSheetController::checkAccess);
    connect(cancelButton_, &QPushButton::clicked, this, &VXLoginSheetController::doCancel);
    // Escape and the window's close button act as Cancel, and like it not while logging in.
    sheetObject_ = sheet_.data();
    sheet_->installEventFilter(this);
    // closing_ is true while endSheet calls done(), so a cancel that doCancel has already logged
    // is not logged a second time. Escape and the close button are logged here. kLoginAttempted
    // (1) ends the sheet as accepted and never reaches this handler.
    connect(sheet_, &QDialog::rejected, this, [this] {
        if (!closing_) L4_INFO("Do cancel");
    });
    connect(sheet_, &QDialog::finished, this, [this](int returnCode) {
        // A step still running for this show no longer concerns the sheet.
        ++generation_;
        emit sheetDidEnd(returnCode);
    });
    return true;
}

bool VXLoginSheetController::eventFilter(QObject* watched, QEvent* event) {
    // The filter acts only while Cancel is disabled, which happens only during checkAccess; at all
    // other times events pass through untouched.
    if (watched == sheetObject_ && cancelButton_ && !cancelButton_->isEnabled()) {
        if (event->type() == QEvent::Close) {
            // Ignoring the event keeps the window open, and returning true keeps the dialog from
            // handling it.
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool VXLoginSheetController::showLoginSheetForSession(std::shared_ptr<VXSmugmugSession> session) {
    require(session != nullptr, "Session must not be nil");
    // Headless runs return before the interface file is ever loaded.
    if (isHeadlessRun()) {
        std::cerr << localized(
                         "Kestrin is not logged in to SmugMug: run `kestrin-account login`, "
                         "then start the export again.")
                  << std::endl;
        return false;
    }
    if (!createSheet()) return false;
    // Bumping the generation makes any step still running for an earlier show drop its result when
    // it arrives.
    ++generation_;
    session_ = std::move(session);
    resetSteps();
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->open();
    return true;
}

void VXLoginSheetController::resetSteps() {
    working_ = false;
    // A new show starts with only Request Authorisation enabled, and all step labels hidden.
    setControls({true, false, false});
    cancelButton_->setEnabled(true);
    stepOne_->setVisible(false);
    stepTwo_->setVisible(false);
    stepThree_->setVisible(false);
    // A 0..1 range with value 0 shows an idle, empty bar; beginWork's 0..0 range is what Qt draws
    // as busy.
    progressIndicator_->setRange(0, 1);
    progressIndicator_->setValue(0);
}

VXLoginSheetController::Controls VXLoginSheetController::controls() const {
    return {requestAuthorisation_->isEnabled(), confirmAuthorisation_->isEnabled(),
            loginButton_->isEnabled()};
}

void VXLoginSheetController::setControls(const Controls& controls) {
    requestAuthorisation_->setEnabled(controls.request);
    confirmAuthorisation_->setEnabled(controls.confirm);
    loginButton_->setEnabled(controls.login);
}

void VXLoginSheetController::beginWork() {
    working_ = true;
    // The saved state is what endWork restores. On failure without an OAuth error, this leaves the
    // user on the same step.
    beforeWork_ = controls();
    setControls({false, false, false});
    progressIndicator_->setRange(0, 0);  // busy
}

void VXLoginSheetController::endWork() {
    working_ = false;
    setControls(beforeWork_);
    progressIndicator_->setRange(0, 1);
    progressIndicator_->setValue(0);
}

template <typename Result>
void VXLoginSheetController::runStep(std::function<Result(VXSmugmugSession&)> work,
                                     std::function<void(VXSmugmugSession&, Result)> done) {
    beginWork();
    // The session is captured by shared pointer, so it outlives a later setSession or the
    // controller itself until the step completes.
    auto session = session_;
    const uint64_t generation = generation_;
    QPointer<VXLoginSheetController> self(this);
    queue_->addOperation(
        [self, session, generation, work = std::move(work), done = std::move(done)] {
            // The value-initialised result stands when work throws. For a bool it is false; for an
            // AccessOutcome, ok is false with no error, so nothing is presented.
            Result result{};
            try {
                result = work(*session);
            } catch (const std::exception& e) {
                L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
            }
            UiThread::post([self, session, generation, done, result = std::move(result)] {
                // A dropped result also skips endWork; the next show's resetSteps restores the
                // controls and the progress bar.
                if (!self || self->generation_ != generation) return;
                try {
                    done(*session, result);
                } catch (const std::exception& e) {
                    L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
                }
                // Emitted even when done threw, but never for a dropped result.
                emit self->stepFinished();
            });
        });
}

void VXLoginSheetController::doRequestAuthorisation() {
    // A click with no sheet, no session or a step already running is ignored.
    if (!sheet_ || !session_ || working_) return;
    runStep<bool>(
        [](VXSmugmugSession& session) {
            // Success means the session holds a request token once beginAuthentication and
            // requestToken have run.
            session.beginAuthentication();
            return session.requestToken() != nullptr;
        },
        [this](VXSmugmugSession& session, bool gotToken) {
            endWork();
            if (gotToken) {
                // Only Confirm Authorisation stays enabled, moving the user to step two.
                setControls({false, true, false});
                stepOne_->setVisible(true);
            } else if (auto error = session.oauthError()) {
                presentError(*error);
            }
        });
}

void VXLoginSheetController::confirmAuthorisation() {
    if (!sheet_ || !session_ || working_) return;
    runStep<bool>(
        [](VXSmugmugSession& session) {
            session.requestAccessToken();
            // Success is judged by whether an access token now exists.
            return session.accessToken() != nullptr;
        },
        [this](VXSmugmugSession& session, bool gotToken) {
            endWork();
            if (gotToken) {
                // Only Log In stays enabled for step three.
                setControls({false, false, true});
                stepTwo_->setVisible(true);
            } else if (auto error = session.oauthError()) {
                presentError(*error);
                // The request token is spent: the user starts over with step one.
                setControls({true, false, false});
                stepOne_->setVisible(false);
            }
        });
}

namespace {

struct AccessOutcome {
    // Carries the worker's findings to the UI thread. keychainStatus 0 is treated as stored, and
    // any other value as a failure.
    bool ok = false;
    std::optional<KError> error;
    std::optional<std::string> userName;
    std::optional<std::string> tokenKey;
    int keychainStatus = 0;
};

}  // namespace

void VXLoginSheetController::checkAccess() {
    if (!sheet_ || !session_ || working_) return;
    L4_INFO("checkAccess");
    // Cancel stays disabled until the done callback re-enables it. Meanwhile the event filter
    // blocks Escape and closing the window.
    cancelButton_->setEnabled(false);
    runStep<AccessOutcome>(
        [](VXSmugmugSession& session) {
            AccessOutcome outcome;
            // On failure, checkAccess fills outcome.error. If it leaves the error empty, the UI
            // shows nothing.
            outcome.ok = session.checkAccess(&outcome.error);
            if (!outcome.ok) return outcome;
            outcome.userName = session.userName();
            auto token = session.accessToken();
            if (!outcome.userName || outcome.userName->empty() || !token || !token->key()) {
                // Nothing could name the keychain item or find the token again.
                outcome.ok = false;
                outcome.error = KError(
                    KestrinErrorDomain, KestrinErrorCheckAccess,
                    {{kLocalizedDescriptionKey, localized("Error checking access rights.")},
                     {KestrinSmugMugErrorMessage, localized("SmugMug did not name the account.")}});
                return outcome;
            }
            outcome.tokenKey = token->key();
            L4_INFO("Store key for user name %@ key %@", outcome.userName, outcome.tokenKey);
            // The keychain write runs on the worker thread; only its status travels back.
            outcome.keychainStatus =
                token->storeInDefaultKeychainWithAppName(kKeychainAppName, *outcome.userName);
            return outcome;
        },
        [this](VXSmugmugSession&, AccessOutcome outcome) {
            if (outcome.ok) {
                stepThree_->setVisible(true);
                auto preferences = VXKestrinPreferences::sharedDefaults();
                // The check is created before the two preference writes and passed to showIfFailed
                // after them.
                PreferenceWriteCheck check;
                preferences->setObject(Value(*outcome.userName), prefs::kUserName);
                preferences->setConnectionKey(outcome.tokenKey);
                // Logged in for now; the next start will not know the account.
                PreferenceWriteAlert::showIfFailed(window(), check);
                if (outcome.keychainStatus != 0) {
                    L4_WARN("Could not store the access token in the keychain (status %d)",
                            outcome.keychainStatus);
                    // Logged in for now, but the next start will not find the token: say so.
                    presentError(KError(
                        KestrinErrorDomain, KestrinErrorLogin,
                        {{kLocalizedDescriptionKey,
                          localized("The access token could not be stored in the keychain.")},
                         {KestrinSmugMugErrorMessage,
                          localized("You are logged in until the plug-in closes; next time you "
                                    "will have to log in again.")}}));
                }
                NotificationCenter::defaultCenter().post(LoginNotification);
            } else if (outcome.error) {
                presentError(*outcome.error);
            }
            // Both success and failure end the sheet with kLoginAttempted, so the return code
            // alone does not say whether the login succeeded.
            endSheet(kLoginAttempted);
            cancelButton_->setEnabled(true);
            endWork();
        });
}

void VXLoginSheetController::doCancel() {
    if (!sheet_) return;
    L4_INFO("Do cancel");
    endSheet(kCancelled);
}

void VXLoginSheetController::endSheet(int returnCode) {
    // An already hidden sheet makes this a no-op, so ending it twice is harmless.
    if (!sheet_ || !sheet_->isVisible()) return;
    closing_ = true;
    sheet_->done(returnCode);
    closing_ = false;
}

void VXLoginSheetController::presentError(const KError& error) {
    // A set presenter replaces the default alert in every case, headless runs included.
    if (errorPresenter_) {
        errorPresenter_(sheet_, error);
        return;
    }
    showErrorAlert(sheet_, error);
}

}  // namespace kestrin
