// SPDX-License-Identifier: GPL-3.0-or-later
// The journal of uploads in flight and the wait between attempts.
#include "platform/FileNotices.h"
#include "upload/RetrySchedule.h"
#include "upload/UploadJournal.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

using namespace kestrin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class UploadJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place and returns the same buffer, so it needs the
        // writable pattern.data(); each test gets its own empty folder, and with it its own
        // journal file.
        std::string pattern = (fs::temp_directory_path() / "kestrin-journal-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        // Drains any notices raised before this test, so the damaged-journal test counts only the
        // notices its own cases produce.
        FileNotices::take();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Builds an entry whose digest is 32 copies of digit: for example album 7 and 'a' give md5
    // "aaaa…a" (32 long) and file name "IMG_a.jpg". A started of 0 is passed through unchanged.
    static UploadJournal::Entry entry(uint64_t album, char digit, int64_t started = 0) {
        UploadJournal::Entry e;
        e.albumId = album;
        e.md5 = std::string(32, digit);
        e.fileName = "IMG_" + std::string(1, digit) + ".jpg";
        e.size = 1234;
        e.started = started;
        return e;
    }
    // The journal file sits inside the per-test folder, so TearDown's remove_all takes it and any
    // files set aside beside it.
    fs::path file() const { return folder_ / "uploads"; }

    fs::path folder_;
};

TEST_F(UploadJournalTest, KeepsWhatIsInFlightAcrossInstancesAndProcesses) {
    {
        UploadJournal journal(file());
        ASSERT_TRUE(journal.begin(entry(7, 'a')));
        ASSERT_TRUE(journal.begin(entry(7, 'b')));
        ASSERT_TRUE(journal.begin(entry(8, 'a')));
        // Ends (7,'a') before the fork, so the file holds (7,'b') and (8,'a') when the child reads
        // it.
        journal.end(7, std::string(32, 'a'));
    }
    // Another process sees the same state, and its changes are seen here.
    pid_t child = ::fork();
    // The child reads the journal fresh from the file, checks that it sees the parent's end() of
    // (7,'a'), and adds (9,'c') for the parent to find. _exit skips the forked copy's destructors
    // and gtest's exit handlers.
    if (child == 0) {
        UploadJournal journal(file());
        const bool seen =
            journal.find(7, std::string(32, 'b')) && !journal.find(7, std::string(32, 'a'));
        journal.begin(entry(9, 'c'));
        ::_exit(seen ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's check reaches the parent only through its exit status, so a failure in the child
    // shows up here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    UploadJournal journal(file());
    auto found = journal.find(8, std::string(32, 'a'));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fileName, "IMG_a.jpg");
    EXPECT_EQ(found->size, 1234u);
    // The entry was begun with started 0, yet it reads back positive, so begin is expected to
    // stamp a start time.
    EXPECT_GT(found->started, 0);
    EXPECT_TRUE(journal.find(9, std::string(32, 'c')));
    // Three entries remain: (7,'b') and (8,'a') from the parent, and (9,'c') from the child.
    EXPECT_EQ(journal.entries().size(), 3u);
    // The journal file must grant others no read, write or execute permission.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::others_all, fs::perms::none);
}

TEST_F(UploadJournalTest, StaysBoundedAndForgetsTheOld) {
    UploadJournal journal(file());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Started a minute beyond kMaximumAge: begin still accepts it, but find no longer returns it.
    ASSERT_TRUE(journal.begin(entry(1, 'f', now - UploadJournal::kMaximumAge - 60)));
    EXPECT_FALSE(journal.find(1, std::string(32, 'f')));
    // Albums 1 to kMaximumEntries+5 each begin an 'e' entry, five more than the cap allows, so the
    // five oldest (albums 1 to 5) must be dropped.
    for (uint64_t album = 1; album <= UploadJournal::kMaximumEntries + 5; ++album)
        ASSERT_TRUE(journal.begin(entry(album, 'e')));
    auto entries = journal.entries();
    EXPECT_EQ(entries.size(), UploadJournal::kMaximumEntries);
    // The oldest went first.
    EXPECT_FALSE(journal.find(5, std::string(32, 'e')));
    EXPECT_TRUE(journal.find(6, std::string(32, 'e')));
    // The cap also holds for the file on disk, not only for the entries read back.
    EXPECT_LE(fs::file_size(file()), UploadJournal::kMaximumFileSize);
}

TEST_F(UploadJournalTest, ADamagedJournalIsSetAsideWithANoticeAndNeverBlocks) {
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        {"not JSON", "this is not a journal\n"},
        {"not an entry", "[1, 2]\n"},
        {"a line too long", "{\"begin\": \"" + std::string(5000, 'x') + "\"}\n"},
        {"too large", std::string(UploadJournal::kMaximumFileSize + 1, '\n')},
    };
    // Damaged files are moved aside rather than overwritten, so after the nth case the folder
    // holds n ".corrupt-" files.
    int damaged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++damaged;
        // Overwrites the journal, together with the entry begun in the previous round, with this
        // case's damaged contents.
        std::ofstream(file(), std::ios::trunc) << c.contents;
        UploadJournal journal(file());
        EXPECT_TRUE(journal.entries().empty());
        auto notices = FileNotices::take();
        // Each damaged file raises exactly one notice, and that notice names the journal's path.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(file().string()), std::string::npos) << notices[0];
        int aside = 0;
        for (const auto& e : fs::directory_iterator(folder_))
            aside += e.path().filename().string().find(".corrupt-") != std::string::npos;
        EXPECT_EQ(aside, damaged);
        // The next upload starts a new journal.
        EXPECT_TRUE(journal.begin(entry(3, 'd')));
        EXPECT_TRUE(journal.find(3, std::string(32, 'd')));
    }
    // An entry without a gallery or a digest is skipped, and a last line a kill cut short is no
    // damage: the rest is kept.
    for (const auto& e : fs::directory_iterator(folder_)) fs::remove(e.path());
    const std::string whole(32, 'a');
    // Line one has a digest that is too short, line two is whole, and line three stops partway
    // through with no newline.
    std::ofstream(file()) << "{\"begin\": {\"AlbumID\": 4, \"MD5\": \"short\"}}\n"
                          << "{\"begin\": {\"AlbumID\": 4, \"MD5\": \"" << whole
                          << "\", \"Started\": " << std::time(nullptr) << "}}\n"
                          << "{\"begin\": {\"AlbumID\": 5, \"MD";
    UploadJournal journal(file());
    EXPECT_EQ(journal.entries().size(), 1u);
    EXPECT_TRUE(journal.find(4, whole));
    // Neither the skipped entry nor the truncated last line raises a notice.
    EXPECT_TRUE(FileNotices::take().empty());
    // A journal that cannot be written never stops an upload: begin says so and nothing throws.
    UploadJournal unwritable("/proc/kestrin-no-such-folder/uploads.plist");
    EXPECT_FALSE(unwritable.begin(entry(1, 'a')));
}

TEST(RetrySchedule, RetryAfterReadsSecondsAndDates) {
    using std::chrono::seconds;
    const auto now =
        std::chrono::system_clock::from_time_t(1792567680);  // Wed, 21 Oct 2026 07:28:00
    struct Case {
        const char* value;
        std::optional<seconds> wait;
    } cases[] = {
        {"2", seconds(2)},
        {" 120 ", seconds(120)},
        {"0", seconds(0)},
        {"86400", RetrySchedule::kLongestWait},
        {"99999999999999999999", RetrySchedule::kLongestWait},
        {"Wed, 21 Oct 2026 07:28:30 GMT", seconds(30)},
        {"Wed, 21 Oct 2026 07:00:00 GMT", seconds(0)},
        {"Thu, 22 Oct 2026 07:28:00 GMT", RetrySchedule::kLongestWait},
        {"-5", std::nullopt},
        {"2.5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:30 GMT trailing", std::nullopt},
    };
    // Whole seconds, surrounding spaces allowed, and HTTP dates counted from now. Past dates give
    // 0, and 86400 or a value that overflows is capped at kLongestWait. Negative, fractional,
    // empty or trailing text gives nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(RetrySchedule::parseRetryAfter(c.value, now), c.wait) << c.value;
}

TEST(RetrySchedule, BacksOffWithJitterAndHonoursTheService) {
    // Steps of 2 s and 8 s. The bounds below allow 25% jitter either way: 2 s gives 1.5 to 2.5 s,
    // and 8 s gives 6 to 10 s.
    RetrySchedule schedule({2.0, 8.0});
    // Fifty rounds, so a jittered wait outside the bounds is likely to show up at least once.
    for (int i = 0; i < 50; ++i) {
        const auto first = schedule.waitAfter(1, std::nullopt);
        const auto second = schedule.waitAfter(2, std::nullopt);
        EXPECT_GE(first, 1500ms);
        EXPECT_LE(first, 2500ms);
        EXPECT_GE(second, 6000ms);
        EXPECT_LE(second, 10000ms);
        // Attempt 5 is past the two steps, so it reuses the last step of 8 s and is never under 6
        // s.
        EXPECT_GE(schedule.waitAfter(5, std::nullopt), 6000ms);  // the last step repeats
    }
    // A wait the service names replaces the schedule exactly, with no jitter; 3000 s is cut to
    // kLongestWait.
    EXPECT_EQ(schedule.waitAfter(1, std::chrono::seconds(30)), 30s);
    EXPECT_EQ(schedule.waitAfter(1, std::chrono::seconds(3000)), RetrySchedule::kLongestWait);
}

}  // namespace
