/*
 * Tests WebBrowser::openURL by pointing $BROWSER at a shell script that writes each argument it
 * receives into a file. SetUp creates a fresh temporary directory holding that script, and each
 * test sets BROWSER, calls openURL, then compares what opened() reads back. TearDown unsets
 * BROWSER and deletes the directory, so no test sees another's variable or output.
 */
#include "platform/WebBrowser.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using kestrin::WebBrowser;

namespace {

// A $BROWSER that writes each argument it gets on a line of its own into a file.
class RecordingBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrin-browser-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        script_ = dir_ / "browser";
        // The script writes to opened.tmp and then renames it to opened, so opened() only ever
        // finds the finished file and never a half-written one.
        std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                               << (dir_ / "opened.tmp") << "\nmv " << (dir_ / "opened.tmp") << " "
                               << (dir_ / "opened") << "\n";
        ::chmod(script_.c_str(), 0755);
    }
    void TearDown() override {
        ::unsetenv("BROWSER");
        std::filesystem::remove_all(dir_);
    }
    // The recorded arguments, once the script has run.
    std::string opened() {
        // Polls for up to ten seconds because openURL may return before the script has run; if the
        // file never appears, the ifstream fails and an empty string comes back, which makes the
        // test's comparison fail.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(dir_ / "opened") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir_ / "opened");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::filesystem::path script_;
};

}  // namespace

TEST_F(RecordingBrowser, OpensTheAddressWithoutAShell) {
    // The address carries shell syntax: run through a shell, `$(touch nope)` would create a file
    // named nope in the working directory, which the last check looks for.
    const std::string url = "http://127.0.0.1:1/a?x=1&y='$(touch nope)' b";
    ::setenv("BROWSER", ("/nonexistent/kestrin-browser:" + script_.string()).c_str(), 1);
    ASSERT_TRUE(WebBrowser::openURL(url));
    EXPECT_EQ(opened(), url + "\n");
    EXPECT_FALSE(std::filesystem::exists("nope"));
}

TEST_F(RecordingBrowser, PlaceholderTakesTheAddress) {
    ::setenv("BROWSER", (script_.string() + " --new-tab %s --end").c_str(), 1);
    ASSERT_TRUE(WebBrowser::openURL("https://example.invalid/p"));
    EXPECT_EQ(opened(), "--new-tab\nhttps://example.invalid/p\n--end\n");
}

TEST_F(RecordingBrowser, RefusesWhatIsNotAWebAddress) {
    ::setenv("BROWSER", script_.c_str(), 1);
    // An option-like string, a file: address and an address with an embedded newline must all be
    // refused.
    EXPECT_FALSE(WebBrowser::openURL("--help"));
    EXPECT_FALSE(WebBrowser::openURL("file:///etc/passwd"));
    EXPECT_FALSE(WebBrowser::openURL("http://a/\nb"));
}
