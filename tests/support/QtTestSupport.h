#pragma once

// What every Qt test and tool shares: one QApplication on the offscreen platform whose main
// thread is the UI thread of UiThread::post, and turning its event loop until something happened.

#include "platform/UiThread.h"

#include <QApplication>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace kestrin::test {

// Qt's main thread as the UI thread: tasks are queued to the application object.
class QtTestDispatcher : public UiDispatcher {
  public:
    void post(std::function<void()> task) override;
    bool isUiThread() const override;
    void runPostedTasks() override;
};

class QtTestApplication {
  public:
    // The process's application, made on first use on the offscreen platform, whatever the
    // environment says; (re)installs a QtTestDispatcher as the UI thread's dispatcher.
    static QApplication& start(const char* name = "kestrin-tests");
    // Removes the dispatcher and deletes the application, once every window is gone.
    static void stop();

    // Turns the event loop until `done` or the time is up; answers `done()`.
    static bool runUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Turns the loop for a while (for things that must NOT happen, or painting to finish).
    static void runFor(std::chrono::milliseconds time);

    // Writes what `window` shows to `path` and says so on standard output; false if it could not.
    static bool saveScreenshot(QWidget& window, const QString& path);
};

}  // namespace kestrin::test
