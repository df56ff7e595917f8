#pragma once

// A QApplication on the offscreen platform whose main thread is the UI thread of UiThread::post,
// for the tests of the views and sheets.

#include "platform/UiThread.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <functional>
#include <memory>

namespace kestrin::test {

class QtUiDispatcher : public UiDispatcher {
  public:
    void post(std::function<void()> task) override {
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    }
    bool isUiThread() const override { return qApp && QThread::currentThread() == qApp->thread(); }
};

class QtUiFixture : public ::testing::Test {
  protected:
    static void startApplication() {
        if (qApp) return;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "kestrin_ui_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        UiThread::setDispatcher(std::make_shared<QtUiDispatcher>());
    }
    // Call from TearDownTestSuite, once every window is gone.
    static void stopApplication() {
        UiThread::setDispatcher(nullptr);
        delete qApp;
    }

    // Serves the event loop until `condition` holds; false after `seconds`.
    static bool waitUntil(const std::function<bool()>& condition, int seconds = 20) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > seconds * 1000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return true;
    }
    // Serves the event loop for a moment, for work that must not happen.
    static void settle(int milliseconds = 100) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
    }
};

}  // namespace kestrin::test
