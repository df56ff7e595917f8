/*
 * Exercises the L4 logging appenders and filters through their public calls: filter chains,
 * thresholds, the closed-appender report, file encoding and append modes, buffered output at exit,
 * failures to open, write and rename, rollover by size and by date, and concurrent writers. Most
 * tests feed events straight into an appender through logTo and skip loggers; the exit,
 * missing-directory, rename and concurrency tests go through loggers or properties so appenders
 * are reached the usual way. Reports the logging code makes about itself are captured by
 * DiagnosticsCapture and compared line by line, and files live in a TemporaryDirectory.
 */
#include "LoggingTestSupport.h"
#include "logging/L4DailyRollingFileAppender.h"
#include "logging/L4DenyAllFilter.h"
#include "logging/L4FileAppender.h"
#include "logging/L4LevelMatchFilter.h"
#include "logging/L4LevelRangeFilter.h"
#include "logging/L4Logger.h"
#include "logging/L4LoggerNameMatchFilter.h"
#include "logging/L4LoggerStore.h"
#include "logging/L4PatternLayout.h"
#include "logging/L4Properties.h"
#include "logging/L4RollingFileAppender.h"
#include "logging/L4StringMatchFilter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

using namespace kestrin::logging;
using namespace kestrin::logging::test;
namespace fs = std::filesystem;

namespace {

// Only the message, so each file line is exactly the logged text followed by the line feed the
// tests expect.
std::shared_ptr<L4PatternLayout> messageLayout() {
    return std::make_shared<L4PatternLayout>("%m");
}

// Calls doAppend directly, so only the appender's own threshold and filters decide; the logger,
// when given, is there for filters that look at its name.
void logTo(L4Appender& appender, const std::string& message, const L4Level& level = L4Level::info(),
           L4Logger* logger = nullptr) {
    appender.doAppend(L4LoggingEvent(logger, level, message));
}

}  // namespace

TEST(L4Filter, DecisionsAndChains) {
    L4LoggerStore store;
    L4Logger* upload = store.loggerForName("Object.Upload");
    // Each case's expected list names the messages that survive the chain; a filter that neither
    // accepts nor denies passes the event on, and an event no filter denied is appended.
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<L4Filter>> chain;
        std::vector<std::string> expected;  // of: debug, info, warn "disk full", error
    };
    // In the second case the warn event is accepted before DenyAll is reached while every other
    // level falls through to it; in the range case without a maximum everything from info up is
    // denied and only debug passes.
    const Case cases[] = {
        {"level match, deny on match",
         {std::make_shared<L4LevelMatchFilter>(false, L4Level::warn())},
         {"debug", "info", "error"}},
        {"level match, accept then deny all",
         {std::make_shared<L4LevelMatchFilter>(true, L4Level::warn()),
          std::make_shared<L4DenyAllFilter>()},
         {"disk full"}},
        {"level match ALL matches everything",
         {std::make_shared<L4LevelMatchFilter>(false, L4Level::all())},
         {}},
        {"range info..warn accepted, rest denied",
         {std::make_shared<L4LevelRangeFilter>(true, &L4Level::info(), &L4Level::warn()),
          std::make_shared<L4DenyAllFilter>()},
         {"info", "disk full"}},
        {"range without maximum denies from info up",
         {std::make_shared<L4LevelRangeFilter>(false, &L4Level::info(), nullptr)},
         {"debug"}},
        {"string match",
         {std::make_shared<L4StringMatchFilter>(false, "disk")},
         {"debug", "info", "error"}},
        {"logger name match", {std::make_shared<L4LoggerNameMatchFilter>(false, "Upload")}, {}},
    };
    // A fresh recorder per case, so no filter from an earlier case stays attached.
    for (const auto& c : cases) {
        RecordingAppender recorder;
        for (const auto& f : c.chain) recorder.appendFilter(f);
        logTo(recorder, "debug", L4Level::debug(), upload);
        logTo(recorder, "info", L4Level::info(), upload);
        logTo(recorder, "disk full", L4Level::warn(), upload);
        logTo(recorder, "error", L4Level::error(), upload);
        EXPECT_EQ(recorder.messages(), c.expected) << c.what;
    }
    // Without a message the string filter stays neutral.
    L4StringMatchFilter filter(false, "x");
    EXPECT_EQ(filter.decide(L4LoggingEvent(nullptr, L4Level::info(), std::nullopt)),
              L4Filter::kNeutral);
}

// After close, two appends produce one diagnostic line, so the closed appender is reported once
// rather than once per event.
TEST(L4AppenderSkeleton, ThresholdAndClosedAppender) {
    DiagnosticsCapture diagnostics;
    RecordingAppender recorder("R");
    recorder.setThreshold(&L4Level::warn());
    logTo(recorder, "info");
    logTo(recorder, "warn", L4Level::warn());
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"warn"});
    recorder.close();
    logTo(recorder, "late", L4Level::error());
    logTo(recorder, "later", L4Level::error());
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"warn"});
    EXPECT_EQ(
        diagnostics.lines(),
        std::vector<std::string>{"logging: ERROR: Attempted to append to closed appender named:R"});
}

TEST(L4FileAppender, WritesAsciiLinesAndHonoursAppend) {
    TemporaryDirectory dir;
    const std::string path = dir.file("app.log");
    {
        L4FileAppender appender(messageLayout(), path);
        // Each multibyte UTF-8 character is written as a single ?, so café and the check mark
        // become caf? and ?.
        logTo(appender, "caf\xC3\xA9 \xE2\x9C\x93 ok");
        logTo(appender, "second");
    }
    EXPECT_EQ(readFile(path), "caf? ? ok\nsecond\n");
    {
        // With true the third line follows the two already written; with false the file starts
        // over.
        L4FileAppender appender(messageLayout(), path, true);
        logTo(appender, "third");
    }
    EXPECT_EQ(readLines(path).size(), 3u);
    {
        L4FileAppender appender(messageLayout(), path, false);
        logTo(appender, "fresh");
    }
    EXPECT_EQ(readFile(path), "fresh\n");
}

TEST(L4FileAppender, BufferedLinesAreWrittenWhenTheProcessExits) {
    TemporaryDirectory dir;
    const std::string path = dir.file("buffered.log");
    // The fast style forks without re-running the test, so the child writes into this same
    // directory and the parent can read the file afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");  // a fork: the child writes to this directory
    // Exit code 0 shows the line was still buffered when exit was called, and the parent's later
    // read shows it reached the file as the process ended. The child's root logger change stays in
    // the forked process.
    EXPECT_EXIT(
        {
            auto appender = std::make_shared<L4FileAppender>(messageLayout(), path);
            appender->setImmediateFlush(false);
            L4Logger::rootLogger()->addAppender(appender);
            L4Logger::rootLogger()->lineNumber(1, "f", "m", "last words", L4Level::info(), nullptr);
            std::exit(readFile(path).empty() ? 0 : 1);  // still buffered here
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(path), "last words\n");
}

TEST(L4FileAppender, MissingDirectoryReportsAndDropsEvents) {
    DiagnosticsCapture diagnostics;
    TemporaryDirectory dir;
    const std::string path = dir.file("missing/app.log");
    auto appender = std::make_shared<L4FileAppender>(messageLayout(), path);
    appender->setName("F");
    L4LoggerStore store;
    store.rootLogger()->addAppender(appender);
    EXPECT_NO_THROW({
        store.rootLogger()->lineNumber(1, "f", "m", "lost", L4Level::error(), nullptr);
        store.rootLogger()->lineNumber(2, "f", "m", "lost", L4Level::error(), nullptr);
    });
    EXPECT_FALSE(fs::exists(path));
    // The appender does not create the missing directory: the first event reports the failed open,
    // the second finds no file handle, and two events give exactly two lines.
    auto lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 2u) << diagnostics.all();
    EXPECT_EQ(lines[0].rfind("logging: ERROR: Couldn't create a file at " + path, 0), 0u);
    EXPECT_EQ(lines[1],
              "logging: ERROR: No file handle for output stream set for the appender named:F");
}

TEST(L4RollingFileAppender, BackupNamesAndSizes) {
    const std::pair<const char*, const char*> names[] = {
        {"app.log", "app.1.log"},
        {"/var/log/app.log", "/var/log/app.1.log"},
        {"app", "app.1"},
        {"logs.d/app", "logs.d/app.1"},
        {"my.app.log", "my.app.1.log"},
    };
    // The index goes before the last extension of the file name only; a dot in a directory name,
    // as in logs.d, is not an extension.
    for (const auto& [file, backup] : names)
        EXPECT_EQ(L4RollingFileAppender::backupFileName(file, 1), backup);

    const std::pair<const char*, std::optional<uint64_t>> sizes[] = {
        {"1MB", 1048576},   {"512kb", 524288},      {"100", 100},        {"2 Mb", 2097152},
        {"1.5KB", 1536},    {"abc", std::nullopt},  {"0", std::nullopt}, {"-5", std::nullopt},
        {"", std::nullopt}, {"10GB", std::nullopt},
    };
    // Units are matched without regard to case and may follow a space, fractions are multiplied
    // out (1.5KB is 1536), and zero, negative, non-numeric, empty and GB sizes yield no value.
    for (const auto& [text, bytes] : sizes)
        EXPECT_EQ(L4RollingFileAppender::parseFileSize(text), bytes) << text;
}

TEST(L4RollingFileAppender, ShiftsBackupsAndDropsTheOldest) {
    TemporaryDirectory dir;
    const std::string path = dir.file("app.log");
    L4RollingFileAppender appender(messageLayout(), path);
    appender.setMaximumFileSize(10);
    // With a 10-byte limit and two backups, four lines leave the fourth live, the third in
    // app.1.log and the second in app.2.log; the first is gone, overwritten by the last shift.
    appender.setMaxBackupIndex(2);
    // Each line is 10 bytes with its line feed: every following event rolls the file over.
    for (const char* line : {"first-000", "second-00", "third-000", "fourth-00"})
        logTo(appender, line);
    appender.close();

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"app.1.log", "app.2.log", "app.log"}));
    EXPECT_EQ(readFile(path), "fourth-00\n");
    EXPECT_EQ(readFile(dir.file("app.1.log")), "third-000\n");
    EXPECT_EQ(readFile(dir.file("app.2.log")), "second-00\n");
}

TEST(L4RollingFileAppender, WithoutBackupsTheFileIsEmptied) {
    TemporaryDirectory dir;
    const std::string path = dir.file("app.log");
    L4RollingFileAppender appender(messageLayout(), path);
    appender.setMaximumFileSize(5);
    appender.setMaxBackupIndex(0);
    // one-one plus its line feed is 8 bytes, over the 5-byte limit, so the next event rolls over;
    // with no backups the live file is simply emptied and two is the only line left.
    logTo(appender, "one-one");
    logTo(appender, "two");
    EXPECT_EQ(readFile(path), "two\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(L4FileAppender, AWriteFailureReportsOnlyTheStartOfTheLostText) {
    DiagnosticsCapture diagnostics;
    L4FileAppender appender(messageLayout(), "/dev/full");  // every write: ENOSPC
    // The report keeps only the start of the text and counts the rest as bytes not written, so one
    // diagnostic line stays under 400 characters however long the message.
    logTo(appender, std::string(70000, 'x'));
    auto lines = diagnostics.lines();
    ASSERT_EQ(lines.size(), 1u) << diagnostics.all().substr(0, 500);
    EXPECT_LT(lines[0].size(), 400u);
    EXPECT_NE(lines[0].find("Appender failed to write string:xxx"), std::string::npos);
    EXPECT_NE(lines[0].find("(69801 more bytes not written)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(std::strerror(ENOSPC)), std::string::npos) << lines[0];
}

// A live file whose backup name is longer than a file name may be: its rename always fails.
TEST(L4RollingFileAppender, AFailedRenameNeverEmptiesTheLiveFile) {
    TemporaryDirectory dir;
    // 250 letters plus .log make a 254-character name; inserting .1 before the extension makes
    // 256, so every rollover rename fails here.
    const std::string path = dir.file(std::string(250, 'a') + ".log");
    {
        L4RollingFileAppender appender(messageLayout(), path, false);
        appender.setMaximumFileSize(10);
        for (const char* line : {"first-000", "second-00", "third-000"}) logTo(appender, line);
    }
    // The size limit was passed twice, yet each failed rename left all lines in the live file.
    EXPECT_EQ(readFile(path), "first-000\nsecond-00\nthird-000\n");

    // The daily appender is configured from properties text, and Append=false clears the three
    // lines above before day one is written.
    auto properties = L4Properties::propertiesWithText("File=" + path + "\nAppend=false\n");
    auto now = std::chrono::system_clock::now();
    L4DailyRollingFileAppender daily(properties);
    daily.setLayout(messageLayout());
    daily.setClock([&] { return now; });
    daily.setLastRollOverDate(now);
    logTo(daily, "day one");
    // 25 hours move the injected clock past a day boundary, so this event tries the dated rename,
    // which fails the same way.
    now += std::chrono::hours(25);
    logTo(daily, "day two");
    EXPECT_EQ(readFile(path), "day one\nday two\n");
}

namespace {

// Pins TZ to UTC for each test so period and suffix arithmetic does not depend on the machine's
// zone, and restores or removes the previous value afterwards; at builds the given wall time as
// UTC through timegm.
class UtcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static std::chrono::system_clock::time_point at(int year, int month, int day, int hour,
                                                    int minute) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        return std::chrono::system_clock::from_time_t(timegm(&tm));
    }

  private:
    std::optional<std::string> saved_;
};

using Frequency = L4DailyRollingFileAppender::Frequency;

}  // namespace

TEST_F(UtcTest, DailyRollingSuffixesAndPeriods) {
    auto friday = at(2024, 3, 1, 14, 5);  // week began Sunday 25 February, day 56 of the year
    // At 14:05 the half-day suffix is PM, and 14 and 05 appear in the hourly and minutely
    // suffixes.
    const std::pair<Frequency, const char*> suffixes[] = {
        {Frequency::Monthly, "2024-03"},      {Frequency::Weekly, "2024-03-8"},
        {Frequency::Daily, "2024-03-01"},     {Frequency::HalfDaily, "2024-03-01-PM"},
        {Frequency::Hourly, "2024-03-01-14"}, {Frequency::Minutely, "2024-03-01-14-05"},
    };
    for (const auto& [frequency, suffix] : suffixes)
        EXPECT_EQ(L4DailyRollingFileAppender::rollOverSuffix(frequency, friday), suffix);

    struct Period {
        Frequency frequency;
        std::chrono::system_clock::time_point a, b;
        bool same;
    };
    // Half days split at noon and at the date, weeks run Sunday to Saturday even across a new
    // year, months compare the year as well, and a minute a day later is a different minute.
    const Period periods[] = {
        {Frequency::HalfDaily, at(2024, 3, 1, 11, 59), at(2024, 3, 1, 12, 0), false},
        {Frequency::HalfDaily, at(2024, 3, 1, 1, 0), at(2024, 3, 2, 1, 0), false},
        {Frequency::Weekly, at(2024, 3, 3, 0, 0), at(2024, 3, 9, 23, 0), true},  // Sun..Sat
        {Frequency::Weekly, at(2024, 3, 9, 23, 0), at(2024, 3, 10, 0, 0), false},
        {Frequency::Weekly, at(2023, 12, 31, 9, 0), at(2024, 1, 6, 9, 0), true},
        {Frequency::Monthly, at(2024, 3, 1, 0, 0), at(2025, 3, 1, 0, 0), false},
        {Frequency::Hourly, at(2024, 3, 1, 14, 0), at(2024, 3, 1, 14, 59), true},
        {Frequency::Minutely, at(2024, 3, 1, 14, 5), at(2024, 3, 2, 14, 5), false},
    };
    for (const auto& p : periods)
        EXPECT_EQ(L4DailyRollingFileAppender::samePeriod(p.frequency, p.a, p.b), p.same)
            << static_cast<int>(p.frequency);
    // The name with an underscore is accepted; yearly is not a known frequency.
    EXPECT_EQ(L4DailyRollingFileAppender::frequencyWithName("HALF_DAILY"), Frequency::HalfDaily);
    EXPECT_EQ(L4DailyRollingFileAppender::frequencyWithName("yearly"), std::nullopt);
}

TEST_F(UtcTest, DailyRollingMovesTheFileWhenTheDayChanges) {
    TemporaryDirectory dir;
    const std::string path = dir.file("app.log");
    auto now = at(2024, 3, 1, 23, 58);
    L4DailyRollingFileAppender appender(messageLayout(), path, Frequency::Daily);
    appender.setClock([&] { return now; });
    // The clock is injected and the last rollover set to now, so the first event stays in the
    // current day's file.
    appender.setLastRollOverDate(now);

    logTo(appender, "day one");
    // Crossing midnight moves the file to a name ending in the day it covered, 2024-03-01, and the
    // rollover date becomes the new time.
    now = at(2024, 3, 2, 0, 1);
    logTo(appender, "day two");
    EXPECT_EQ(appender.lastRollOverDate(), now);
    EXPECT_EQ(readFile(path + ".2024-03-01"), "day one\n");
    EXPECT_EQ(readFile(path), "day two\n");

    // The clock set back to a day already rolled: the earlier backup is kept.
    appender.setLastRollOverDate(at(2024, 3, 1, 10, 0));
    // The rollover date lies on 1 March again while the clock is on 2 March, so this event rolls
    // to the same dated name; that backup exists, so the new one gets .1 appended.
    logTo(appender, "again");
    EXPECT_EQ(readFile(path + ".2024-03-01"), "day one\n");
    EXPECT_EQ(readFile(path + ".2024-03-01.1"), "day two\n");
    EXPECT_EQ(readFile(path), "again\n");
}

// Runs the same writer test with immediate flush on and off.
class ConcurrentWriters : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentWriters, NeverInterleaveWithinALine) {
    TemporaryDirectory dir;
    const std::string path = dir.file("app.log");
    L4LoggerStore store;
    auto appender =
        std::make_shared<L4FileAppender>(std::make_shared<L4PatternLayout>("%p %C %m"), path);
    appender->setImmediateFlush(GetParam());
    store.rootLogger()->addAppender(appender);

    // Four threads write 1500 lines each through their own logger; each line carries its thread,
    // its index and 100 to 340 copies of the thread's letter, so a line torn by another thread
    // fails to parse or ends in the wrong tail.
    constexpr int kThreads = 4, kLines = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            L4Logger* logger = store.loggerForName("writer" + std::to_string(t));
            for (int i = 0; i < kLines; ++i)
                logger->lineNumber(i, "f", "m",
                                   std::to_string(t) + ":" + std::to_string(i) + ":" +
                                       std::string(100 + (i % 7) * 40, char('a' + t)),
                                   L4Level::info(), nullptr);
        });
    }
    for (auto& thread : threads) thread.join();
    appender->close();

    std::vector<int> counts(kThreads, 0);
    for (const std::string& text : readLines(path)) {
        // "INFO writer<t> <t>:<i>:<letters>"
        int t = -1, again = -1, i = -1, used = 0;
        // %n is not counted in sscanf's result, so 3 means all three numbers were read, and used
        // is the offset where the letters start.
        ASSERT_EQ(std::sscanf(text.c_str(), "INFO writer%d %d:%d:%n", &t, &again, &i, &used), 3)
            << text.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads && again == t) << text.substr(0, 80);
        ASSERT_EQ(text.substr(static_cast<size_t>(used)),
                  std::string(100 + (i % 7) * 40, char('a' + t)));
        ++counts[static_cast<size_t>(t)];
    }
    // Each thread must account for exactly 1500 lines.
    EXPECT_EQ(counts, std::vector<int>(kThreads, kLines));
}

// The parameter shows up as Immediate or Buffered in the test names.
INSTANTIATE_TEST_SUITE_P(Flush, ConcurrentWriters, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Immediate" : "Buffered"; });
