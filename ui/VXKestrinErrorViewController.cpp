/*
 * Keeps a lazily loaded error window in step with an error store. showErrorWindow loads the window
 * once, refills the table from the store and brings it forward; done hides it, posts the finished
 * callback and emits errorsDismissed. The dismissed_ flag pairs each showing with a single done,
 * whether it comes from the button, the window's rejected signal or a headless run.
 */
#include "ui/VXKestrinErrorViewController.h"

#include "errors/KestrinErrorDomain.h"
#include "platform/HeadlessRun.h"
#include "platform/TerminalText.h"
#include "platform/UiThread.h"
#include "ui/InterfaceFileLoader.h"
#include "upload/VXSmugMugImageObject.h"

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <cstdlib>
#include <iostream>

namespace kestrin {

namespace {

std::string serviceMessage(const VXKestrinError& error) {
    // A missing or non-string entry gives an empty string, which leaves the service column blank.
    const Value& message = error.error().userInfo.value(KestrinSmugMugErrorMessage, Value());
    return message.is_string() ? message.get<std::string>() : std::string();
}

QTableWidgetItem* cell(const std::string& text) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    // The tooltip holds the whole text, which a narrow column may cut off.
    item->setToolTip(item->text());
    return item;
}

}  // namespace

VXKestrinErrorViewController::VXKestrinErrorViewController(
    std::shared_ptr<VXKestrinErrorStore> errors, QObject* parent)
    : QObject(parent), errorStore_(std::move(errors)) {}

VXKestrinErrorViewController::~VXKestrinErrorViewController() {
    // The QPointer reads null once the window has been deleted elsewhere, for instance with the
    // parent given in showErrorWindow, so only a live window is deleted here.
    if (errorWindow_) delete errorWindow_.data();
}

std::string VXKestrinErrorViewController::imageText(const VXKestrinError& error) {
    auto image = error.imageDetails();
    if (!image) return {};
    auto caption = image->imageTitle();
    auto version = image->versionName();
    // Both names are shown only when both are non-empty and differ: "Sunset" and "Version 2" give
    // "Sunset (Version 2)". Equal names give "Sunset" once, and an empty caption gives the version
    // name alone.
    if (caption && !caption->empty() && version && !version->empty() && *caption != *version)
        return *caption + " (" + *version + ")";
    if (caption && !caption->empty()) return *caption;
    return version.value_or(std::string());
}

bool VXKestrinErrorViewController::loadView() {
    if (errorWindow_) return true;
    L4_DEBUG("Create error view");
    QWidget* root = InterfaceFileLoader::load(QString::fromLatin1(kInterfaceName), nullptr);
    auto* window = qobject_cast<QDialog*>(root);
    auto* table = InterfaceFileLoader::outlet<QTableWidget>(window, "errorTable");
    auto* button = InterfaceFileLoader::outlet<QPushButton>(window, "done");
    // At least three columns are needed because reloadErrors writes to columns 0 to 2.
    if (!window || !table || !button || table->columnCount() < 3) {
        L4_WARN("The error view's interface file cannot be used");
        delete root;
        return false;
    }
    errorWindow_ = window;
    errorTable_ = table;
    doneButton_ = button;
    connect(doneButton_, &QPushButton::clicked, this, &VXKestrinErrorViewController::done);
    // Escape and the window's close button dismiss the errors as Done does.
    connect(errorWindow_, &QDialog::rejected, this, &VXKestrinErrorViewController::done);
    return true;
}

void VXKestrinErrorViewController::reloadErrors() {
    if (!errorTable_) return;
    auto errors =
        errorStore_ ? errorStore_->errors() : std::vector<std::shared_ptr<VXKestrinError>>();
    // Clearing to zero rows first discards every item of the previous showing before the rows are
    // recreated; a null error leaves its row empty.
    errorTable_->setRowCount(0);
    errorTable_->setRowCount(static_cast<int>(errors.size()));
    for (int row = 0; row < static_cast<int>(errors.size()); ++row) {
        const auto& error = errors[static_cast<size_t>(row)];
        if (!error) continue;
        errorTable_->setItem(row, ImageColumn, cell(imageText(*error)));
        errorTable_->setItem(row, MessageColumn, cell(error->errorMessage()));
        errorTable_->setItem(row, ServiceMessageColumn, cell(serviceMessage(*error)));
    }
    errorTable_->resizeColumnsToContents();
    errorTable_->horizontalHeader()->setStretchLastSection(true);
}

bool VXKestrinErrorViewController::showErrorWindow(QWidget* window) {
    dismissed_ = false;
    if (isHeadlessRun()) {
        // Nobody can press Done: write the errors out and carry on as if it had been pressed.
        auto errors =
            errorStore_ ? errorStore_->errors() : std::vector<std::shared_ptr<VXKestrinError>>();
        for (const auto& error : errors) {
            if (!error) continue;
            std::string service = serviceMessage(*error);
            // A service message already contained in the plug-in's message is not repeated:
            // "Upload failed: quota" with service "quota" prints without the bracketed part.
            const std::string line =
                imageText(*error) + ": " + error->errorMessage() +
                (service.empty() || error->errorMessage().find(service) != std::string::npos
                     ? ""
                     : " (" + service + ")");
            std::cerr << "Error: " << TerminalText::escaped(line) << std::endl;
        }
        done();
        return true;
    }
    if (!loadView()) {
        // Marked dismissed so that a later done() does nothing for this failed showing.
        dismissed_ = true;
        return false;
    }
    if (errorWindow_->parentWidget() != window)
        errorWindow_->setParent(window, errorWindow_->windowFlags() | Qt::Dialog);
    reloadErrors();
    errorWindow_->show();
    errorWindow_->raise();
    errorWindow_->activateWindow();
    return true;
}

void VXKestrinErrorViewController::done() {
    // A second call for the same showing, or a call before any showing, returns here, since
    // dismissed_ starts true and only showErrorWindow resets it.
    if (dismissed_) return;
    dismissed_ = true;
    L4_INFO("Errors dismissed");
    if (errorWindow_ && errorWindow_->isVisible()) errorWindow_->hide();
    if (finished_) UiThread::post(finished_);
    emit errorsDismissed();
}

}  // namespace kestrin
