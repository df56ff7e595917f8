/*
 * The shared base of the create-gallery sheet's forms; subclasses supply isValid and doCreate.
 * attach finds a form's view, Create and Cancel buttons and progress bar, and wires the buttons.
 * runCreation shows the busy state and queues the work on the main controller's request queue.
 * Back on the UI thread it ends the busy state, passes the record to a success handler or presents
 * an error, and emits creationFinished. While working_ is set, another creation, Cancel and the
 * text-driven enabling of Create are all ignored.
 */
#include "ui/VXCreateFormController.h"

#include "api/GalleryCreation.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "platform/OperationQueue.h"
#include "platform/UiThread.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/VXCreateGallerySheetController.h"

#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace kestrin {

VXCreateFormController::VXCreateFormController(QObject* parent) : QObject(parent) {}

void VXCreateFormController::setMainController(VXCreateGallerySheetController* controller) {
    mainController_ = controller;
}

// Returns false if any of the four outlets is missing, before anything is connected.
bool VXCreateFormController::attach(QWidget* root, const char* view, const char* create,
                                    const char* cancel, const char* progress) {
    view_ = InterfaceFileLoader::outlet<QWidget>(root, view);
    createButton_ = InterfaceFileLoader::outlet<QPushButton>(root, create);
    cancelButton_ = InterfaceFileLoader::outlet<QPushButton>(root, cancel);
    progress_ = InterfaceFileLoader::outlet<QProgressBar>(root, progress);
    if (!view_ || !createButton_ || !cancelButton_ || !progress_) return false;
    // Calling through a lambda dispatches the virtual doCreate to the subclass.
    connect(createButton_, &QPushButton::clicked, this, [this] { doCreate(); });
    connect(cancelButton_, &QPushButton::clicked, this, &VXCreateFormController::doCancel);
    QSizePolicy policy = progress_->sizePolicy();
    // Keeping the bar's space while it is hidden stops the layout from shifting when it appears.
    policy.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(policy);
    progress_->setVisible(false);
    return true;
}

void VXCreateFormController::doCancel() {
    if (working_) return;
    L4_INFO("Do cancel");
    if (mainController_) mainController_->showMainView();
}

void VXCreateFormController::controlTextDidChange() {
    if (createButton_ && !working_) createButton_->setEnabled(isValid());
}

// A 0..0 range puts the bar in busy mode. view_ and progress_ are used unchecked, so attach must
// have succeeded.
void VXCreateFormController::beginWork() {
    working_ = true;
    view_->setEnabled(false);
    progress_->setRange(0, 0);
    progress_->setVisible(true);
}

void VXCreateFormController::endWork() {
    working_ = false;
    view_->setEnabled(true);
    // A 0..1 range leaves busy mode. Create is re-enabled only when the form is valid.
    progress_->setRange(0, 1);
    progress_->setVisible(false);
    cancelButton_->setEnabled(true);
    createButton_->setEnabled(isValid());
}

void VXCreateFormController::post(std::function<void()> work) {
    // The work is queued only when there is a main controller with a request queue.
    if (mainController_ && mainController_->requestQueue())
        mainController_->requestQueue()->addOperation(std::move(work));
}

void VXCreateFormController::presentError(const KError& error) {
    if (mainController_) mainController_->presentError(error);
}

template <typename Record>
void VXCreateFormController::runCreation(std::function<std::shared_ptr<Record>(ErrorOut)> work,
                                         std::function<void(std::shared_ptr<Record>)> succeeded,
                                         const char* exceptionText, int code,
                                         const char* description) {
    // Without a session or a main controller, nothing is started.
    if (working_ || !session_ || !mainController_) return;
    beginWork();
    // The form is held by QPointer so the UI-thread step can tell whether it was destroyed
    // meanwhile.
    QPointer<VXCreateFormController> self(this);
    post([self, work = std::move(work), succeeded = std::move(succeeded), exceptionText, code,
          description] {
        std::optional<KError> error;
        std::shared_ptr<Record> record;
        try {
            // An exception from the work is logged and leaves record null, which is then handled
            // as a failure.
            record = work(&error);
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, exceptionText, e.what());
        }
        // Widgets are touched only in this step, posted to the UI thread.
        UiThread::post([self, record, error, succeeded, code, description] {
            // The sheet and its forms are gone: nobody is waiting for the result.
            if (!self) return;
            self->endWork();
            try {
                // A null record with no error set leads to a generic error built from code and
                // description.
                if (record)
                    succeeded(record);
                else
                    self->presentError(error ? *error
                                             : GalleryCreation::failure(code, description));
            } catch (const std::exception& e) {
                L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
            }
            // Emitted even when the handler threw, because that exception is caught and logged
            // above.
            emit self->creationFinished();
        });
    });
}

// The template body is in this file, so only the record types instantiated here can be used from
// other files.
template void VXCreateFormController::runCreation<VXSmugMugCategory>(
    std::function<std::shared_ptr<VXSmugMugCategory>(ErrorOut)>,
    std::function<void(std::shared_ptr<VXSmugMugCategory>)>, const char*, int, const char*);
template void VXCreateFormController::runCreation<VXSmugMugSubCategory>(
    std::function<std::shared_ptr<VXSmugMugSubCategory>(ErrorOut)>,
    std::function<void(std::shared_ptr<VXSmugMugSubCategory>)>, const char*, int, const char*);
template void VXCreateFormController::runCreation<VXSmugMugShareGroup>(
    std::function<std::shared_ptr<VXSmugMugShareGroup>(ErrorOut)>,
    std::function<void(std::shared_ptr<VXSmugMugShareGroup>)>, const char*, int, const char*);

}  // namespace kestrin
