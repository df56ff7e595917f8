/*
 * Exercises a preference domain backed by one property-list file per identifier under
 * XDG_CONFIG_HOME. Values set in memory reach disk only on synchronize, while reads pick up saves
 * by another domain with the same identifier and edits made in place by other programs. Damaged
 * files are renamed aside with a log line and a user notice rather than overwritten, and values
 * the format refuses are reported while valid ones are still written. Each test gets a fresh
 * temporary config folder and captures the system log, so tests share neither files nor output.
 */
#include "platform/BundleIdentifier.h"
#include "platform/FileNotices.h"
#include "platform/PreferenceDomain.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

using kestrin::KError;
using kestrin::PreferenceDomain;
using kestrin::PropertyList;
using kestrin::Value;
namespace fs = std::filesystem;

namespace {

class PreferenceDomainTest : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX inside the buffer, so the template must be a writable string;
    // pointing XDG_CONFIG_HOME into the new folder keeps every domain's file inside it.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "prefs-test-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // Log lines collect into log_ so tests can count them; TearDown clears the sink so the
        // lambda, which captures this, is not called after the fixture is gone.
        kestrin::SystemLog::setSink([this](const std::string& l) { log_.push_back(l); });
    }
    void TearDown() override {
        kestrin::SystemLog::setSink(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path file(const std::string& id) const { return root_ / "config" / (id + ".plist"); }
    // Names containing .corrupt- are copies a domain moved aside; tests count them to check that
    // exactly one rename happened.
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(root_ / "config"))
            if (e.path().filename().string().find(".corrupt-") != std::string::npos)
                out.push_back(e.path());
        return out;
    }

    fs::path root_;
    std::vector<std::string> log_;
};

void writeText(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(PreferenceDomainTest, ChangesReachTheFileOnlyWhenSynchronized) {
    PreferenceDomain d("org.example.A");
    EXPECT_TRUE(d.keyList().empty());
    d.setValue("n", Value(5));
    d.setValue("s", Value("text"));
    EXPECT_EQ(d.copyValue("n"), Value(5));
    EXPECT_FALSE(fs::exists(file("org.example.A")));
    // The file did not exist before this call, which shows that setValue alone writes nothing to
    // disk.
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(*PropertyList::readFile(file("org.example.A")), (Value{{"n", 5}, {"s", "text"}}));

    // Both an empty optional and a JSON null remove a key; after the next synchronize the file
    // holds an empty dict rather than disappearing.
    d.setValue("n", std::nullopt);
    d.setValue("s", Value(nullptr));
    EXPECT_FALSE(d.copyValue("n"));
    EXPECT_TRUE(d.keyList().empty());
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(*PropertyList::readFile(file("org.example.A")), Value::object());
}

TEST_F(PreferenceDomainTest, SeesAnotherWriterAndKeepsItsKeys) {
    PreferenceDomain one("org.example.B"), two("org.example.B");
    one.setValue("a", Value(1));
    ASSERT_TRUE(one.synchronize());
    // two never called synchronize, yet it reads the value one saved, so a read consults the file.
    EXPECT_EQ(two.copyValue("a"), Value(1));

    // Unsaved changes on each side are laid over the other's file key by key.
    two.setValue("b", Value(2));
    one.setValue("a", Value(10));
    ASSERT_TRUE(one.synchronize());
    EXPECT_EQ(two.copyValue("a"), Value(10));
    // two's save lays its pending b over a file that already holds one's a = 10, so the file ends
    // as {a: 10, b: 2} and neither key is lost.
    ASSERT_TRUE(two.synchronize());
    EXPECT_EQ(one.copyValue("b"), Value(2));
    EXPECT_EQ(*PropertyList::readFile(file("org.example.B")), (Value{{"a", 10}, {"b", 2}}));

    // An edit in place by a program that keeps the same inode is seen as well (after a pause
    // longer than the file system's clock tick, as any edit by hand is).
    ::usleep(50000);
    std::string text = readText(file("org.example.B"));
    // 12 is the length of <integer>10<, so exactly that marker is swapped for one of the same
    // length, and the truncating rewrite keeps the same inode.
    text.replace(text.find("<integer>10<"), 12, "<integer>77<");
    std::ofstream(file("org.example.B"), std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(one.copyValue("a"), Value(77));
}

TEST_F(PreferenceDomainTest, DamagedFileIsMovedAsideNotOverwritten) {
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"garbage", "this is not <xml"},
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1</int"},
        {"array root", "<plist><array><string>x</string></array></plist>"},
        {"empty file", ""},
    };
    // Drains notices left by earlier tests so that each case below sees only its own.
    kestrin::FileNotices::take();
    int index = 0;
    for (const auto& c : cases) {
        std::string id = "org.example.D" + std::to_string(index++);
        writeText(file(id), c.contents);
        log_.clear();
        // Each case gets its own identifier; opening the domain is what detects the damage and
        // moves the file aside.
        PreferenceDomain d(id);
        EXPECT_TRUE(d.keyList().empty()) << c.name;
        auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(readText(aside[0]), c.contents) << c.name;
        ASSERT_EQ(log_.size(), 1u) << c.name;
        EXPECT_NE(log_[0].find(aside[0].string()), std::string::npos) << log_[0];
        // The user hears of it too, with the file, where it went and what to do.
        auto told = kestrin::FileNotices::take();
        ASSERT_EQ(told.size(), 1u) << c.name;
        for (const std::string& part :
             {file(id).string(), aside[0].string(), std::string("default settings")})
            EXPECT_NE(told[0].find(part), std::string::npos) << told[0];

        // After the rename the domain writes a fresh file at the original path, and the aside copy
        // keeps the damaged bytes unchanged.
        d.setValue("fresh", Value(true));
        ASSERT_TRUE(d.synchronize()) << c.name;
        EXPECT_EQ(*PropertyList::readFile(file(id)), (Value{{"fresh", true}})) << c.name;
        EXPECT_EQ(readText(aside[0]), c.contents) << c.name;
        // asideFiles scans the whole folder, so removing this copy keeps the count at exactly one
        // for the next case.
        fs::remove(aside[0]);
    }
}

TEST_F(PreferenceDomainTest, DamageWhileRunningKeepsWhatWasKnown) {
    PreferenceDomain d("org.example.R");
    d.setValue("kept", Value("yes"));
    ASSERT_TRUE(d.synchronize());
    // The file is damaged behind the domain's back after a good save: the next read moves it aside
    // but keeps the value already in memory, and the next synchronize writes that value back.
    writeText(file("org.example.R"), "<plist><dict><key>broken");
    EXPECT_EQ(d.copyValue("kept"), Value("yes"));
    EXPECT_EQ(asideFiles().size(), 1u);
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(*PropertyList::readFile(file("org.example.R")), (Value{{"kept", "yes"}}));
}

TEST_F(PreferenceDomainTest, RefusedValueIsReportedAndNeverWritten) {
    PreferenceDomain d("org.example.C");
    d.setValue("k", Value("good"));
    // The refused string does not replace good in memory, and other is still stored; the refusal
    // is reported by the next synchronize only, since the one after it succeeds.
    d.setValue("k", Value("bad\x01"));
    d.setValue("other", Value(1));
    EXPECT_EQ(d.copyValue("k"), Value("good"));
    std::optional<KError> error;
    EXPECT_FALSE(d.synchronize(&error));
    ASSERT_TRUE(error);
    // The error text names the offending code point in U+ notation.
    EXPECT_NE(error->localizedDescription().find("U+0001"), std::string::npos);
    EXPECT_EQ(*PropertyList::readFile(file("org.example.C")), (Value{{"k", "good"}, {"other", 1}}));
    EXPECT_TRUE(d.synchronize());
}

TEST_F(PreferenceDomainTest, BundleDomainFollowsTheConfigFolder) {
    // forBundle hands back the same object on every call, with the bundle identifier constant as
    // its identifier.
    PreferenceDomain& d = PreferenceDomain::forBundle();
    EXPECT_EQ(&d, &PreferenceDomain::forBundle());
    EXPECT_EQ(d.identifier(), kestrin::kBundleIdentifier);
    d.setValue("where", Value("first"));
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(fs::exists(file(kestrin::kBundleIdentifier)));

    ::setenv("XDG_CONFIG_HOME", (root_ / "other").c_str(), 1);
    // The same domain now reads from the other folder, where no file exists, and switching back
    // finds the earlier value, so the file path is looked up again on each read.
    EXPECT_FALSE(d.copyValue("where"));
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    EXPECT_EQ(d.copyValue("where"), Value("first"));
}

TEST_F(PreferenceDomainTest, ThreadsMayWriteAtOnce) {
    PreferenceDomain d("org.example.T");
    std::vector<std::thread> threads;
    // Four threads each set and save 25 distinct keys, so the final file must hold all 100 of
    // them.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 25; ++i) {
                d.setValue("t" + std::to_string(t) + "-" + std::to_string(i), Value(i));
                EXPECT_TRUE(d.synchronize());
            }
        });
    }
    for (auto& t : threads) t.join();
    auto stored = PropertyList::readFile(file("org.example.T"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 100u);
}
