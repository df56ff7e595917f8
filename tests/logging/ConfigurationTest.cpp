/*
 * Tests the properties reader and the configurators that turn properties into a logger tree. Text
 * is parsed into trimmed key/value pairs with ${NAME} environment expansion, and prefix subsets
 * strip a leading key part. The property configurator reads the rootLogger, logger, additivity and
 * appender keys, builds appenders with their layouts and filters, and attaches them to loggers in
 * an L4LoggerStore. Most tests configure a private store through Configured, so no tree is shared
 * between them. The once-per-process test runs in a child process on the process-wide tree
 * instead.
 */
#include "LoggingTestSupport.h"
#include "logging/L4BasicConfigurator.h"
#include "logging/L4ConsoleAppender.h"
#include "logging/L4DailyRollingFileAppender.h"
#include "logging/L4FileAppender.h"
#include "logging/L4Logger.h"
#include "logging/L4LoggerStore.h"
#include "logging/L4PatternLayout.h"
#include "logging/L4Properties.h"
#include "logging/L4PropertyConfigurator.h"
#include "logging/L4RollingFileAppender.h"
#include "logging/L4SimpleLayout.h"
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

using namespace kestrin::logging;
using namespace kestrin::logging::test;

namespace {

void writeFile(const std::string& path, const std::string& text) {
    // Binary mode and std::string keep every byte as given, including NUL and non-UTF-8 bytes. The
    // temporary stream is flushed and closed at the end of the statement, so the file is complete
    // before anyone reads it.
    std::ofstream(path, std::ios::binary) << text;
}

void log(L4Logger* logger, const L4Level& level, const std::string& message) {
    // Uses a fixed line number, file and method and no exception, so callers only choose the level
    // and the message.
    logger->lineNumber(1, "f.cpp", "m", message, level, nullptr);
}

// Configures a fresh store from the text of a properties file.
struct Configured {
    // Configuration happens in the constructor, so the store is fully set up as soon as the object
    // exists.
    explicit Configured(const std::string& text) {
        L4PropertyConfigurator(L4Properties::propertiesWithText(text)).configure(store);
    }
    L4LoggerStore store;
};

}  // namespace

TEST(L4Properties, ReadsLinesCommentsAndEnvironment) {
    // The third argument of setenv overwrites any earlier value. The variable that is unset shows
    // that an undefined name expands to nothing.
    setenv("KESTRIN_TEST_DIR", "/data/logs", 1);
    unsetenv("KESTRIN_TEST_UNSET");
    DiagnosticsCapture diagnostics;
    // The results below show how lines are read. Surrounding spaces and the CR of CRLF are
    // trimmed. Only the first '=' splits key from value. Lines without '=', comments (even
    // indented ones) and "empty=" are not stored. Keys are expanded just like values.
    auto p = L4Properties::propertiesWithText(
        "# a comment\n"
        "\n"
        "   logging.rootLogger=INFO, A   \r\n"
        "key=value=with=equals\n"
        "spaced = around equals\n"
        "empty=\n"
        "no equals sign\n"
        "  #indented comment=x\n"
        "file=${KESTRIN_TEST_DIR}/app.log\n"
        "unset=[${KESTRIN_TEST_UNSET}]\n"
        "${KESTRIN_TEST_DIR}.key=moved\n"
        "open=${KESTRIN_TEST_DIR\n");
    // Keys come back sorted; "/data/logs.key" sorts first because '/' orders before any letter.
    EXPECT_EQ(p.allKeys(),
              (std::vector<std::string>{"/data/logs.key", "file", "key", "logging.rootLogger",
                                        "open", "spaced", "unset"}));
    EXPECT_EQ(p.stringForKey("logging.rootLogger"), "INFO, A");
    EXPECT_EQ(p.stringForKey("key"), "value=with=equals");
    EXPECT_EQ(p.stringForKey("spaced"), "around equals");
    EXPECT_EQ(p.stringForKey("file"), "/data/logs/app.log");
    EXPECT_EQ(p.stringForKey("unset"), "[]");
    // The unclosed brace is kept literally and reported once; its position is counted from the
    // start of the value.
    EXPECT_EQ(p.stringForKey("open"), "${KESTRIN_TEST_DIR");
    EXPECT_EQ(diagnostics.lines(),
              std::vector<std::string>{"logging: ERROR: \"${KESTRIN_TEST_DIR\" has no closing "
                                       "brace. Opening brace at position 0."});
    EXPECT_EQ(p.stringForKey("nothing", "fallback"), "fallback");

    // The value comes first and the key second. The value is expanded when it is set.
    p.setString("${KESTRIN_TEST_DIR}/x", "late");
    EXPECT_EQ(p.stringForKey("late"), "/data/logs/x");
    p.removeStringForKey("late");
    EXPECT_EQ(p.stringForKey("late"), std::nullopt);
}

TEST(L4Properties, SubsetsKeepOnlyKeysUnderThePrefix) {
    auto p = L4Properties::propertiesWithProperties({{"appender.A", "L4FileAppender"},
                                                     {"appender.A.File", "a.log"},
                                                     {"appender.AB.File", "ab.log"},
                                                     {"logger.appender.A", "x"}});
    // Subsets chain. After "appender." the remaining keys are "A", "A.File" and "AB.File", and
    // "A." then keeps only "File". "AB.File" fails the "A." test, and "logger.appender.A" never
    // matched because the prefix must start the key.
    auto a = p.subsetForPrefix("appender.").subsetForPrefix("A.");
    EXPECT_EQ(a.allKeys(), std::vector<std::string>{"File"});
    EXPECT_EQ(a.stringForKey("File"), "a.log");
    // The three keys are "A", "A.File" and "AB.File".
    EXPECT_EQ(p.subsetForPrefix("appender.").count(), 3u);
}

TEST(L4Properties, UnusableFilesGiveEmptyProperties) {
    TemporaryDirectory dir;
    // The explicit length of 26 (23 readable characters plus NUL, 0xFF and 0xFE) is needed because
    // the literal would otherwise stop at the NUL.
    writeFile(dir.file("binary"), std::string("logging.rootLogger=INFO\0\xff\xfe", 26));
    writeFile(dir.file("latin1"), "logging.rootLogger=caf\xe9\n");
    DiagnosticsCapture diagnostics;
    // The four cases are a missing file, binary content, Latin-1 text that is not UTF-8, and the
    // directory itself; each one gives empty properties.
    for (const std::string name : {"absent", "binary", "latin1", ""}) {
        auto p = L4Properties::propertiesWithFileName(name.empty() ? dir.path().string()
                                                                   : dir.file(name));
        EXPECT_EQ(p.count(), 0u) << name;
    }
    // Across the five loads in this test, exactly four diagnostic lines are written.
    EXPECT_EQ(L4Properties::propertiesWithFileName("").count(), 0u);
    EXPECT_EQ(diagnostics.lines().size(), 4u) << diagnostics.all();

    // Configuring from such a file leaves the tree without appenders.
    L4LoggerStore store;
    // The file-based factory returns a pointer; configuring from unreadable content adds no
    // appender to the root.
    L4PropertyConfigurator::propertyConfiguratorWithFileName(dir.file("binary"))->configure(store);
    EXPECT_TRUE(store.rootLogger()->allAppenders().empty());
}

TEST(L4PropertyConfigurator, ConsolePatternExampleShowsInfoAndAbove) {
    // The inner scope ends, destroying the store and its console appender, before the captured
    // stdout is read.
    StreamCapture stdoutCapture;
    {
        Configured c(
            "logging.rootLogger=INFO, A\n"
            "logging.appender.A=L4ConsoleAppender\n"
            "logging.appender.A.layout=L4PatternLayout\n"
            "logging.appender.A.layout.ConversionPattern=%p %m\n");
        L4Logger* logger = c.store.loggerForName("Object.Thing");
        log(logger, L4Level::debug(), "hidden");
        log(logger, L4Level::info(), "shown");
        log(logger, L4Level::error(), "failed");
    }
    // DEBUG is dropped because Object.Thing inherits INFO from the root. The pattern "%p %m" has
    // no %n, yet each line ends in a line feed.
    EXPECT_EQ(stdoutCapture.text(), "INFO shown\nERROR failed\n");
}

TEST(L4PropertyConfigurator, LoggerValuesLevelsAndAppenders) {
    TemporaryDirectory dir;
    // HOME is saved, and the RestoreHome destructor puts it back even when an ASSERT returns
    // early.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    setenv("HOME", dir.path().c_str(), 1);
    struct RestoreHome {
        std::string value;
        ~RestoreHome() { setenv("HOME", value.c_str(), 1); }
    } restoreHome{home};
    DiagnosticsCapture diagnostics;  // R's layout has no pattern: a warning
    // Both ${HOME} and a leading "~/" resolve into the temporary directory. Padding around the
    // level and the appender names is trimmed. "512kb" becomes 512 * 1024 = 524288. Unknown level
    // names such as INHERITED and chatty fall back to DEBUG, and FALSE and error are matched
    // regardless of case.
    Configured c(
        "logging.rootLogger=INHERITED, F\n"
        "logging.logger.Object.Upload =  WARN ,  F , R \n"
        "logging.logger.Object.Loud=chatty\n"
        "logging.additivity.Object.Upload=FALSE\n"
        "logging.appender.F=L4FileAppender\n"
        "logging.appender.F.File=${HOME}/logs.txt\n"
        "logging.appender.F.layout=L4SimpleLayout\n"
        "logging.appender.R=L4RollingFileAppender\n"
        "logging.appender.R.File=~/rolling.log\n"
        "logging.appender.R.MaximumFileSize=512kb\n"
        "logging.appender.R.MaxBackupIndex=3\n"
        "logging.appender.R.ImmediateFlush=false\n"
        "logging.appender.R.Threshold=error\n"
        "logging.appender.R.layout=L4PatternLayout\n");
    L4Logger* root = c.store.rootLogger();
    // INHERITED is not a level name, so the root gets DEBUG.
    EXPECT_EQ(root->level(), &L4Level::debug());
    ASSERT_EQ(root->allAppenders().size(), 1u);
    auto file = std::dynamic_pointer_cast<L4FileAppender>(root->allAppenders()[0]);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), "F");
    EXPECT_EQ(file->fileName(), dir.file("logs.txt"));
    EXPECT_TRUE(std::dynamic_pointer_cast<L4SimpleLayout>(file->layout()));

    L4Logger* upload = c.store.existingLogger("Object.Upload");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->level(), &L4Level::warn());
    EXPECT_FALSE(upload->additivity());
    auto rolling = std::dynamic_pointer_cast<L4RollingFileAppender>(upload->appenderWithName("R"));
    ASSERT_TRUE(rolling);
    EXPECT_EQ(rolling->fileName(), dir.file("rolling.log"));
    EXPECT_EQ(rolling->maximumFileSize(), 524288u);
    EXPECT_EQ(rolling->maxBackupIndex(), 3u);
    EXPECT_FALSE(rolling->immediateFlush());
    EXPECT_EQ(rolling->threshold(), &L4Level::error());
    // An appender named in several logger lines is created once and shared, not duplicated.
    EXPECT_EQ(upload->appenderWithName("F"), file);  // the same appender object
    EXPECT_EQ(c.store.existingLogger("Object.Loud")->level(), &L4Level::debug());

    // WARN reaches only F because R's threshold is ERROR. Object.Upload is not additive, so the
    // root's F is not called a second time and logs.txt gets exactly one line per message.
    log(upload, L4Level::warn(), "to F only");
    log(upload, L4Level::error(), "to both");
    // ImmediateFlush=false buffers R's output, so it must be flushed before the file is read.
    rolling->flush();
    EXPECT_EQ(readLines(dir.file("logs.txt")).size(), 2u);
    EXPECT_EQ(readFile(dir.file("rolling.log")), "to both\n\n");  // "%m%n" plus the line feed
}

TEST(L4PropertyConfigurator, FiltersAndDailyRollingFromProperties) {
    TemporaryDirectory dir;
    // Filters are numbered. Filter 4 follows a gap at 3 and has no effect, since with a deny-all
    // filter in place no line would be written.
    Configured c(
        "logging.rootLogger=DEBUG, D\n"
        "logging.appender.D=L4DailyRollingFileAppender\n"
        "logging.appender.D.File=" +
        dir.file("daily.log") +
        "\n"
        "logging.appender.D.RollingFrequency=Hourly\n"
        "logging.appender.D.layout=L4PatternLayout\n"
        "logging.appender.D.layout.ConversionPattern=%p %m\n"
        "logging.appender.D.filters.1=L4LevelMatchFilter\n"
        "logging.appender.D.filters.1.LevelToMatch=WARN\n"
        "logging.appender.D.filters.1.AcceptOnMatch=false\n"
        "logging.appender.D.filters.2=L4StringMatchFilter\n"
        "logging.appender.D.filters.2.StringToMatch=secret\n"
        "logging.appender.D.filters.2.AcceptOnMatch=false\n"
        "logging.appender.D.filters.4=L4DenyAllFilter\n");
    auto daily = std::dynamic_pointer_cast<L4DailyRollingFileAppender>(
        c.store.rootLogger()->appenderWithName("D"));
    ASSERT_TRUE(daily);
    // The RollingFrequency text "Hourly" is matched to the enum value.
    EXPECT_EQ(daily->rollingFrequency(), L4DailyRollingFileAppender::Frequency::Hourly);
    L4Logger* logger = c.store.loggerForName("x");
    log(logger, L4Level::info(), "info");
    log(logger, L4Level::warn(), "warn");
    log(logger, L4Level::error(), "the secret");
    log(logger, L4Level::error(), "error");
    // WARN is rejected by the level filter and "the secret" by the string filter; the other two
    // pass.
    EXPECT_EQ(readFile(dir.file("daily.log")), "INFO info\nERROR error\n");
}

TEST(L4PropertyConfigurator, ErrorsAreReportedAndConfigurationGoesOn) {
    DiagnosticsCapture diagnostics;
    // Every broken appender leaves a diagnostic, and configuration goes on, so Good is still
    // attached.
    Configured c(
        "logging.rootLogger=INFO, Good, Missing, Unknown, NotAppender, NoFile, BadLayout, "
        "BadFilter, BadPattern\n"
        "logging.logger.Empty=\n"  // not read: no character after "="
        "logging.additivity.Object.X=maybe\n"
        "logging.appender.Good=L4ConsoleAppender\n"
        "logging.appender.Good.layout=L4SimpleLayout\n"
        "logging.appender.Unknown=L4Nope\n"
        "logging.appender.NotAppender=L4SimpleLayout\n"
        "logging.appender.NoFile=L4FileAppender\n"
        "logging.appender.BadLayout=L4ConsoleAppender\n"
        "logging.appender.BadLayout.layout=L4DenyAllFilter\n"
        "logging.appender.BadFilter=L4ConsoleAppender\n"
        "logging.appender.BadFilter.filters.1=L4Sieve\n"
        "logging.appender.BadPattern=L4ConsoleAppender\n"
        "logging.appender.BadPattern.layout=L4PatternLayout\n"
        "logging.appender.BadPattern.layout.ConversionPattern=%d %\n");
    auto appenders = c.store.rootLogger()->allAppenders();
    ASSERT_EQ(appenders.size(), 1u);
    EXPECT_EQ(appenders[0]->name(), "Good");
    EXPECT_EQ(c.store.rootLogger()->level(), &L4Level::info());
    // The invalid additivity value leaves the default true, but the logger is still created.
    EXPECT_TRUE(c.store.existingLogger("Object.X")->additivity());

    // The expected order is fixed. Appender creation errors come first, ordered by appender name
    // (BadFilter to Unknown). Then the root's unresolved references follow in list order, and the
    // additivity error comes last.
    const std::vector<std::string> expected = {
        "logging: ERROR: Cannot find L4Filter class with name:\"L4Sieve\".",
        "logging: ERROR: Error while creating filter \"L4Sieve\".",
        "logging: ERROR: Error while creating appender \"L4ConsoleAppender\" with name "
        "\"BadFilter\".",
        "logging: ERROR: Failed to create instance with name \"L4DenyAllFilter\" since it is not "
        "of kind L4Layout.",
        "logging: ERROR: Error while creating layout \"L4DenyAllFilter\".",
        "logging: ERROR: Error while creating appender \"L4ConsoleAppender\" with name "
        "\"BadLayout\".",
        "logging: ERROR: Failed to create instance with name \"L4PatternLayout\".",
        "logging: ERROR: Expected a valid specifier character at position 4 in the string '%d %'",
        "logging: ERROR: Error while creating layout \"L4PatternLayout\".",
        "logging: ERROR: Error while creating appender \"L4ConsoleAppender\" with name "
        "\"BadPattern\".",
        "logging: ERROR: Invalid filename; L4FileAppender properties require a file be specified.",
        "logging: ERROR: Error while creating appender \"L4FileAppender\" with name \"NoFile\".",
        "logging: ERROR: Failed to create instance with name \"L4SimpleLayout\" since it does not "
        "conform to the L4Appender protocol.",
        "logging: ERROR: Cannot find L4Appender class with name: \"L4Nope\".",
        "logging: ERROR: Invalid appender: \"Missing\".",
        "logging: ERROR: Invalid appender: \"Unknown\".",
        "logging: ERROR: Invalid appender: \"NotAppender\".",
        "logging: ERROR: Invalid appender: \"NoFile\".",
        "logging: ERROR: Invalid appender: \"BadLayout\".",
        "logging: ERROR: Invalid appender: \"BadFilter\".",
        "logging: ERROR: Invalid appender: \"BadPattern\".",
        "logging: ERROR: Invalid additivity value for logger Object.X: \"maybe\".",
    };
    EXPECT_EQ(diagnostics.lines(), expected);

    DiagnosticsCapture more;
    L4LoggerStore store;
    // A value of only spaces is read and rejected with an error, unlike "logging.logger.Empty=",
    // which is dropped while parsing.
    L4PropertyConfigurator(L4Properties::propertiesWithProperties({{"logging.logger.Q", "  "}}))
        .configure(store);
    EXPECT_EQ(more.lines(), std::vector<std::string>{
                                "logging: ERROR: Invalid config string(Logger = Q): \"  \"."});
}

TEST(L4BasicConfigurator, RootDebugToStandardOutInTheSimpleLayout) {
    L4LoggerStore store;
    L4BasicConfigurator().configure(store);
    EXPECT_EQ(store.rootLogger()->level(), &L4Level::debug());
    auto console = std::dynamic_pointer_cast<L4ConsoleAppender>(
        store.rootLogger()->appenderWithName("STDOUT"));
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->isStandardOut());
    EXPECT_TRUE(std::dynamic_pointer_cast<L4SimpleLayout>(console->layout()));
}

TEST(L4PropertyConfigurator, ConfiguresOnlyOncePerProcess) {
    // In a process of its own, so that the process-wide tree starts with the root alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process's exit code carries the result. The first call configures and returns
    // true. The second call returns false and ignores the rewritten file, leaving the root at WARN
    // with one appender.
    EXPECT_EXIT(
        {
            TemporaryDirectory dir;
            const std::string file = dir.file(L4PropertyConfigurator::kReleaseFileName);
            writeFile(file,
                      "logging.rootLogger=WARN, A\nlogging.appender.A=L4ConsoleAppender\n"
                      "logging.appender.A.layout=L4SimpleLayout\n");
            bool first = L4PropertyConfigurator::configureOnceWithFileName(file);
            L4Logger::loggerForName("Object.Kestrin");
            writeFile(file, "logging.rootLogger=DEBUG\n");
            bool second = L4PropertyConfigurator::configureOnceWithFileName(file);
            bool unchanged = L4Logger::rootLogger()->level() == &L4Level::warn() &&
                             L4Logger::rootLogger()->allAppenders().size() == 1;
            std::exit(first && !second && unchanged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
