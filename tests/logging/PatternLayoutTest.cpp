/*
 * Tests for the pattern layout: each case builds a layout from a conversion pattern and formats
 * one fixed event whose logger, level, line, file, method and timestamp come from the fixture.
 * They cover specifiers with width and precision modifiers, the exact texts of parse errors,
 * formatting with no pattern, custom parser and converter delegates, and the simple layout and the
 * properties default. The fixture's store owns the logger that the events refer to, so it is
 * declared before the logger member that is initialised from it.
 */
#include "LoggingTestSupport.h"
#include "logging/L4InvalidBraceClauseException.h"
#include "logging/L4InvalidSpecifierException.h"
#include "logging/L4Logger.h"
#include "logging/L4LoggerStore.h"
#include "logging/L4NoConversionPatternException.h"
#include "logging/L4PatternLayout.h"
#include "logging/L4PatternLayoutConverter.h"
#include "logging/L4PatternLayoutParser.h"
#include "logging/L4Properties.h"
#include "logging/L4SimpleLayout.h"
#include "logging/L4WriterAppender.h"

#include <gtest/gtest.h>
#include <pthread.h>

using namespace kestrin::logging;
using namespace kestrin::logging::test;

namespace {

class PatternLayoutTest : public ::testing::Test {
  protected:
    // The file path carries directories so that the %F and %l cases can show that only "Foo.cpp"
    // is printed.
    L4LoggingEvent event(const std::string& message) {
        return L4LoggingEvent(logger, L4Level::info(), 42, "/src/upload/Foo.cpp", "run", message,
                              nullptr, timestamp);
    }
    std::string formatted(const std::string& pattern, const std::string& message = "hello") {
        return L4PatternLayout(pattern).format(event(message));
    }

    L4LoggerStore store;
    L4Logger* logger = store.loggerForName("a.b.C");
    // 2024-03-01 14:05:09.042 UTC
    std::chrono::system_clock::time_point timestamp =
        std::chrono::system_clock::from_time_t(1709301909) + std::chrono::milliseconds(42);
};

}  // namespace

TEST_F(PatternLayoutTest, SpecifiersAndModifiers) {
    // %C{2} keeps the last two dot-separated parts of "a.b.C", giving "b.C", and {9} keeps them
    // all. Precision keeps the tail, so %.3m of "hello" is "llo". A minus pads on the right, and
    // %-8.3m truncates to "llo" before padding to eight. Inside %d braces, %M is the minute, so
    // 14:05 gives "05".
    const std::pair<const char*, const char*> cases[] = {
        {"%-5p %C{1} - %m", "INFO  C - hello"},
        {"%5p|", " INFO|"},
        {"%C", "a.b.C"},
        {"%C{2}", "b.C"},
        {"%C{9}", "a.b.C"},
        {"%F:%L %M", "Foo.cpp:42 run"},
        {"%l", "a.b.C's run (Foo.cpp:42)"},
        {"100%% %n", "100% \n"},
        {"[%8m]", "[   hello]"},
        {"[%-8m]", "[hello   ]"},
        {"[%.3m]", "[llo]"},
        {"[%-8.3m]", "[llo     ]"},
        {"[%0m]", "[hello]"},
        {"%d{%Y|%M}", "2024|05"},
        {"plain text", "plain text"},
        {"", ""},
    };
    // %d prints local time, so the zone is pinned to UTC for the expected clock times and unset
    // afterwards.
    setenv("TZ", "UTC", 1);
    tzset();
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(formatted(pattern), expected) << pattern;
    EXPECT_EQ(formatted("%.3m", "abcdef"), "def");
    // The default date form puts a comma before the three millisecond digits.
    EXPECT_EQ(formatted("%d"), "2024-03-01 14:05:09,042");
    unsetenv("TZ");
    tzset();

    // An event built without a message renders as "No message!".
    EXPECT_EQ(L4PatternLayout("%m").format(L4LoggingEvent(logger, L4Level::warn(), std::nullopt)),
              "No message!");
    // %t reads the current thread's name, so the test names its own thread first.
    pthread_setname_np(pthread_self(), "worker-7");
    EXPECT_EQ(formatted("%t"), "worker-7");
    std::string millis = formatted("%r");
    // The relative time changes from run to run, so the check only requires a plain decimal
    // number; the stoll round trip rejects leading zeros, a plus sign and trailing text.
    EXPECT_EQ(std::to_string(std::stoll(millis)), millis);
}

TEST_F(PatternLayoutTest, MalformedPatternsThrowWithTheirText) {
    struct Case {
        const char* pattern;
        bool brace;
        const char* text;
    };
    // Positions are zero-based: "abc%" fails at 4, one past its end, and "%-5x" fails at 3, where
    // the x stands. An unclosed brace reports the pattern's length.
    const Case cases[] = {
        {"abc%", false, "Expected a valid specifier character at position 4 in the string 'abc%'"},
        {"% m", false, "Expected a valid specifier character at position 1 in the string '% m'"},
        {"%q", false, "Expected a valid specifier character at position 1 in the string '%q'"},
        {"%-5x", false, "Expected a valid specifier character at position 3 in the string '%-5x'"},
        {"%d{%H:%M", true,
         "Expected a closing brace '}' character at position 8 in the string '%d{%H:%M'"},
        {"%C{x}", true,
         "Expected a nonzero positive integer at position 3 in conversion specifier %C{x}."},
        {"%C{0}", true,
         "Expected a nonzero positive integer at position 3 in conversion specifier %C{0}."},
    };
    // Each case must throw one of the two types; the flag checks which one, and what() must match
    // the text exactly.
    for (const auto& c : cases) {
        try {
            L4PatternLayout layout(c.pattern);
            ADD_FAILURE() << c.pattern << " was accepted";
        } catch (const L4InvalidBraceClauseException& e) {
            EXPECT_TRUE(c.brace) << c.pattern;
            EXPECT_STREQ(e.what(), c.text);
        } catch (const L4InvalidSpecifierException& e) {
            EXPECT_FALSE(c.brace) << c.pattern;
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // A rejected pattern leaves the layout as it was.
    L4PatternLayout layout("%m");
    EXPECT_THROW(layout.setConversionPattern("%"), L4InvalidSpecifierException);
    EXPECT_EQ(layout.conversionPattern(), "%m");
}

TEST_F(PatternLayoutTest, WithoutPatternFormattingThrowsButAppendingDoesNot) {
    auto layout = std::make_shared<L4PatternLayout>();
    // Clearing the pattern is what makes format throw below.
    layout->setConversionPattern(std::nullopt);
    try {
        layout->format(event("x"));
        ADD_FAILURE() << "formatted without a pattern";
    } catch (const L4NoConversionPatternException& e) {
        EXPECT_STREQ(e.what(),
                     "L4PatternLayout's conversion pattern is nil and must be set first using "
                     "either initWithConversionPattern: or setConversionPattern:");
    }
    DiagnosticsCapture diagnostics;
    TemporaryDirectory dir;
    int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    // The appender formats through the same pattern-less layout; the checks below show that the
    // exception is caught, nothing is written and the message goes to the internal diagnostics.
    L4WriterAppender appender(layout, fd, true);
    EXPECT_NO_THROW(appender.doAppend(event("x")));
    appender.close();
    EXPECT_EQ(readFile(dir.file("out")), "");
    EXPECT_NE(diagnostics.all().find("conversion pattern is nil"), std::string::npos);
}

namespace {
// Splits at "|" and treats every piece that starts with "%" as a specifier.
class BarParser : public L4PatternLayoutParser {
  public:
    // Appends to tokens without clearing them first; "%p|: |%m" yields "%p", ": " and "%m", and a
    // pattern with no bar yields itself as one token.
    void parseConversionPattern(const std::string& pattern,
                                std::vector<std::string>& tokens) override {
        size_t start = 0;
        for (size_t bar; (bar = pattern.find('|', start)) != std::string::npos; start = bar + 1)
            tokens.push_back(pattern.substr(start, bar - start));
        tokens.push_back(pattern.substr(start));
    }
};
// Shouts the message; leaves every other token to the layout.
class ShoutingConverter : public L4PatternLayoutConverter {
  public:
    bool convertTokenString(const std::string& token, const L4LoggingEvent& event,
                            std::string& out) override {
        // Returning false hands the token back to the layout, which is how %p still prints "INFO".
        if (token != "%m") return false;
        for (char c : event.renderedMessage()) out += static_cast<char>(std::toupper(c));
        return true;
    }
};
}  // namespace

TEST_F(PatternLayoutTest, ParserAndConverterDelegates) {
    BarParser parser;
    ShoutingConverter converter;
    L4PatternLayout layout("%m");
    // The parser is set before the pattern, so the new pattern is split by it.
    layout.setParserDelegate(&parser);
    layout.setConversionPattern("%p|: |%m");
    EXPECT_EQ(layout.tokens(), (std::vector<std::string>{"%p", ": ", "%m"}));
    layout.setConverterDelegate(&converter);
    EXPECT_EQ(layout.format(event("quiet")), "INFO: QUIET");
    // Tokens from the delegate are still validated, so "%z" is rejected.
    EXPECT_THROW(layout.setConversionPattern("%p|%z"), L4InvalidSpecifierException);
}

TEST_F(PatternLayoutTest, SimpleLayoutAndPropertiesDefault) {
    const auto e = event("hello");
    // The milliseconds come from the event itself, so the expected text does not depend on timing.
    EXPECT_EQ(L4SimpleLayout().format(e),
              "INFO - " + std::to_string(e.millisSinceStart()) + "ms (Foo.cpp:42) run - hello");

    DiagnosticsCapture diagnostics;
    // Empty properties fall back to "%m%n" and log exactly one warning.
    L4PatternLayout fromProperties{L4Properties()};
    EXPECT_EQ(fromProperties.conversionPattern(), "%m%n");
    EXPECT_EQ(diagnostics.lines(),
              std::vector<std::string>{"logging: WARN: ConversionPattern not specified in "
                                       "properties, will use default."});
}
