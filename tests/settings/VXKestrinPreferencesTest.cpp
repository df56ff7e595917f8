/*
 * Checks the shared preferences against the file they write. The tests cover the first-run values
 * written to an empty domain, what each accessor returns when its key is absent, and how a damaged
 * file is handled. They check that every setter writes its key with the right type before
 * returning. They also cover the bounds on the compression factor, the refusal of an invalid
 * replace method, reads of stored values of another type, identifiers widened by older sign
 * extension, changes made by another process, the shared instance's lifetime, and how
 * PreferenceWriteCheck scopes collect write failures.
 */
#include "SettingsFixture.h"

#include "platform/InternalInconsistency.h"
#include "settings/PreferenceKeys.h"
#include "settings/PreferenceWriteCheck.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

using kestrin::Value;
using kestrin::VXKestrinPreferences;
namespace fs = std::filesystem;

namespace {

// The exact dictionary a first run writes, compared as a whole, so any added or missing default
// fails each test that compares stored() with it. 0.5 is a real number here, and the tests check
// that it is stored as one.
const Value kFirstRun = {
    {"KestrinAutoLogin", true},
    {"KestrinStorePassword", true},
    {"KestrinAddSmugMugID", true},
    {"KestrinAddSmugMugURL", true},
    {"KestrinReplaceExisting", true},
    {"KestrinAddSmugMugAlbum", true},
    {"KestrinOpenSmugMugAfterExport", true},
    {"KestrinAutoCreateAlbumsKey", false},
    {"KestrinShowGalleriesAsList", false},
    {"KestrinSetLatLongOnExport", false},
    {"KestrinResizeLargeImages", false},
    {"KestrinWantBetas", false},
    {"KestrinCheckForUpdates", true},
    {"KestrinErrorsOnlyKey", false},
    {"KestrinReplaceMethod", 0},
    {"KestrinCaptionItems", "kExportKeyVersionName"},
    {"KestrinTitleItemsKey", "kExportKeyIPTCProperties.Headline"},
    {"KestrinLastGalleryID", 0},
    {"KestrinLastThemeID", 0},
    {"KestrinLastTemplateID", 0},
    {"KestrinLastCategoryID", 0},
    {"KestrinLastSubCategoryID", 0},
    {"KestrinLastSharegroupIDKey", 0},
    {"KestrinFilenameFormat", 0},
    {"KestrinMaxCompressionFactor", 0.5},
    {"KestrinFixedTmpFileNameKey", false},
};

// Reads the file with Python's plistlib and prints it as JSON. This gives a reader independent of
// the project's own one, checking that the file is a standard property list. The result is an
// empty string if the command cannot be started.
std::string plistlibJson(const fs::path& file) {
    std::string cmd =
        "/usr/bin/python3 -c 'import json,plistlib,sys; "
        "print(json.dumps(plistlib.load(open(sys.argv[1],\"rb\"))))' '" +
        file.string() + "'";
    std::string out;
    // Reads the command's output in 4096-byte chunks until fread returns 0.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace

using Preferences = SettingsFixture;

TEST_F(Preferences, FirstRunWritesEveryFirstRunValue) {
    auto p = VXKestrinPreferences::sharedDefaults();
    // Repeated calls return the same instance until cleanup.
    EXPECT_EQ(p, VXKestrinPreferences::sharedDefaults());
    EXPECT_EQ(p->bundleIdentifier(), kestrin::kBundleIdentifier);
    EXPECT_EQ(stored(), kFirstRun);
    EXPECT_TRUE(stored()["KestrinMaxCompressionFactor"].is_number_float());
    EXPECT_TRUE(p->shouldReplaceExistingImages());
    EXPECT_EQ(p->replaceMethod(), 0u);
    EXPECT_EQ(p->maxCompressionFactor(), 0.5f);
    EXPECT_EQ(p->stringForKey("KestrinCaptionItems"), "kExportKeyVersionName");
    EXPECT_TRUE(p->shouldLoginAutomatically());

    // The plistlib check runs only where python3 is installed.
    if (::access("/usr/bin/python3", X_OK) == 0) {
        EXPECT_EQ(Value::parse(plistlibJson(prefsFile()), nullptr, false), kFirstRun);
    }

    // The next instance finds a domain with keys and leaves it alone.
    p->setShouldLoginAutomatically(false);
    VXKestrinPreferences::cleanup();
    EXPECT_FALSE(VXKestrinPreferences::sharedDefaults()->shouldLoginAutomatically());
}

// A single unrelated key makes the domain non-empty, so no first-run values are written. Each
// accessor then shows its fallback for an absent key. For example, checkForUpdates reads true,
// shouldReplaceExistingImages reads false, and the compression factor reads 0.5.
TEST_F(Preferences, DomainWithOneUnrelatedKeyIsNotReset) {
    store(Value{{"SomethingElse", 1}});
    auto p = VXKestrinPreferences::sharedDefaults();
    EXPECT_EQ(stored(), (Value{{"SomethingElse", 1}}));

    // Every accessor's absent value.
    EXPECT_FALSE(p->shouldReplaceExistingImages());
    EXPECT_TRUE(p->checkForUpdates());
    EXPECT_FALSE(p->shouldLoginAutomatically());
    EXPECT_FALSE(p->shouldOpenSmugMug());
    EXPECT_EQ(p->replaceMethod(), 0u);
    EXPECT_EQ(p->filenameFormat(), 0);
    EXPECT_EQ(p->maxCompressionFactor(), 0.5f);
    EXPECT_EQ(p->lastGalleryID(), 0u);
    EXPECT_EQ(p->autoCreateCategoryID(), 0u);
    EXPECT_FALSE(p->stringForKey("KestrinCaptionItems"));
    EXPECT_FALSE(p->connectionKey());
    EXPECT_FALSE(p->lastSkipVersion());
    EXPECT_FALSE(p->currentAccountName());
    EXPECT_FALSE(p->allAccountDetails());
    EXPECT_FALSE(p->defaultAccount());
    EXPECT_TRUE(p->excludedKeywords().empty());
    EXPECT_TRUE(p->includedKeywords().empty());
    EXPECT_FALSE(p->boolForKey("KestrinFixedTmpFileNameKey"));
    // The second argument is the value returned when the key is missing.
    EXPECT_TRUE(p->boolForKey("Missing", true));
    EXPECT_EQ(p->floatForKey("Missing"), 0.0f);
}

// A file that cannot be parsed is kept beside the new one, under a name containing
// ".plist.corrupt-", with its bytes unchanged. Exactly one such copy exists, and a fresh set of
// first-run values replaces the original file.
TEST_F(Preferences, DamagedFileIsKeptAsideAndTheFirstRunValuesApply) {
    fs::create_directories(prefsFile().parent_path());
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>KestrinAutoLogin</key>";
    std::ofstream(prefsFile()) << damaged;
    auto p = VXKestrinPreferences::sharedDefaults();
    EXPECT_EQ(stored(), kFirstRun);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(prefsFile().parent_path())) {
        if (e.path() == prefsFile()) continue;
        ++copies;
        EXPECT_NE(e.path().filename().string().find(".plist.corrupt-"), std::string::npos);
        std::ifstream in(e.path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    }
    EXPECT_EQ(copies, 1);
}

// Each case sets a value, reads it back through the getter, then reads the file directly. So every
// setter must have written its key before returning. The values cover an identifier above 32 bits,
// 123456789012, as well as keyword lists holding markup characters and non-ASCII text.
TEST_F(Preferences, EverySetterWritesItsKeyAtOnce) {
    auto p = VXKestrinPreferences::sharedDefaults();
    struct Case {
        const char* key;
        std::function<void()> set;
        std::function<bool()> check;
        Value expected;
    };
    const Case cases[] = {
        {"KestrinAutoLogin", [&] { p->setShouldLoginAutomatically(false); },
         [&] { return !p->shouldLoginAutomatically(); }, false},
        {"KestrinStorePassword", [&] { p->setShouldStorePassword(false); },
         [&] { return !p->shouldStorePassword(); }, false},
        {"KestrinAddSmugMugID", [&] { p->setShouldAddSmugMugID(false); },
         [&] { return !p->shouldAddSmugMugID(); }, false},
        {"KestrinAddSmugMugURL", [&] { p->setShouldAddSmugMugURL(false); },
         [&] { return !p->shouldAddSmugMugURL(); }, false},
        {"KestrinReplaceExisting", [&] { p->setShouldReplaceExistingImages(false); },
         [&] { return !p->shouldReplaceExistingImages(); }, false},
        {"KestrinAddSmugMugAlbum", [&] { p->setShouldAddSmugMugAlbum(false); },
         [&] { return !p->shouldAddSmugMugAlbum(); }, false},
        {"KestrinOpenSmugMugAfterExport", [&] { p->setShouldOpenSmugMug(false); },
         [&] { return !p->shouldOpenSmugMug(); }, false},
        {"KestrinAutoCreateAlbumsKey", [&] { p->setShouldAutoCreateAlbums(true); },
         [&] { return p->shouldAutoCreateAlbums(); }, true},
        {"KestrinShowGalleriesAsList", [&] { p->setShowGalleriesAsList(true); },
         [&] { return p->showGalleriesAsList(); }, true},
        {"KestrinSetLatLongOnExport", [&] { p->setSetLatLongOnUpload(true); },
         [&] { return p->setLatLongOnUpload(); }, true},
        {"KestrinResizeLargeImages", [&] { p->setShouldResizeLargeImages(true); },
         [&] { return p->shouldResizeLargeImages(); }, true},
        {"KestrinWantBetas", [&] { p->setWantBetaUpdates(true); },
         [&] { return p->wantBetaUpdates(); }, true},
        {"KestrinCheckForUpdates", [&] { p->setCheckForUpdates(false); },
         [&] { return !p->checkForUpdates(); }, false},
        {"KestrinErrorsOnlyKey", [&] { p->setShowErrorsOnly(true); },
         [&] { return p->showErrorsOnly(); }, true},
        {"KestrinReplaceMethod", [&] { p->setReplaceMethod(2); },
         [&] { return p->replaceMethod() == 2; }, 2},
        {"KestrinFilenameFormat", [&] { p->setFilenameFormat(1); },
         [&] { return p->filenameFormat() == 1; }, 1},
        {"KestrinLastSkipVersion", [&] { p->setLastSkipVersion("1.8.0"); },
         [&] { return p->lastSkipVersion() == "1.8.0"; }, "1.8.0"},
        {"KestrinMaxCompressionFactor", [&] { p->setMaxCompressionFactor(0.3f); },
         [&] { return p->maxCompressionFactor() == 0.3f; }, 0.3},
        {"KestrinExcludedKeywords",
         [&] {
             p->setExcludedKeywords({"a", "<b & c>"});
         },
         [&] {
             return p->excludedKeywords() == std::vector<std::string>{"a", "<b & c>"};
         },
         Value{"a", "<b & c>"}},
        {"KestrinIncludedKeywords", [&] { p->setIncludedKeywords({"Ünïcødé 🦅"}); },
         [&] { return p->includedKeywords() == std::vector<std::string>{"Ünïcødé 🦅"}; },
         Value{"Ünïcødé 🦅"}},
        {"KestrinLastGalleryID", [&] { p->setLastGalleryID(123456789012ull); },
         [&] { return p->lastGalleryID() == 123456789012ull; }, 123456789012ll},
        {"KestrinLastThemeID", [&] { p->setLastThemeID(5); }, [&] { return p->lastThemeID() == 5; },
         5},
        {"KestrinLastTemplateID", [&] { p->setLastTemplateID(6); },
         [&] { return p->lastTemplateID() == 6; }, 6},
        {"KestrinLastCategoryID", [&] { p->setLastCategoryID(7); },
         [&] { return p->lastCategoryID() == 7; }, 7},
        {"KestrinLastSubCategoryID", [&] { p->setLastSubCategoryID(8); },
         [&] { return p->lastSubCategoryID() == 8; }, 8},
        {"KestrinLastSharegroupIDKey", [&] { p->setLastSharegroupID(9); },
         [&] { return p->lastSharegroupID() == 9; }, 9},
        {"KestrinAutoCreateCategoryKey", [&] { p->setAutoCreateCategoryID(10); },
         [&] { return p->autoCreateCategoryID() == 10; }, 10},
        {"KestrinConnectionKey", [&] { p->setConnectionKey("token-key"); },
         [&] { return p->connectionKey() == "token-key"; }, "token-key"},
        {"KestrinSmugMugUserName", [&] { p->setCurrentAccountName("alice"); },
         [&] { return p->currentAccountName() == "alice"; }, "alice"},
        {"KestrinDefaultAccountKey", [&] { p->setDefaultAccount("alice"); },
         [&] { return p->defaultAccount() == "alice"; }, "alice"},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_TRUE(c.check()) << c.key;
        // Straight from the file: every setter is durable before it returns.
        Value file = stored();
        EXPECT_EQ(file[c.key], c.expected) << c.key;
        // The type comparison makes integer versus real, and number versus boolean, part of each
        // check. For example, 0.3f must be stored as a real number.
        EXPECT_EQ(file[c.key].type(), Value(c.expected).type()) << c.key;
    }
}

// The limits are 0.2 to 1.0, both included. Anything outside them, and NaN or infinity, reads as
// 0.5. For example, 0.19999 and 1.01 both read as 0.5, while 0.2 and 1.0 read back unchanged.
TEST_F(Preferences, CompressionFactorOutsideItsBoundsReadsAsHalf) {
    auto p = VXKestrinPreferences::sharedDefaults();
    const struct {
        float set;
        float read;
    } cases[] = {
        {0.1f, 0.5f},     {0.2f, 0.2f},  {1.0f, 1.0f}, {1.01f, 0.5f},    {0.75f, 0.75f},
        {0.19999f, 0.5f}, {-1.0f, 0.5f}, {NAN, 0.5f},  {INFINITY, 0.5f},
    };
    for (const auto& c : cases) {
        p->setMaxCompressionFactor(c.set);
        EXPECT_EQ(p->maxCompressionFactor(), c.read) << c.set;
    }
    // What is stored is what was set, as the shortest decimal of the float.
    p->setMaxCompressionFactor(0.1f);
    // 0.1f is written as the shortest decimal that reads back as the same float, so the file holds
    // 0.1. floatForKey returns it without applying the bounds.
    EXPECT_EQ(stored()["KestrinMaxCompressionFactor"].get<double>(), 0.1);
    EXPECT_EQ(p->floatForKey("KestrinMaxCompressionFactor"), 0.1f);
    // Removing the key also gives 0.5.
    p->setObject(std::nullopt, "KestrinMaxCompressionFactor");
    EXPECT_EQ(p->maxCompressionFactor(), 0.5f);
}

// Methods 1 and 2 are accepted. 3 and 0xFFFFFFFF throw "Invalid replace method" before anything is
// written, so both the getter and the file still hold 1.
TEST_F(Preferences, InvalidReplaceMethodIsRefusedAndStoresNothing) {
    auto p = VXKestrinPreferences::sharedDefaults();
    p->setReplaceMethod(1);
    for (std::uint32_t bad : {3u, 0xFFFFFFFFu}) {
        try {
            p->setReplaceMethod(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const kestrin::InternalInconsistency& e) {
            EXPECT_STREQ(e.what(), "Invalid replace method");
        }
    }
    EXPECT_EQ(p->replaceMethod(), 1u);
    EXPECT_EQ(stored()["KestrinReplaceMethod"], 1);
}

// All ten generic accessors reject an empty key by throwing, and the file stays exactly the
// first-run dictionary. Setting nullopt removes a key, after which the accessor falls back to its
// absent value: true for checkForUpdates, none for the caption string.
TEST_F(Preferences, GenericAccessorsNeedAKeyAndRemoveOnNothing) {
    auto p = VXKestrinPreferences::sharedDefaults();
    const std::function<void()> calls[] = {
        [&] { p->boolForKey(""); },          [&] { p->boolForKey("", true); },
        [&] { p->setBool(true, ""); },       [&] { p->stringForKey(""); },
        [&] { p->setObject(Value(1), ""); }, [&] { p->integerForKey(""); },
        [&] { p->setInteger(1, ""); },       [&] { p->floatForKey(""); },
        [&] { p->setFloat(1, ""); },         [&] { p->objectForKey(""); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "empty key accepted";
        } catch (const kestrin::InternalInconsistency& e) {
            EXPECT_STREQ(e.what(), "Key must not be nil");
        }
    }
    EXPECT_EQ(stored(), kFirstRun);

    p->setInteger(-42, "Int");
    p->setFloat(2.5f, "Float");
    p->setBool(true, "Bool");
    EXPECT_TRUE(stored()["Int"].is_number_integer());
    EXPECT_TRUE(stored()["Float"].is_number_float());
    EXPECT_TRUE(stored()["Bool"].is_boolean());
    EXPECT_EQ(p->integerForKey("Int"), -42);
    EXPECT_EQ(p->floatForKey("Float"), 2.5f);

    p->setObject(std::nullopt, "KestrinCheckForUpdates");
    p->setObject(std::nullopt, "KestrinCaptionItems");
    EXPECT_FALSE(stored().contains("KestrinCheckForUpdates"));
    EXPECT_TRUE(p->checkForUpdates());
    EXPECT_FALSE(p->stringForKey("KestrinCaptionItems"));
}

// Reads convert stored values. "YES" reads true and "no" reads false even with a default of true,
// while a dictionary returns the default. "12" reads as 12, 3.9 truncates to 3, true reads as 1
// and a list reads as 0. stringForKey returns a numeric string but nothing for a real number, and
// a keyword list drops its non-string entries.
TEST_F(Preferences, ValuesOfAnotherTypeReadSensibly) {
    store(Value{{"s1", "YES"},
                {"s0", "no"},
                {"n", "12"},
                {"r", 3.9},
                {"f", "0.25"},
                {"b", true},
                {"list", Value{"a", 1, "b"}},
                {"dict", Value::object()}});
    auto p = VXKestrinPreferences::sharedDefaults();
    EXPECT_TRUE(p->boolForKey("s1"));
    EXPECT_FALSE(p->boolForKey("s0", true));
    EXPECT_TRUE(p->boolForKey("dict", true));
    EXPECT_EQ(p->integerForKey("n"), 12);
    EXPECT_EQ(p->integerForKey("r"), 3);
    EXPECT_EQ(p->integerForKey("b"), 1);
    EXPECT_EQ(p->integerForKey("list"), 0);
    EXPECT_EQ(p->floatForKey("f"), 0.25f);
    EXPECT_EQ(p->stringForKey("n"), "12");
    EXPECT_FALSE(p->stringForKey("r"));
    p->setObject(Value{"a", 1, "b"}, "KestrinExcludedKeywords");
    EXPECT_EQ(p->excludedKeywords(), (std::vector<std::string>{"a", "b"}));
}

// 3000000001 read as signed 32 bits is 3000000001 − 4294967296 = −1294967295. Sign-extended and
// stored unsigned, that becomes 18446744073709551616 − 1294967295 = 18446744072414584321, and both
// forms read back as 3000000001. 4294967297 does not fit in 32 bits, so it is kept as is.
// −5000000000 cannot come from a 32-bit value and reads as 0.
TEST_F(Preferences, IdentifiersStoredByEarlierVersionsReadWhole) {
    // Earlier versions read identifiers as signed 32-bit numbers and stored them sign-extended.
    struct Case {
        Value stored;
        uint64_t expected;
    } cases[] = {
        {Value(18446744072414584321ull), 3000000001u},
        {Value(-1294967295ll), 3000000001u},
        {Value(4294967297ull), 4294967297u},
        {Value(3000000001ll), 3000000001u},
        {Value(-5000000000ll), 0u},
    };
    for (const auto& c : cases) {
        store(Value{{kestrin::prefs::kLastGalleryID, c.stored}});
        // The file is stored first and the instance dropped after, so the next sharedDefaults
        // reads this case's value.
        VXKestrinPreferences::cleanup();
        EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->lastGalleryID(), c.expected) << c.stored;
    }
    // Written back whole.
    auto p = VXKestrinPreferences::sharedDefaults();
    p->setLastGalleryID(3000000001u);
    VXKestrinPreferences::cleanup();
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->lastGalleryID(), 3000000001u);
}

TEST_F(Preferences, SeesChangesMadeByAnotherProcess) {
    auto p = VXKestrinPreferences::sharedDefaults();
    EXPECT_TRUE(p->shouldOpenSmugMug());
    Value changed = stored();
    changed["KestrinOpenSmugMugAfterExport"] = false;
    store(changed);
    // The same instance sees the edited file on its next read, without cleanup.
    EXPECT_FALSE(p->shouldOpenSmugMug());
    // Its own next write keeps the other process's change.
    p->setShowErrorsOnly(true);
    EXPECT_EQ(stored()["KestrinOpenSmugMugAfterExport"], false);
}

TEST_F(Preferences, CleanupReleasesTheSharedInstance) {
    // A weak pointer holds no reference, so expiry after cleanup shows that the shared slot held
    // the last one.
    std::weak_ptr<VXKestrinPreferences> first = VXKestrinPreferences::sharedDefaults();
    EXPECT_FALSE(first.expired());
    VXKestrinPreferences::cleanup();
    EXPECT_TRUE(first.expired());
    EXPECT_NE(VXKestrinPreferences::sharedDefaults(), nullptr);
}

// A failed write belongs to the checks open when it happened, and to no later one.
TEST_F(Preferences, AFailedWriteReachesOnlyTheChecksOpenAtTheTime) {
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // Root writes anywhere: a link to a name so long that no temporary file fits beside it.
    const auto target = prefsFile().parent_path() / std::string(250, 'p');
    // The real file is moved under a 250-character name and a link to it is put in its place, so
    // writes through the link fail.
    std::filesystem::rename(prefsFile(), target);
    std::filesystem::create_symlink(target, prefsFile());

    preferences->setLastThemeID(3);  // no check open: logged, and kept for nobody
    {
        // Checks can nest. A failure inside the inner scope is reported to both the inner and the
        // outer check, since both are open when it happens.
        kestrin::PreferenceWriteCheck outer;
        {
            kestrin::PreferenceWriteCheck inner;
            EXPECT_FALSE(inner.failure());
            preferences->setLastTemplateID(4);
            ASSERT_TRUE(inner.failure());
            EXPECT_EQ(inner.failure()->code, kestrin::PropertyList::WriteFailed);
        }
        EXPECT_TRUE(outer.failure());
    }
    // Replaces the link with the real file again, so writes succeed from here on.
    std::filesystem::remove(prefsFile());
    std::filesystem::rename(target, prefsFile());
    // A check opened after the failure does not see it, although the failed writes are still
    // waiting to be written.
    kestrin::PreferenceWriteCheck later;
    // This write succeeds and also writes the template ID 4 that was refused inside the checks, as
    // the following expectation reads from the file.
    preferences->setLastSharegroupID(5);
    EXPECT_FALSE(later.failure()) << later.failure()->localizedDescription();
    // The refused changes were kept and written with the next one.
    EXPECT_EQ(stored()[kestrin::prefs::kLastTemplateID], 4);
}
