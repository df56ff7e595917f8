/*
 * Backs the UI thread with Qt's main thread by queuing tasks to the application object, and
 * manages the one QApplication of the process on the offscreen platform. Tests turn its event loop
 * by polling with a deadline.
 */
#include "support/QtTestSupport.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace kestrin::test {

void QtTestDispatcher::post(std::function<void()> task) {
    // A queued invocation on qApp runs the task later in the thread that owns the application,
    // whichever thread posts it.
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

bool QtTestDispatcher::isUiThread() const {
    return qApp && QThread::currentThread() == qApp->thread();
}

void QtTestDispatcher::runPostedTasks() {
    // Delivers only queued meta-calls such as those from post, and only when called on the UI
    // thread.
    if (isUiThread()) QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
}

QApplication& QtTestApplication::start(const char* name) {
    // Static because QApplication keeps references to argc and argv, which must outlive it; argv
    // ends with a null pointer.
    static std::string programName;
    static int argc = 1;
    static char* argv[] = {nullptr, nullptr};
    if (!qApp) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        programName = name;
        argv[0] = programName.data();
        new QApplication(argc, argv);
    }
    // Reinstalled on every call, also when the application already existed.
    UiThread::setDispatcher(std::make_shared<QtTestDispatcher>());
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

void QtTestApplication::stop() {
    UiThread::setDispatcher(nullptr);
    delete qApp;
}

bool QtTestApplication::runUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is checked before the deadline, so a condition that holds at time-out still yields
    // true.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void QtTestApplication::runFor(std::chrono::milliseconds time) {
    runUntil([] { return false; }, time);
}

bool QtTestApplication::saveScreenshot(QWidget& window, const QString& path) {
    const bool ok = window.grab().save(path);
    std::cout << (ok ? "saved " : "could not save ") << path.toStdString() << std::endl;
    return ok;
}

}  // namespace kestrin::test
