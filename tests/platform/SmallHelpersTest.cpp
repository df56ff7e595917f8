/*
 * Checks small platform helpers one at a time: UUID strings, folder lookup from XDG-style
 * environment variables, the localisation fallback, the replaceable system-log sink, and escaping
 * of text before it is shown on a terminal. The Paths test changes TMPDIR, XDG_DATA_HOME and HOME
 * for the rest of the process.
 */
#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "platform/TerminalText.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

TEST(Uuid, IsUpperCaseAndUnique) {
    std::string a = kestrin::makeUuidString(), b = kestrin::makeUuidString();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // 36 characters made only of dashes, digits and upper-case A to F.
    for (char c : a) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << a;
}

TEST(Paths, FollowTheEnvironment) {
    setenv("TMPDIR", "/var/tmp", 1);
    // The result ends with a slash whether the folder came from TMPDIR or from the /tmp default.
    EXPECT_EQ(kestrin::Paths::temporaryDirectory(), "/var/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(kestrin::Paths::temporaryDirectory(), "/tmp/");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(kestrin::Paths::applicationSupport("Kestrin"), "/x/data/Kestrin");
    // A relative XDG_DATA_HOME is ignored, so the data folder falls back to .local/share under
    // HOME.
    setenv("XDG_DATA_HOME", "relative", 1);  // invalid by the XDG rules
    setenv("HOME", "/h", 1);
    EXPECT_EQ(kestrin::Paths::dataHome(), "/h/.local/share");
    EXPECT_EQ(kestrin::Paths::expandTilde("~/logs/a.log"), "/h/logs/a.log");
    // Only a leading ~/ expands; a tilde anywhere else is left as written.
    EXPECT_EQ(kestrin::Paths::expandTilde("/abs~"), "/abs~");
}

TEST(Localization, FallsBackToTheEnglishKey) {
    EXPECT_EQ(kestrin::localized("You must be logged in to export images"),
              "You must be logged in to export images");
    // With no translation found the key itself is returned, and an empty key gives an empty
    // string.
    EXPECT_EQ(kestrin::localized(""), "");
}

TEST(SystemLog, SinkCapturesLines) {
    std::vector<std::string> lines;
    kestrin::SystemLog::setSink([&](const std::string& l) { lines.push_back(l); });
    kestrin::SystemLog::write("Failed to remove temporary files");
    // Setting the sink back to null ends capture, so later log writes do not reach this test's
    // local vector after it is gone.
    kestrin::SystemLog::setSink(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"Failed to remove temporary files"});
}

TEST(TerminalText, EscapesWhatCouldDriveTheTerminalAndKeepsTheRest) {
    using kestrin::TerminalText;
    const struct {
        std::string text, shown;
    } cases[] = {
        {"Paris 2024", "Paris 2024"},
        {"Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb7",
         "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb7"},
        // Retitling the window, clearing the screen, a bell.
        {"A\x1b]0;pwned\x07"
         "B",
         "A\\x1b]0;pwned\\x07B"},
        {"\x1b"
         "[2J",
         "\\x1b[2J"},
        {"a\tb\nc\rd\x7f", "a\\tb\\nc\\rd\\x7f"},
        // C1 controls: CSI written as UTF-8, and as a bare byte that is no UTF-8 at all.
        {"x\xc2\x9b"
         "2Jy",
         "x\\xc2\\x9b2Jy"},
        {"x\x9b"
         "2J",
         "x\\x9b2J"},
        // Broken or overlong UTF-8, a surrogate, a sequence cut short at the end.
        {"\xc0\xaf \xed\xa0\x80 \xe2\x82", "\\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    // Control bytes, C1 controls and bytes outside valid UTF-8 become backslash-x escapes, with
    // tab, newline and carriage return written as backslash-t, -n and -r, while valid printable
    // UTF-8 passes through; with Lines::Kept a newline stays as it is but the escape byte is still
    // escaped.
    for (const auto& c : cases) EXPECT_EQ(TerminalText::escaped(c.text), c.shown) << c.shown;
    EXPECT_EQ(TerminalText::escaped("one\ntwo\x1b", TerminalText::Lines::Kept), "one\ntwo\\x1b");
}
