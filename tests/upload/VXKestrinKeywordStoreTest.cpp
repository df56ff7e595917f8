#include "platform/PropertyList.h"
#include "upload/VXKestrinKeywordStore.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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
        root_ = ::mkdtemp(tmpl.data());
        // A data folder whose parents do not exist yet.
        ::setenv("XDG_DATA_HOME", (root_ / "deep" / "data").c_str(), 1);
        VXKestrinKeywordStore::cleanup();
    }
    void TearDown() override {
        VXKestrinKeywordStore::cleanup();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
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
    EXPECT_TRUE(fs::is_directory(file().parent_path()));
    store->loadKeywords();
    EXPECT_TRUE(store->keywords().empty());
    store->addKeyword("Sunset");
    ASSERT_TRUE(store->saveKeywords());
    EXPECT_EQ(PropertyList::readFile(file()), Value{"Sunset"});
}

TEST_F(KeywordStore, SetSemantics) {
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->addKeyword("Sunset");
    store->addKeyword("Sunset");
    store->addKeyword("sunset");
    store->addKeywords({"Beach", "Sunset", "Beach", ""});
    EXPECT_EQ(sorted(store->keywords()),
              (std::vector<std::string>{"", "Beach", "Sunset", "sunset"}));
    store->removeKeyword("sunset");
    store->removeKeyword("never there");
    store->removeKeyword("");
    EXPECT_EQ(sorted(store->keywords()), (std::vector<std::string>{"Beach", "Sunset"}));
}

TEST_F(KeywordStore, DamagedOrNonListFileLoadsNothingAndIsReplaced) {
    const std::string cases[] = {
        "garbage",
        "<plist><array><string>cut",
        "<plist><dict><key>a</key><string>b</string></dict></plist>",
        "<plist><string>lonely</string></plist>",
        "",
    };
    for (const auto& text : cases) {
        writeRaw(text);
        VXKestrinKeywordStore::cleanup();
        auto store = VXKestrinKeywordStore::sharedKeywordStore();
        store->addKeyword("kept");
        store->loadKeywords();
        EXPECT_EQ(store->keywords(), std::vector<std::string>{"kept"}) << text;
        ASSERT_TRUE(store->saveKeywords());
        EXPECT_EQ(PropertyList::readFile(file()), Value{"kept"}) << text;
    }
    // Entries of a list that are not strings are skipped.
    writeRaw("<plist><array><string>a</string><integer>1</integer><array/></array></plist>");
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->loadKeywords();
    EXPECT_EQ(sorted(store->keywords()), (std::vector<std::string>{"a", "kept"}));
}

TEST_F(KeywordStore, LoadingAddsToWhatIsInMemory) {
    ASSERT_TRUE(fs::create_directories(file().parent_path()));
    ASSERT_TRUE(PropertyList::writeFile(file(), Value{"b", "c"}));
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->addKeywords({"a", "b"});
    store->loadKeywords();
    EXPECT_EQ(sorted(store->keywords()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(KeywordStore, CleanupStartsEmptyUntilLoaded) {
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    store->addKeyword("x");
    ASSERT_TRUE(store->saveKeywords());
    VXKestrinKeywordStore::cleanup();
    auto next = VXKestrinKeywordStore::sharedKeywordStore();
    EXPECT_NE(next, store);
    EXPECT_TRUE(next->keywords().empty());
    next->loadKeywords();
    EXPECT_EQ(next->keywords(), std::vector<std::string>{"x"});
}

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

    if (::access("/usr/bin/python3", X_OK) != 0) return;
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
    Value fromPython = Value::parse(out, nullptr, false);
    ASSERT_FALSE(fromPython.is_discarded()) << out;
    EXPECT_EQ(fromPython.get<std::vector<std::string>>(), sorted(good));
}

TEST_F(KeywordStore, ThreadsShareTheStore) {
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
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
