#pragma once

#include "api/VXSmugmugSession.h"
#include "logging/Log.h"
#include "platform/KError.h"
#include "platform/OperationQueue.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrin {

// The login sheet: walks the user through authorising the plug-in for a SmugMug account in three
// steps (request authorisation and approve it in the browser, confirm, log in), each run by the
// session. The service exchanges run on a queue of their own so the window stays responsive; their
// results reach the interface on the UI thread. After a successful access check the sheet stores
// the user name and the token's key in the preferences and the token's secret in the keychain, then
// posts "KestrinLoginNotification".
class VXLoginSheetController : public QObject {
    Q_OBJECT

  public:
    L4_LOGGABLE_ROOT(VXLoginSheetController)

    // Shows an error of an authorisation step and returns once the user has dismissed it.
    using ErrorPresenter = std::function<void(QWidget* sheet, const KError& error)>;

    static constexpr const char* kInterfaceName = "LoginSheet";
    // Return codes of the sheet: cancelled, or ended after a login attempt.
    static constexpr int kCancelled = 0;
    static constexpr int kLoginAttempted = 1;

    explicit VXLoginSheetController(QWidget* window = nullptr, QObject* parent = nullptr);
    ~VXLoginSheetController() override;

    // Shows the sheet on window() at step one; the session must be given ("Session must not be
    // nil"). False when the interface file cannot be loaded, and in a headless run, where nobody
    // could answer it: the user is told to run `kestrin-account login` instead.
    bool showLoginSheetForSession(std::shared_ptr<VXSmugmugSession> session);

    QWidget* window() const { return window_; }
    void setWindow(QWidget* window);
    std::shared_ptr<VXSmugmugSession> session() const { return session_; }
    void setSession(std::shared_ptr<VXSmugmugSession> session) { session_ = std::move(session); }
    // Default: a modal message box over the sheet (standard error in a headless run).
    void setErrorPresenter(ErrorPresenter presenter) { errorPresenter_ = std::move(presenter); }
    // A step is running on the queue.
    bool isWorking() const { return working_; }

    // Outlets; nullptr until the interface file has been loaded.
    QDialog* sheet() const { return sheet_; }
    QPushButton* requestAuthorisation() const { return requestAuthorisation_; }
    QPushButton* confirmAuthorisationButton() const { return confirmAuthorisation_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    QLabel* stepOne() const { return stepOne_; }
    QLabel* stepTwo() const { return stepTwo_; }
    QLabel* stepThree() const { return stepThree_; }
    QLabel* mainDescription() const { return mainDescription_; }
    QLabel* browserConfirmation() const { return browserConfirmation_; }

  public slots:
    // Step one: a request token, and the approval page in the browser.
    void doRequestAuthorisation();
    // Step two: the approved request token exchanged for an access token.
    void confirmAuthorisation();
    // Step three: the access check; stores the credentials on success and ends the sheet.
    void checkAccess();
    void doCancel();

  signals:
    // The sheet was ordered out with kCancelled or kLoginAttempted.
    void sheetDidEnd(int returnCode);
    // The result of a step has reached the interface.
    void stepFinished();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Controls {
        bool request, confirm, login;
    };

    bool createSheet();
    void resetSteps();
    // Disables the step buttons and spins the progress indicator while a step runs.
    void beginWork();
    void endWork();
    // Runs `work` on the queue, then `done` on the UI thread unless the sheet was shown anew (or
    // this controller destroyed) in between.
    template <typename Result>
    void runStep(std::function<Result(VXSmugmugSession&)> work,
                 std::function<void(VXSmugmugSession&, Result)> done);
    void presentError(const KError& error);
    void endSheet(int returnCode);
    void setControls(const Controls& controls);
    Controls controls() const;

    QPointer<QWidget> window_;
    std::shared_ptr<VXSmugmugSession> session_;
    ErrorPresenter errorPresenter_;

    QPointer<QDialog> sheet_;
    // The same object, for the event filter: it compares addresses of a sheet that may be half
    // destroyed (its window closing), which the typed pointer must not be read for.
    QObject* sheetObject_ = nullptr;
    QPushButton* requestAuthorisation_ = nullptr;
    QPushButton* confirmAuthorisation_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QProgressBar* progressIndicator_ = nullptr;
    QLabel* stepOne_ = nullptr;
    QLabel* stepTwo_ = nullptr;
    QLabel* stepThree_ = nullptr;
    QLabel* mainDescription_ = nullptr;
    QLabel* browserConfirmation_ = nullptr;

    bool working_ = false;
    bool closing_ = false;  // endSheet() is closing the sheet
    Controls beforeWork_{true, false, false};
    // Counts the shows; a result that comes back for an earlier show is dropped.
    uint64_t generation_ = 0;
    // Last member: destroyed first, so a running step finishes while the rest still exists.
    std::unique_ptr<OperationQueue> queue_;
};

}  // namespace kestrin
