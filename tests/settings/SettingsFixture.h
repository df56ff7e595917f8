/*
 * Gives each test its own temporary folder and points XDG_CONFIG_HOME at its config subfolder, so
 * the preferences file is written there. It drops the shared preferences instance at both ends of
 * a test, so every test builds one that reads its own file.
 */
#pragma once

#include "platform/BundleIdentifier.h"
#include "platform/PropertyList.h"
#include "settings/VXKestrinPreferences.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

// Each test gets a configuration folder of its own and a fresh shared preferences instance.
class SettingsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "settings-test-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the template is held in a mutable
        // string.
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // Runs after setenv, so the next sharedDefaults picks up the new folder instead of an
        // instance made for an earlier test.
        kestrin::VXKestrinPreferences::cleanup();
    }
    void TearDown() override {
        kestrin::VXKestrinPreferences::cleanup();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path prefsFile() const {
        // The file is named after the bundle identifier, inside the config subfolder.
        return root_ / "config" / (std::string(kestrin::kBundleIdentifier) + ".plist");
    }
    // What the preferences file holds now.
    kestrin::Value stored() const {
        // A missing file, or one that cannot be read, comes back as an empty Value.
        return kestrin::PropertyList::readFile(prefsFile()).value_or(kestrin::Value());
    }
    void store(const kestrin::Value& v) {
        std::filesystem::create_directories(prefsFile().parent_path());
        // An ASSERT here ends only this helper, not the calling test.
        ASSERT_TRUE(kestrin::PropertyList::writeFile(prefsFile(), v));
    }

    std::filesystem::path root_;
};
