#pragma once

// The principal class against the real host: a library of three photos in kestrin-host's
// database, an export session of the host as the export interface, and, where asked, the
// kestrin-standin service with an account whose credentials are stored as after a login.

#include "PluginTestSupport.h"
#include "TestPhotos.h"
#include "host/ExportSession.h"
#include "host/Importer.h"
#include "host/LibraryDatabase.h"
#include "host/QtEventLoop.h"
#include "oauth/OAToken.h"
#include "platform/BundleIdentifier.h"
#include "plugin/ConsoleAlertPresenter.h"
#include "plugin/Kestrin.h"
#include "plugin/SettingsViewOutlets.h"
#include "plugin/VXPopUpButton.h"
#include "settings/PreferenceKeys.h"
#include "support/ServiceStandin.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kestrin::test {

inline const std::string kPlugInBundle = KESTRIN_PLUGIN_BUNDLE;

class PlugInHostFixture : public ::testing::Test {
  protected:
    PlugInHostFixture() : env_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    ~PlugInHostFixture() override {
        plugIn_.reset();
        session_.reset();
        library_.reset();
    }

    // Three photos in the folder "Trip" of a new library.
    void makeLibrary(int count = 3) {
        std::optional<KError> error;
        library_ = LibraryDatabase::open(env_.root / "library.sqlite", true, &error);
        ASSERT_TRUE(library_);
        const auto folder = env_.root / "photos" / "Trip";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            TestPhoto photo;
            photo.iptcKeywords = {"keyword-" + std::to_string(i)};
            photo.caption = "Photo " + std::to_string(i);
            writeTestPhoto(folder / ("photo" + std::to_string(i) + ".jpg"), photo);
        }
        Importer importer(*library_, [](const std::filesystem::path& p, const std::string& why) {
            ADD_FAILURE() << p << ": " << why;
        });
        importer.importPaths({folder});
    }

    // The stand-in service, with the plug-in pointed at it.
    void startService() { standin_ = std::make_unique<ServiceStandin>(env_.root); }

    // Stores an access token of the stand-in's account as a completed login would.
    void storeCredentials() {
        Value token = standin_->newAccessToken();
        const std::string key = token["oauth_token"].get<std::string>();
        OAToken stored(key, token["oauth_token_secret"].get<std::string>());
        ASSERT_EQ(stored.storeInDefaultKeychainWithAppName(kKeychainAppName, kAccount), 0);
        auto preferences = VXKestrinPreferences::sharedDefaults();
        preferences->setObject(Value(kAccount), prefs::kUserName);
        preferences->setConnectionKey(key);
    }

    // A host export session of the library's images and the plug-in created on it.
    Kestrin& createPlugIn() {
        session_ = ExportSession::create(library_ ? library_->images() : std::vector<ImageRecord>{},
                                         library_.get(), loop_, {});
        session_->setWindow(&window_);
        plugIn_ = Kestrin::initWithAPIManager(session_.get(), kPlugInBundle);
        EXPECT_TRUE(plugIn_);
        plugIn_->setAlertPresenter(std::make_shared<ConsoleAlertPresenter>(alerts_));
        plugIn_->settingsView();
        plugIn_->willBeActivated();
        return *plugIn_;
    }

    // The window becomes key; waits until the plug-in is logged in with its galleries loaded.
    bool openAndLogIn() {
        session_->notificationCenter().post(kWindowDidBecomeKeyNotification,
                                            std::any(WindowHandle(&window_)));
        return PluginTestEnvironment::runUntil([&] {
            return plugIn_->session()->isLoggedIn() && plugIn_->outlets().albumPicker->isEnabled();
        });
    }

    QAction* galleryItem(const std::string& title, QMenu* menu = nullptr) {
        if (!menu) menu = plugIn_->outlets().albumPicker->popUpMenu();
        for (QAction* item : menu->actions()) {
            if (item->menu()) {
                if (QAction* found = galleryItem(title, item->menu())) return found;
            } else if (item->text().toStdString() == title) {
                return item;
            }
        }
        return nullptr;
    }

    std::string alerts() const { return alerts_.str(); }

    static constexpr const char* kAccount = "Kestrin Tester";

    PluginTestEnvironment env_;
    QtEventLoop loop_;
    QWidget window_;
    std::unique_ptr<ServiceStandin> standin_;
    std::unique_ptr<LibraryDatabase> library_;
    std::shared_ptr<ExportSession> session_;
    std::unique_ptr<Kestrin> plugIn_;
    std::ostringstream alerts_;
};

}  // namespace kestrin::test
