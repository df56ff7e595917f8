#include "host/LibraryExport.h"

#include "host/ExportWindow.h"
#include "host/LibraryDatabase.h"

#include <QWidget>

namespace kestrin {

LibraryExport::LibraryExport(LibraryDatabase& library, Scheduler& scheduler, QObject* parent)
    : QObject(parent), library_(library), scheduler_(scheduler) {}

LibraryExport::~LibraryExport() {
    close();
}

bool LibraryExport::open(std::vector<ImageRecord> images, const std::filesystem::path& bundle,
                         std::string* problem) {
    if (session_) {
        if (problem) *problem = "An export is open already.";
        return false;
    }
    session_ = ExportSession::create(std::move(images), &library_, scheduler_, RenderOptions{});
    // The window exists before the plug-in, which asks for it while it is created.
    window_ = std::make_unique<ExportWindow>(session_);
    session_->setWindow(window_.get());
    if (!session_->loadPlugIn(bundle, problem)) {
        close();
        return false;
    }
    window_->setWindowTitle(QString::fromStdString("Export with " + session_->plugIn()->info.name +
                                                   " " + session_->plugIn()->info.version));
    window_->embedSettingsView(session_->settingsView(), session_->firstView());
    session_->activate();
    connect(window_.get(), &ExportWindow::exportClosed, this, [this] {
        // The window is inside one of its own signals: take it down on the next turn.
        QMetaObject::invokeMethod(
            this,
            [this] {
                close();
                emit closed();
            },
            Qt::QueuedConnection);
    });
    if (session_->isClosed()) {
        close();
        if (problem) *problem = "The plug-in closed the export at once.";
        return false;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return true;
}

void LibraryExport::close() {
    // The plug-in goes before the window that holds its view.
    if (session_) session_->forceClose();
    window_.reset();
    session_.reset();
}

}  // namespace kestrin
