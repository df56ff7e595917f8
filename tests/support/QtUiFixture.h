#pragma once

// The fixture of the views' and sheets' tests: the shared Qt application and event loop.

#include "support/QtTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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
};

}  // namespace kestrin::test
