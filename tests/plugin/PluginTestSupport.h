#pragma once

// What the plug-in's tests share: private preference, data and temporary folders, the file
// keychain, and the Qt application every Qt test shares.

#include "platform/UiThread.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::test {

// runUntil and runFor turn the shared application's event loop.
class PluginTestEnvironment : public QtTestApplication {
  public:
    explicit PluginTestEnvironment(const std::string& name) {
        for (const char* variable :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR", "KESTRIN_RETRY_DELAYS"}) {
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
        // Failed uploads are tried again at once, not after seconds of back-off.
        ::setenv("KESTRIN_RETRY_DELAYS", "0.05,0.1", 1);
        ::unsetenv("KESTRIN_HEADLESS");
        VXKestrinPreferences::cleanup();
        // No update check leaves the machine during tests.
        VXKestrinPreferences::sharedDefaults()->setCheckForUpdates(false);
        // Lives as long as the process: widgets of a test may outlive its fixture.
        QtTestApplication::start("kestrin-plugin-tests");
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

    std::filesystem::path root;

  private:
    struct Saved {
        std::string variable, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

}  // namespace kestrin::test
