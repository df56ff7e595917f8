/*
 * Tests the shared keyword store, a set of strings that it saves as a property-list array in
 * Kestrin/Kestrin.keywords under XDG_DATA_HOME. The fixture points XDG_DATA_HOME at a nested
 * folder that does not exist yet, inside a fresh temporary directory, and calls cleanup before and
 * after each test so that sharedKeywordStore starts from an empty store that reads that path. The
 * tests cover set behaviour, how loading merges into memory, how a damaged file is moved aside
 * with a single notice, how text survives a round trip (checked against Python's plistlib), and
 * concurrent use from four threads.
 */
#include "platform/FileNotices.h"
#include "platform/PropertyList.h"
#include "upload/VXKestrinKeywordStore.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

using kestrin::PropertyList;
using kestrin::Value;
using kestrin::VXKestrinKeywordStore;
namespace fs = std::filesystem;

namespace {

class KeywordStore : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "keywords-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the writable buffer with a unique name and
        // creates that folder.
        root_ = ::mkdtemp(tmpl.data());
        // A data folder whose parents do not exist yet.
        ::setenv("XDG_DATA_HOME", (root_ / "deep" / "data").c_str(), 1);
        // Dropping any store left over from an earlier test makes the next sharedKeywordStore read
        // this test's XDG_DATA_HOME.
        VXKestrinKeywordStore::cleanup();
    }
    void TearDown() override {
        VXKestrinKeywordStore::cleanup();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // This is the path the store is expected to report from keywordsFileName and to write to.
    fs::path file() const { return root_ / "deep" / "data" / "Kestrin" / "Kestrin.keywords"; }
    void writeRaw(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    fs::path root_;
};

}  // namespace

TEST_F(KeywordStore, MissingFileLoadsEmptyAndTheNextSaveCreatesIt) {
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    EXPECT_EQ(store, VXKestrinKeywordStore::sharedKeywordStore());
    EXPECT_EQ(store->keywordsFileName(), file().string());
    // Just getting the shared store has already created the missing parent folders, before any
    // load or save.
    EXPECT_TRUE(fs::is_directory(file().parent_path()));
    store->loadKeywords();
    EXPECT_TRUE(store->keywords().empty());
    store->addKeyword("Sunset");
    ASSERT_TRUE(store->saveKeywords());
    // The saved file holds a one-element array with the single keyword.
    EXPECT_EQ(PropertyList::readFile(file()), Value{"Sunset"});
}

TEST_F(KeywordStore, SetSemantics) {
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->addKeyword("Sunset");
    store->addKeyword("Sunset");
    store->addKeyword("sunset");
    // Duplicates collapse both inside the list and against what is already stored, and the empty
    // string is kept as a keyword. The comparison is case-sensitive, so "Sunset" and "sunset" are
    // two entries.
    store->addKeywords({"Beach", "Sunset", "Beach", ""});
    EXPECT_EQ(sorted(store->keywords()),
              (std::vector<std::string>{"", "Beach", "Sunset", "sunset"}));
    store->removeKeyword("sunset");
    // Removing a keyword that is not present does nothing.
    store->removeKeyword("never there");
    store->removeKeyword("");
    EXPECT_EQ(sorted(store->keywords()), (std::vector<std::string>{"Beach", "Sunset"}));
}

TEST_F(KeywordStore, DamagedOrNonListFileIsKeptAsideAndANewOneStarted) {
    std::vector<std::string> thousand;
    for (int i = 0; i < 1000; ++i) thousand.push_back("keyword " + std::to_string(i));
    // A 1000-entry document is long enough that cutting its last 20 characters leaves a truncated
    // but plausible file.
    const std::string full = *PropertyList::serialize(Value(thousand));
    // The cases cover a truncated file, text that is not XML, an unterminated element, a
    // dictionary instead of an array, a single string, and an empty file.
    const std::string cases[] = {
        full.substr(0, full.size() - 20),
        "garbage",
        "<plist><array><string>cut",
        "<plist><dict><key>a</key><string>b</string></dict></plist>",
        "<plist><string>lonely</string></plist>",
        "",
    };
    // Draining the pending notices first means each case sees only the notice caused by its own
    // load.
    kestrin::FileNotices::take();
    std::set<fs::path> keptAside;
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        writeRaw(text);
        // Each case starts a new store and adds "kept" before loading, to show that a damaged file
        // costs nothing already in memory.
        VXKestrinKeywordStore::cleanup();
        auto store = VXKestrinKeywordStore::sharedKeywordStore();
        store->addKeyword("kept");
        store->loadKeywords();
        EXPECT_EQ(store->keywords(), std::vector<std::string>{"kept"});
        ASSERT_TRUE(store->saveKeywords());
        EXPECT_EQ(PropertyList::readFile(file()), Value{"kept"});

        // The damaged file is kept whole beside the new one, and the user is told once.
        std::vector<fs::path> aside;
        // Only corrupt- files not seen in earlier cases are counted, so each case must add exactly
        // one.
        for (const auto& e : fs::directory_iterator(file().parent_path()))
            if (e.path().filename().string().rfind("Kestrin.keywords.corrupt-", 0) == 0 &&
                !keptAside.count(e.path()))
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        keptAside.insert(aside[0]);
        std::ifstream in(aside[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        auto told = kestrin::FileNotices::take();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(file().string() + " was damaged"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(aside[0].string()), std::string::npos) << told[0];
        // The second load reads the new valid file and must raise no further notice.
        store->loadKeywords();
        EXPECT_TRUE(kestrin::FileNotices::take().empty());
    }
    // Entries of a list that are not strings are skipped.
    writeRaw("<plist><array><string>a</string><integer>1</integer><array/></array></plist>");
    // There is no cleanup after the loop, so this is the last case's store with "kept" already in
    // memory.
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->loadKeywords();
    EXPECT_EQ(sorted(store->keywords()), (std::vector<std::string>{"a", "kept"}));
}

TEST_F(KeywordStore, LoadingAddsToWhatIsInMemory) {
    ASSERT_TRUE(fs::create_directories(file().parent_path()));
    ASSERT_TRUE(PropertyList::writeFile(file(), Value{"b", "c"}));
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    // "b" is both in memory and in the file, yet appears only once after loading.
    store->addKeywords({"a", "b"});
    store->loadKeywords();
    EXPECT_EQ(sorted(store->keywords()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(KeywordStore, CleanupStartsEmptyUntilLoaded) {
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->addKeyword("x");
    ASSERT_TRUE(store->saveKeywords());
    VXKestrinKeywordStore::cleanup();
    // The old pointer keeps the old store alive, so the new shared store is a distinct object that
    // starts empty.
    auto next = VXKestrinKeywordStore::sharedKeywordStore();
    EXPECT_NE(next, store);
    EXPECT_TRUE(next->keywords().empty());
    next->loadKeywords();
    EXPECT_EQ(next->keywords(), std::vector<std::string>{"x"});
}

// The good strings exercise XML markup, a CDATA terminator, non-ASCII UTF-8, tab and carriage
// return, and surrounding spaces. The bell character and the lone 0xE9 byte are expected to stay
// in memory but be left out of the saved file.
TEST_F(KeywordStore, AnyTextSurvivesOrIsLeftOutAlone) {
    const std::vector<std::string> good = {
        "<b>&amp;</b> ]]>", "Zürich", "東京", "🦅 eagle", "tab\there", "cr\rlf\r\n", " spaced ",
    };
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->addKeywords(good);
    store->addKeywords({"bell\x07", "latin1 caf\xe9"});
    ASSERT_TRUE(store->saveKeywords());
    EXPECT_EQ(store->keywords().size(), good.size() + 2);  // memory keeps them all

    VXKestrinKeywordStore::cleanup();
    auto reloaded = VXKestrinKeywordStore::sharedKeywordStore();
    reloaded->loadKeywords();
    EXPECT_EQ(sorted(reloaded->keywords()), sorted(good));

    // The cross-check with another reader runs only where python3 is installed.
    if (::access("/usr/bin/python3", X_OK) != 0) return;
    // Python's plistlib reads the saved file and prints the sorted list as JSON, which Value can
    // parse.
    std::string cmd =
        "/usr/bin/python3 -c 'import json,plistlib,sys; "
        "print(json.dumps(sorted(plistlib.load(open(sys.argv[1],\"rb\")))))' '" +
        file().string() + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    // Parsing with no callback and with exceptions off yields a discarded value on bad output,
    // rather than throwing.
    Value fromPython = Value::parse(out, nullptr, false);
    ASSERT_FALSE(fromPython.is_discarded()) << out;
    EXPECT_EQ(fromPython.get<std::vector<std::string>>(), sorted(good));
}

TEST_F(KeywordStore, ThreadsShareTheStore) {
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread adds k0 to k99 and then adds and removes its own t-key, reading the list now
        // and then. At the end, only the 100 k-keywords remain.
        threads.emplace_back([store, t] {
            for (int i = 0; i < 500; ++i) {
                store->addKeyword("k" + std::to_string(i % 100));
                store->addKeywords({"t" + std::to_string(t)});
                if (i % 50 == 0) (void)store->keywords();
                store->removeKeyword("t" + std::to_string(t));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(store->keywords().size(), 100u);
}
