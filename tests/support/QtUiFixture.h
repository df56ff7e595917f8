#pragma once

// The fixture of every Qt test: the shared application and its event loop, and for the sheets a
// scratch folder of the suite's own with a fresh configuration folder for each test.

#include "settings/VXKestrinPreferences.h"
#include "support/QtTestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace kestrin::test {

class QtUiFixture : public ::testing::Test {
  protected:
    static void startApplication() { QtTestApplication::start("kestrin_ui_tests"); }
    // Call from TearDownTestSuite, once every window is gone.
    static void stopApplication() { QtTestApplication::stop(); }

    // Serves the event loop until `condition` holds; false after `seconds`.
    static bool waitUntil(const std::function<bool()>& condition, int seconds = 20) {
        return QtTestApplication::runUntil(condition, std::chrono::seconds(seconds));
    }
    // Serves the event loop for a moment, for work that must not happen.
    static void settle(int milliseconds = 100) {
        QtTestApplication::runFor(std::chrono::milliseconds(milliseconds));
    }

    // A new folder named after `name` for the suite (from SetUpTestSuite), with the data folder
    // (logins, keywords) under it, the file keychain, and alerts in windows rather than headless.
    static const std::filesystem::path& startSuiteFolder(const std::string& name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        folder() = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", (folder() / "data-home").c_str(), 1);
        ::setenv("KESTRIN_KEYCHAIN", "file", 1);
        ::unsetenv("KESTRIN_HEADLESS");
        return folder();
    }
    static void stopSuiteFolder() {
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
        folder().clear();
    }
    static const std::filesystem::path& suiteFolder() { return folder(); }
    // Preferences read afresh from a configuration folder no earlier test of the suite used.
    static std::filesystem::path freshConfiguration() {
        static int count = 0;
        const auto config = folder() / ("config-" + std::to_string(++count));
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        VXKestrinPreferences::cleanup();
        return config;
    }

    // Root writes anywhere, so the preferences file becomes a link to a name so long that no
    // temporary file fits beside it; reading still works. Undone by the next call with false.
    static void setPreferencesWritable(bool writable) {
        namespace fs = std::filesystem;
        const fs::path file = VXKestrinPreferences::sharedDefaults()->filePath();
        const fs::path target = file.parent_path() / std::string(250, 'p');
        fs::create_directories(file.parent_path());
        if (!writable) {
            if (fs::exists(file)) fs::rename(file, target);
            fs::create_symlink(target, file);
        } else if (fs::is_symlink(file)) {
            fs::remove(file);
            if (fs::exists(target)) fs::rename(target, file);
        }
    }

  private:
    static std::filesystem::path& folder() {
        static std::filesystem::path path;
        return path;
    }
};

}  // namespace kestrin::test
