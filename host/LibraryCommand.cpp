#include "host/LibraryCommand.h"

#include "host/HostCommands.h"
#include "host/LibraryWindow.h"
#include "host/PlugInFolders.h"
#include "host/PlugInLoader.h"
#include "host/QtEventLoop.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <sstream>
#include <string>

namespace kestrin {

int LibraryCommand::run(const CommandLine& cl, const char* programName) {
    // Qt would read our options as its own: give it none.
    int qtArgc = 1;
    std::string name = programName ? programName : "kestrin-host";
    char* qtArgv[] = {name.data(), nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName("kestrin-host");
    QApplication::setApplicationDisplayName("Kestrin");
    // Ties the windows to the launcher's entry (task bars, Wayland's app id).
    QGuiApplication::setDesktopFileName("com.kestrin.Kestrin");
    QApplication::setWindowIcon(QIcon::fromTheme("com.kestrin.Kestrin"));

    // Started from a menu nobody reads standard error: the reason goes into a message too.
    std::ostringstream why;
    auto library = HostCommands(out_, why).openLibrary(cl, true);
    if (!library) {
        err_ << why.str();
        QMessageBox::critical(nullptr, "Kestrin", QString::fromStdString(why.str()));
        return 1;
    }
    auto loop = std::make_shared<QtEventLoop>();
    UiThread::setDispatcher(loop);
    int status = 0;
    {
        LibraryWindow window(*library, *loop, [](std::string* problem) {
            return PlugInLoader::locate(std::nullopt, PlugInFolders::besideRunningProgram(),
                                        problem);
        });
        window.show();
        status = app.exec();
    }
    UiThread::setDispatcher(nullptr);
    return status;
}

}  // namespace kestrin
