#pragma once

#include "platform/RunLoop.h"
#include "platform/UiThread.h"
#include "plugin/AlertPresenter.h"
#include "plugin/VXKestrinUpdateChecker.h"
#include "settings/VXKestrinPreferences.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Answers every alert with a chosen button and keeps what it was asked to show.
class RecordingPresenter : public kestrin::AlertPresenter {
  public:
    kestrin::AlertResponse runModal(const kestrin::AlertRequest& alert) override {
        alerts.push_back(alert);
        return answer;
    }
    kestrin::AlertResponse answer = kestrin::AlertResponse::Alternate;
    std::vector<kestrin::AlertRequest> alerts;
};

// A private configuration folder, the test thread as the UI thread, a $BROWSER that records the
// addresses it is asked to open, and a checker whose alerts are recorded.
class UpdateCheckerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrin-update-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::unsetenv("KESTRIN_UPDATE_URL");
        ::unsetenv("KESTRIN_HEADLESS");
        kestrin::VXKestrinPreferences::cleanup();

        const auto browser = root_ / "browser";
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << (root_ / "opened")
                               << "\n";
        ::chmod(browser.c_str(), 0755);
        ::setenv("BROWSER", browser.c_str(), 1);

        kestrin::UiThread::setDispatcher(std::make_shared<kestrin::RunLoopUiDispatcher>());
        presenter_ = std::make_shared<RecordingPresenter>();
        checker_ = makeChecker("http://127.0.0.1:1/downloads/KestrinProVersion.xml");
    }
    void TearDown() override {
        checker_.reset();
        kestrin::VXKestrinUpdateChecker::cleanup();
        kestrin::VXKestrinPreferences::cleanup();
        kestrin::UiThread::setDispatcher(nullptr);
        ::unsetenv("BROWSER");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::shared_ptr<kestrin::VXKestrinUpdateChecker> makeChecker(const std::string& url) {
        auto checker = std::make_shared<kestrin::VXKestrinUpdateChecker>(url);
        checker->setAlertPresenter(presenter_);
        return checker;
    }

    static std::shared_ptr<kestrin::VXKestrinPreferences> preferences() {
        return kestrin::VXKestrinPreferences::sharedDefaults();
    }

    // Runs the UI thread's loop until the check has ended (false when it did not in time).
    bool waitForCheck(kestrin::VXKestrinUpdateChecker& checker,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return kestrin::RunLoop::current().runUntil([&] { return !checker.isChecking(); }, limit);
    }

    // The addresses the browser was asked to open, after giving it a moment to start.
    std::string opened(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (!std::filesystem::exists(root_ / "opened") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(root_ / "opened");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path root_;
    std::shared_ptr<RecordingPresenter> presenter_;
    std::shared_ptr<kestrin::VXKestrinUpdateChecker> checker_;
};
