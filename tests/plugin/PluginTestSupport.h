#pragma once

// What the plug-in's tests share: private preference, data and temporary folders, the file
// keychain, an offscreen QApplication whose thread is the UI thread, and a way to turn its event
// loop until something has happened.

#include "platform/UiThread.h"
#include "settings/VXKestrinPreferences.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

// The UI thread is the Qt main thread; tasks are queued to the application object.
class QtTestDispatcher : public UiDispatcher {
  public:
    void post(std::function<void()> task) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task),
                                  Qt::QueuedConnection);
    }
    bool isUiThread() const override {
        return QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

class PluginTestEnvironment {
  public:
    explicit PluginTestEnvironment(const std::string& name) {
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
            const char* value = ::getenv(variable);
            saved_.push_back({variable, value ? value : "", value != nullptr});
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("kestrin-plugin-" + name + "-XXXXXX"))
                .string();
        root = ::mkdtemp(pattern.data());
        for (const char* dir : {"config", "data", "tmp", "home"})
            std::filesystem::create_directories(root / dir);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ::setenv("KESTRIN_KEYCHAIN", "file", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("KESTRIN_HEADLESS");
        VXKestrinPreferences::cleanup();
        // No update check leaves the machine during tests.
        VXKestrinPreferences::sharedDefaults()->setCheckForUpdates(false);
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char program[] = "kestrin-plugin-tests";
            static char* argv[] = {program, nullptr};
            // Lives as long as the process: widgets of a test may outlive its fixture.
            static QApplication* app = new QApplication(argc, argv);
            (void)app;
        }
        UiThread::setDispatcher(std::make_shared<QtTestDispatcher>());
    }
    ~PluginTestEnvironment() {
        UiThread::setDispatcher(nullptr);
        VXKestrinPreferences::cleanup();
        for (const auto& [variable, value, had] : saved_) {
            if (had)
                ::setenv(variable.c_str(), value.c_str(), 1);
            else
                ::unsetenv(variable.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Turns the event loop until `done` or the time is up; answers `done()`.
    static bool runUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Turns the loop for a while (for things that must NOT happen).
    static void runFor(std::chrono::milliseconds time) {
        runUntil([] { return false; }, time);
    }

    std::filesystem::path root;

  private:
    struct Saved {
        std::string variable, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

}  // namespace kestrin::test
