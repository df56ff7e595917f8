#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

TEST(Uuid, IsUpperCaseAndUnique) {
    std::string a = kestrin::makeUuidString(), b = kestrin::makeUuidString();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    for (char c : a) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << a;
}

TEST(Paths, FollowTheEnvironment) {
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(kestrin::Paths::temporaryDirectory(), "/var/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(kestrin::Paths::temporaryDirectory(), "/tmp/");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(kestrin::Paths::applicationSupport("Kestrin"), "/x/data/Kestrin");
    setenv("XDG_DATA_HOME", "relative", 1);  // invalid by the XDG rules
    setenv("HOME", "/h", 1);
    EXPECT_EQ(kestrin::Paths::dataHome(), "/h/.local/share");
    EXPECT_EQ(kestrin::Paths::expandTilde("~/logs/a.log"), "/h/logs/a.log");
    EXPECT_EQ(kestrin::Paths::expandTilde("/abs~"), "/abs~");
}

TEST(Localization, FallsBackToTheEnglishKey) {
    EXPECT_EQ(kestrin::localized("You must be logged in to export images"),
              "You must be logged in to export images");
    EXPECT_EQ(kestrin::localized(""), "");
}

TEST(SystemLog, SinkCapturesLines) {
    std::vector<std::string> lines;
    kestrin::SystemLog::setSink([&](const std::string& l) { lines.push_back(l); });
    kestrin::SystemLog::write("Failed to remove temporary files");
    kestrin::SystemLog::setSink(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"Failed to remove temporary files"});
}
