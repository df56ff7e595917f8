/*
 * Runs the export command: opens the library, selects the images and finds the plug-in bundle,
 * then starts Qt and an ExportSession that loads the plug-in into a window, embeds its settings
 * view and either drives the export unattended or waits for the export window to close. From the
 * point the Qt loop becomes the UI dispatcher, each return resets the dispatcher to none. A
 * windowed export gives 0 when the session succeeded and 1 otherwise; a headless one returns the
 * driver's status.
 */
#include "host/ExportCommand.h"

#include "host/ExportSession.h"
#include "host/ExportWindow.h"
#include "host/HeadlessExport.h"
#include "host/HostCommands.h"
#include "host/PlugInFolders.h"
#include "host/PlugInLoader.h"
#include "host/QtEventLoop.h"
#include "platform/TerminalText.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <string>

#include <unistd.h>

#include <cstdlib>

namespace kestrin {

int ExportCommand::run(const CommandLine& cl, const char* programName) {
    HostCommands commands(out_, err_);
    auto library = commands.openLibrary(cl, false);
    if (!library) return 1;
    std::vector<ImageRecord> images;
    try {
        images = commands.selectImages(*library, cl);
    } catch (const std::exception& e) {
        err_ << "kestrin-host: cannot read the library: " << TerminalText::escaped(e.what())
             << "\n";
        return 1;
    }
    // An empty selection ends the command with status 1 before any plug-in is looked for.
    if (images.empty()) return 1;

    std::string problem;
    auto bundle = PlugInLoader::locate(cl.plugIn, PlugInFolders::besideRunningProgram(), &problem);
    if (!bundle) {
        err_ << "kestrin-host: " << TerminalText::escaped(problem, TerminalText::Lines::Kept)
             << "\n";
        return 1;
    }

    if (cl.headless) {
        // Nothing may wait for a person: the plug-in answers its own alerts and sheets.
        ::setenv("KESTRIN_HEADLESS", "1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Qt would read our options as its own (it has a -plugin of its own): give it none.
    int qtArgc = 1;
    // QApplication keeps argc and argv for its whole life, so both live in locals declared before
    // app.
    std::string name = programName ? programName : "kestrin-host";
    char* qtArgv[] = {name.data(), nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName("kestrin-host");
    auto loop = std::make_shared<QtEventLoop>();
    UiThread::setDispatcher(loop);

    int status = 1;
    {
        RenderOptions options;
        options.quality = cl.quality;
        options.maxSize = cl.maxSize;
        // The session gets the library by raw pointer; library is declared in the enclosing
        // function scope, so it outlives this block and the session.
        auto session = ExportSession::create(std::move(images), library.get(), *loop, options);

        // The window exists before the plug-in, which asks for it while it is created.
        std::unique_ptr<QWidget> window;
        ExportWindow* exportWindow = nullptr;
        if (cl.headless) {
            // A headless export gets a plain widget that is never shown, so the plug-in still has
            // a window to ask for.
            window = std::make_unique<QWidget>();
        } else {
            auto w = std::make_unique<ExportWindow>(session);
            exportWindow = w.get();
            window = std::move(w);
        }
        session->setWindow(window.get());
        if (!session->loadPlugIn(*bundle, &problem)) {
            err_ << "kestrin-host: " << TerminalText::escaped(problem, TerminalText::Lines::Kept)
                 << "\n";
            if (!cl.headless)
                QMessageBox::critical(nullptr, "kestrin-host", QString::fromStdString(problem));
            // Reset here too, since this return skips the reset at the end.
            UiThread::setDispatcher(nullptr);
            return 1;
        }
        if (exportWindow)
            exportWindow->setWindowTitle(QString::fromStdString("Export with " +
                                                                session->plugIn()->info.name + " " +
                                                                session->plugIn()->info.version));

        ViewHandle view = session->settingsView();
        ViewHandle first = session->firstView();
        if (exportWindow) {
            exportWindow->embedSettingsView(view, first);
        } else if (view) {
            // With no export window the settings view is parented to the plain widget, so Qt
            // deletes it together with that widget.
            static_cast<QWidget*>(view)->setParent(window.get());
        }
        session->activate();

        if (cl.headless) {
            TerminalProgressBar bar(err_, ::isatty(STDERR_FILENO) == 1);
            HeadlessExport::installInterruptHandler();
            HeadlessExport driver(session, *loop, bar, HeadlessExport::Timing{});
            driver.setDoneHandler([] { QCoreApplication::exit(0); });
            // When the session is already closed the loop never runs, and the driver's exit status
            // is read without the driver having started.
            if (!session->isClosed()) {
                driver.start();
                app.exec();
            }
            status = driver.exitStatus();
        } else {
            QObject::connect(exportWindow, &ExportWindow::exportClosed, &app,
                             [] { QCoreApplication::exit(0); });
            exportWindow->show();
            exportWindow->raise();
            exportWindow->activateWindow();
            if (!session->isClosed()) app.exec();
            // Status comes from the session, not from exec, which the close handler always ends
            // with 0.
            status = session->succeeded() ? 0 : 1;
        }
        // The plug-in goes before the window that holds its view.
        session->forceClose();
    }
    UiThread::setDispatcher(nullptr);
    return status;
}

}  // namespace kestrin
