#pragma once

#include "api/VXSmugmugSession.h"
#include "logging/Log.h"
#include "platform/KError.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QPushButton;
class QWidget;

namespace kestrin {

class VXCreateGallerySheetController;

// What the three small create forms of the create-gallery sheet share: a session, the sheet's
// controller that receives the new record, a Create and a Cancel button and a progress indicator.
// The service call runs on the sheet's queue; the window stays responsive, the form's controls are
// disabled meanwhile, and the result is handled on the UI thread.
class VXCreateFormController : public QObject {
    Q_OBJECT

  public:
    L4_LOGGABLE_ROOT(VXCreateFormController)

    explicit VXCreateFormController(QObject* parent = nullptr);

    const std::shared_ptr<VXSmugmugSession>& session() const { return session_; }
    void setSession(std::shared_ptr<VXSmugmugSession> session) { session_ = std::move(session); }
    VXCreateGallerySheetController* mainController() const { return mainController_; }
    void setMainController(VXCreateGallerySheetController* controller);

    // Outlets; nullptr until attached to the sheet's interface.
    QWidget* view() const { return view_; }
    QPushButton* createButton() const { return createButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QProgressBar* progressIndicator() const { return progress_; }
    // A creation is waiting for the service.
    bool isWorking() const { return working_; }
    // Whether Create may be pressed with what is typed.
    virtual bool isValid() const = 0;

  public slots:
    virtual void doCreate() = 0;
    // Back to the gallery form; nothing is created.
    void doCancel();
    // Re-evaluates Create after an edit.
    virtual void controlTextDidChange();

  signals:
    // A creation's result has been handled.
    void creationFinished();

  protected:
    // Takes the form's outlets below `root`; false when one is missing.
    bool attach(QWidget* root, const char* view, const char* create, const char* cancel,
                const char* progress);
    // Runs `work` off the UI thread with the form disabled, then on the UI thread hands a record
    // to `succeeded`, or shows the error (one made of `code` and `description` when none came
    // back) and lets the user try again.
    template <typename Record>
    void runCreation(std::function<std::shared_ptr<Record>(ErrorOut)> work,
                     std::function<void(std::shared_ptr<Record>)> succeeded,
                     const char* exceptionText, int code, const char* description);

  private:
    void beginWork();
    void endWork();

    std::shared_ptr<VXSmugmugSession> session_;
    QPointer<VXCreateGallerySheetController> mainController_;
    QWidget* view_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool working_ = false;

    // The queue and the error display are the sheet's.
    void post(std::function<void()> work);
    void presentError(const KError& error);
};

}  // namespace kestrin
