// kestrin-account, run as a program against kestrin-standin (which approves each request token
// as it issues it): login, the account list, the remembered gallery, failures and bad input.
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugSession.h"
#include "oauth/OAToken.h"
#include "oauth/OAToken_KeychainExtensions.h"
#include "platform/BundleIdentifier.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"
#include "support/ServiceStandin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

// code stays -1 when the process did not exit normally. out and err hold the tool's whole stdout
// and stderr.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// The temporary root, keychain, browser script and standin_ server are shared by the whole suite.
// Each test gets a new, empty config directory, so preferences start blank while keychain entries
// can remain.
class AccountTool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp rewrites the XXXXXX in place, hence the mutable string passed by data().
        std::string pattern = (fs::temp_directory_path() / "kestrin-account-XXXXXX").string();
        // root_ and standin_ are raw statics, created here and deleted in TearDownTestSuite.
        root_ = new fs::path(::mkdtemp(pattern.data()));
        // One keychain for the whole suite: the test reads it through the same default keychain.
        ::setenv("XDG_DATA_HOME", (*root_ / "data-home").c_str(), 1);
        // Through with-private-keyring.sh the logins go to that keyring; otherwise to the file
        // store, never to the user's own keyring.
        if (std::getenv("KESTRIN_TEST_PRIVATE_KEYRING"))
            ::unsetenv("KESTRIN_KEYCHAIN");
        else
            ::setenv("KESTRIN_KEYCHAIN", "file", 1);
        const fs::path browser = *root_ / "browser";
        // The script appends its first argument to "opened", one line per call. fs::path is
        // written with operator<<, which double-quotes it for the shell.
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << (*root_ / "opened")
                               << "\n";
        ::chmod(browser.c_str(), 0755);
        ::setenv("BROWSER", browser.c_str(), 1);
        // One server for the suite; SetUp clears its faults before each test.
        standin_ = new test::ServiceStandin(*root_);
    }
    static void TearDownTestSuite() {
        // The server is deleted before root_ is removed, since it was started in that directory.
        delete standin_;
        fs::remove_all(*root_);
        delete root_;
    }
    void SetUp() override {
        // A fault left by an earlier test, such as a "times" fault not yet used up, would
        // otherwise affect this one.
        standin_->clearFaults();
        // The counter gives each test its own config directory (config-1, config-2, and so on), so
        // preferences never carry over.
        static int count = 0;
        ::setenv("XDG_CONFIG_HOME", (*root_ / ("config-" + std::to_string(++count))).c_str(), 1);
        // Removed so that "opened" shows only this test's browser launches.
        fs::remove(*root_ / "opened");
        // Drops cached preferences so the new XDG_CONFIG_HOME is read.
        VXKestrinPreferences::cleanup();
    }
    void TearDown() override { VXKestrinPreferences::cleanup(); }

    // Runs kestrin-account with standard input from /dev/null (so it never waits for Enter).
    static Outcome run(const std::vector<std::string>& arguments) {
        // The binary path comes from a macro, wrapped in single quotes.
        std::string command = "'" KESTRIN_ACCOUNT_BINARY "'";
        for (const auto& argument : arguments) {
            std::string quoted;
            // Each argument is single-quoted, and an embedded quote becomes '\''. For example,
            // it's becomes 'it'\''s'.
            for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += " '" + quoted + "'";
        }
        const fs::path out = *root_ / "out", err = *root_ / "err";
        // stdout and stderr go to files that each run overwrites.
        command += " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
        // std::system returns a wait status; WIFEXITED and WEXITSTATUS extract the exit code, and
        // -1 stands for death by signal.
        int status = std::system(command.c_str());
        // Whatever the program wrote, the test reads the preferences afresh.
        VXKestrinPreferences::cleanup();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }
    static std::string read(const fs::path& file) {
        // A missing file reads as an empty string.
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string shown(const Outcome& o) {
        return "exit " + std::to_string(o.code) + "\nstdout: " + o.out + "\nstderr: " + o.err;
    }
    static std::shared_ptr<VXKestrinPreferences> preferences() {
        return VXKestrinPreferences::sharedDefaults();
    }
    static uint64_t galleryId(const std::string& title) {
        // Connects in the test process with the preferences and keychain the tool left. Returns 0
        // when that fails or no title matches exactly; the first match wins.
        auto session = VXSmugmugSession::create();
        std::optional<KError> error;
        if (!session->connect(&error)) return 0;
        auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
        for (const auto& album : albums.value_or(AlbumList()))
            if (album->title() == title) return album->albumId();
        return 0;
    }

    // Root writes anywhere, so the preferences are made unwritable another way: the file becomes
    // a link to a name so long that no temporary file fits beside it; reading still works.
    static void makePreferencesUnwritable() {
        const fs::path config = ::getenv("XDG_CONFIG_HOME");
        // The preferences file is the bundle identifier plus ".plist" inside XDG_CONFIG_HOME.
        const fs::path file = config / (std::string(kBundleIdentifier) + ".plist");
        // A 250-character name; the test later expects ENAMETOOLONG when the tool tries to save
        // beside it.
        const fs::path target = config / std::string(250, 'p');
        fs::create_directories(config);
        // Existing preferences are moved to the target, so they stay readable through the link.
        if (fs::exists(file)) fs::rename(file, target);
        // Reads follow the link, but a save that writes a temporary file beside the target fails.
        fs::create_symlink(target, file);
    }
    static fs::path credentialsFile() { return *root_ / "data-home" / "Kestrin" / "credentials"; }

    static fs::path* root_;
    static test::ServiceStandin* standin_;
};

fs::path* AccountTool::root_ = nullptr;
test::ServiceStandin* AccountTool::standin_ = nullptr;

}  // namespace

TEST_F(AccountTool, LoginStoresWhatThePlugInFindsAndRecordsTheAccount) {
    // --no-browser only prints the address, so "opened" must not appear.
    Outcome o = run({"login", "--no-browser"});
    ASSERT_EQ(o.code, 0) << shown(o);
    // The address prefix up to the token parameter; the token itself differs on every login.
    const std::string page =
        "http://" + standin_->httpHost() + "/services/oauth/authorize.mg?oauth_token=";
    EXPECT_NE(o.out.find(page), std::string::npos) << shown(o);
    EXPECT_NE(o.out.find("&Access=Full&Permissions=Modify"), std::string::npos) << shown(o);
    EXPECT_NE(o.out.find("Logged in as Kestrin Tester."), std::string::npos) << shown(o);
    EXPECT_FALSE(fs::exists(*root_ / "opened"));

    // The user name and token key in the preferences, the account in the list with that key,
    // the secret in the keychain: a new session of the plug-in logs in by itself.
    auto key = preferences()->connectionKey();
    // connectionKey is optional; every later check depends on it.
    ASSERT_TRUE(key);
    EXPECT_EQ(preferences()->currentAccountName(), "Kestrin Tester");
    EXPECT_EQ(preferences()->accountNames(), std::vector<std::string>{"Kestrin Tester"});
    auto record = preferences()->accountDetailsForAccount("Kestrin Tester");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->connectionKey(), key);
    // A new record remembers no gallery, shown as 0.
    EXPECT_EQ(record->lastGalleryID(), 0u);
    // The secret is looked up under the account name and the stored key.
    EXPECT_TRUE(OAToken::initWithKeychainUsingAppName(kKeychainAppName, "Kestrin Tester", *key));
    auto session = VXSmugmugSession::create();
    std::optional<KError> error;
    // A session created in the test process logs in, which proves the plug-in's own lookup finds
    // everything the tool stored.
    EXPECT_TRUE(session->connect(&error)) << (error ? error->description() : "");

    // Without --no-browser the printed address also goes to the browser; the new token replaces
    // the old one.
    o = run({"login"});
    ASSERT_EQ(o.code, 0) << shown(o);
    std::string opened = read(*root_ / "opened");
    // rfind with position 0 is a starts-with test.
    ASSERT_EQ(opened.rfind(page, 0), 0u) << opened;
    // printf ended the line with a newline; the address without it must also appear on stdout.
    EXPECT_NE(o.out.find(opened.substr(0, opened.size() - 1)), std::string::npos) << shown(o);
    // The second login replaced the key.
    EXPECT_NE(preferences()->connectionKey(), key);
    EXPECT_TRUE(VXSmugmugSession::create()->connect(&error));
}

// Each failing step of the login exits with 1, explains itself on stderr, and stores no account.
TEST_F(AccountTool, LoginFailuresSayWhyAndStoreNothing) {
    struct Case {
        const char* what;
        Value fault;
        const char* message;
    } cases[] = {
        {"request token refused",
         {{"match", "oauth.getRequestToken"}, {"status", 401}, {"body", "oauth_problem=x"}},
         "Failed to get request token from SmugMug."},
        {"access token refused",
         {{"match", "oauth.getAccessToken"}, {"status", 401}, {"body", "oauth_problem=x"}},
         "Failed to get access token from SmugMug."},
        {"access check refused",
         {{"match", SM_CHECK_AUTH}, {"stat", {{"code", 98}, {"message", "Maintenance"}}}},
         "SmugMug request to check access token failed. (Maintenance)"},
    };
    // Faults are cleared before each case, so only that case's fault is active.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standin_->clearFaults();
        standin_->fault(c.fault);
        Outcome o = run({"login", "--no-browser"});
        // Exit 1 is a failure; usage errors use 2 instead.
        EXPECT_EQ(o.code, 1) << shown(o);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << shown(o);
        EXPECT_FALSE(preferences()->currentAccountName());
        // Neither a current account nor any record was stored.
        EXPECT_FALSE(preferences()->allAccountDetails());
    }
}

TEST_F(AccountTool, ListUseAndRemove) {
    // With no accounts, stdout stays empty, the note goes to stderr, and the exit code is still 0.
    Outcome o = run({"list"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("No accounts"), std::string::npos) << shown(o);

    ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
    // A second record written directly, with key and gallery but no keychain token.
    VXKestrinAccountPreferences other;
    other.setConnectionKey("other-key");
    other.setLastGalleryID(42);
    preferences()->setAccountDetails(other, "Other Person");

    o = run({"list"});
    EXPECT_EQ(o.code, 0);
    // "* " marks the current account and two spaces mark the others, in stored order.
    EXPECT_EQ(o.out, "* Kestrin Tester\n  Other Person\n");

    // use copies the account's key and gallery into the top-level connectionKey and lastGalleryID.
    o = run({"use", "Other Person"});
    EXPECT_EQ(o.code, 0) << shown(o);
    EXPECT_EQ(preferences()->currentAccountName(), "Other Person");
    EXPECT_EQ(preferences()->connectionKey(), "other-key");
    EXPECT_EQ(preferences()->lastGalleryID(), 42u);
    EXPECT_EQ(run({"list"}).out, "  Kestrin Tester\n* Other Person\n");

    // An unknown name exits with 1 and leaves the current account unchanged.
    o = run({"use", "Nobody"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("no account named 'Nobody'"), std::string::npos) << shown(o);
    EXPECT_EQ(preferences()->currentAccountName(), "Other Person");

    // Removing the current account leaves none current, so its login is not used by accident.
    o = run({"remove", "Other Person"});
    EXPECT_EQ(o.code, 0) << shown(o);
    // After removal the current name holds the empty string rather than nothing.
    EXPECT_EQ(preferences()->currentAccountName(), "");
    EXPECT_EQ(run({"list"}).out, "  Kestrin Tester\n");
    // Removing an account that no longer exists exits with 1.
    EXPECT_EQ(run({"remove", "Other Person"}).code, 1);

    ASSERT_EQ(run({"use", "Kestrin Tester"}).code, 0);
    ASSERT_EQ(run({"remove", "Kestrin Tester"}).code, 0);
    EXPECT_EQ(preferences()->currentAccountName(), "");
    EXPECT_TRUE(preferences()->accountNames().empty());
}

TEST_F(AccountTool, RemoveDeletesTheLoginFromTheKeychain) {
    ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
    // A second token under the same app name but another account, to show removal is per account.
    ASSERT_EQ(OAToken("other-key", "other-secret")
                  .storeInDefaultKeychainWithAppName(kKeychainAppName, "Other Person"),
              0);
    VXKestrinAccountPreferences other;
    other.setConnectionKey("other-key");
    preferences()->setAccountDetails(other, "Other Person");
    ASSERT_TRUE(OAToken::initWithKeychainUsingAppName(kKeychainAppName, "Kestrin Tester"));

    Outcome o = run({"remove", "Kestrin Tester"});
    EXPECT_EQ(o.code, 0) << shown(o);
    EXPECT_FALSE(OAToken::initWithKeychainUsingAppName(kKeychainAppName, "Kestrin Tester"));
    // With no current account left, a new session has nothing to connect with.
    EXPECT_FALSE(VXSmugmugSession::create()->canConnect());
    // Another account's login stays.
    auto kept = OAToken::initWithKeychainUsingAppName(kKeychainAppName, "Other Person");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->secret(), "other-secret");

    // This part runs only on the file store; under the private keyring the plain remove is checked
    // instead.
    if (!std::getenv("KESTRIN_TEST_PRIVATE_KEYRING")) {
        // A store that cannot be used: the account is forgotten all the same, and the user is told
        // that its login is still there and where.
        const fs::path store = *root_ / "data-home" / "Kestrin" / "credentials";
        // A credentials file readable by others is refused. The mode is set back to 0600 right
        // after the run so the cleanup below can use it.
        ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
        o = run({"remove", "Other Person"});
        ::chmod(store.c_str(), 0600);
        // Exit 1 because the token is still stored, even though the account itself was forgotten.
        EXPECT_EQ(o.code, 1) << shown(o);
        EXPECT_NE(o.err.find("its login could not be deleted from the keychain"), std::string::npos)
            << shown(o);
        // The message names the keychain entry that remains.
        EXPECT_NE(o.err.find("KestrinForAperture::OAuth::Other Person"), std::string::npos)
            << shown(o);
        // The account is gone from the preferences regardless.
        EXPECT_TRUE(preferences()->accountNames().empty());
    } else {
        EXPECT_EQ(run({"remove", "Other Person"}).code, 0);
    }
    // Deletes the entry directly, so the shared keychain does not carry it into later tests.
    EXPECT_EQ(removeTokenFromKeychain(kKeychainAppName, "Other Person"), 0);
    EXPECT_FALSE(OAToken::initWithKeychainUsingAppName(kKeychainAppName, "Other Person"));
}

TEST_F(AccountTool, GalleryByIdAndByPath) {
    // Without a login there is no current account, so the command exits with 1.
    Outcome o = run({"gallery"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("no current account"), std::string::npos) << shown(o);

    ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
    o = run({"gallery"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "No gallery remembered for Kestrin Tester.\n");

    // Ids come from the service through galleryId; 0 would mean the title was not found.
    const uint64_t paris = galleryId("Paris 2024"), lake = galleryId("Summer at the Lake"),
                   unfiled = galleryId("Unfiled");
    ASSERT_TRUE(paris && lake && unfiled);

    struct Case {
        std::string argument;
        uint64_t id;
        std::string path;
    } cases[] = {
        {"Travel > Europe > Paris 2024", paris, "Travel > Europe > Paris 2024"},
        {"  Family>Summer at the Lake ", lake, "Family > Summer at the Lake"},
        {"Unfiled", unfiled, "Unfiled"},
        {std::to_string(paris), paris, "Travel > Europe > Paris 2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        o = run({"gallery", c.argument});
        EXPECT_EQ(o.code, 0) << shown(o);
        EXPECT_NE(o.out.find(c.path), std::string::npos) << shown(o);
        EXPECT_EQ(preferences()->lastGalleryID(), c.id);
        // Stored in the current account's record, not at the top level.
        EXPECT_EQ(preferences()->accountDetailsForAccount("Kestrin Tester")->lastGalleryID(), c.id);
        // The top-level key stays 0, which shows the id went into the account record.
        EXPECT_EQ(preferences()->integerForKey(prefs::kLastGalleryID), 0);
        o = run({"gallery"});
        // Without an argument, the command prints "id<TAB>path" for the remembered gallery.
        EXPECT_EQ(o.out, std::to_string(c.id) + "\t" + c.path + "\n") << shown(o);
    }

    // Unknown galleries: an error that lists what there is; the remembered one stays.
    for (const std::string missing :
         {"Travel > Paris 2024", "Travel > Asia > Paris 2024", "987654"}) {
        // The last successful case above set paris by id, which is why paris must still be
        // remembered.
        SCOPED_TRACE(missing);
        o = run({"gallery", missing});
        EXPECT_EQ(o.code, 1) << shown(o);
        // The error lists galleries that exist, including one not among the cases above.
        EXPECT_NE(o.err.find("Travel > Asia > Tokyo Nights"), std::string::npos) << shown(o);
        EXPECT_EQ(preferences()->lastGalleryID(), paris);
    }
}

TEST_F(AccountTool, NothingSavedIsAFailureWithTheReason) {
    // Loading still works through the link, but saving fails with ENAMETOOLONG.
    makePreferencesUnwritable();
    Outcome o = run({"login", "--no-browser"});
    EXPECT_EQ(o.code, 1) << shown(o);
    // No success line is printed when nothing was saved.
    EXPECT_EQ(o.out.find("Logged in as"), std::string::npos) << shown(o);
    EXPECT_NE(o.err.find("the login of Kestrin Tester was not saved: "), std::string::npos)
        << shown(o);
    // The reason is the system's text for ENAMETOOLONG.
    EXPECT_NE(o.err.find(std::strerror(ENAMETOOLONG)), std::string::npos) << shown(o);
    EXPECT_FALSE(preferences()->currentAccountName());

    // The whole config directory, link and long target included, is removed to start over.
    const fs::path config = ::getenv("XDG_CONFIG_HOME");
    fs::remove_all(config);
    ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
    VXKestrinAccountPreferences other;
    other.setConnectionKey("other-key");
    preferences()->setAccountDetails(other, "Other Person");
    // Made unwritable only after two accounts are saved, so each command below reads real state
    // but cannot change it.
    makePreferencesUnwritable();
    // Each command paired with the start of the message it must print when its save fails.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"use", "Other Person"}, "Other Person was not made the current account: "},
        {{"remove", "Kestrin Tester"}, "Kestrin Tester was not removed: "},
        {{"gallery", "Unfiled"}, "the gallery of Kestrin Tester was not remembered: "},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments[0]);
        o = run(arguments);
        EXPECT_EQ(o.code, 1) << shown(o);
        EXPECT_EQ(o.out, "") << shown(o);
        EXPECT_NE(o.err.find(message), std::string::npos) << shown(o);
        // After every failed command, the saved state is unchanged: the current account, both
        // records, and no gallery.
        EXPECT_EQ(preferences()->currentAccountName(), "Kestrin Tester");
        EXPECT_EQ(preferences()->accountNames().size(), 2u);
        EXPECT_EQ(preferences()->lastGalleryID(), 0u);
    }
}

TEST_F(AccountTool, AnAccountNameThePreferencesCannotHoldStoresNothing) {
    // No "times" is given here; the fault stays until SetUp clears it for the next test.
    standin_->fault({{"match", SM_CHECK_AUTH},
                     {"status", 200},
                     {"contentType", "application/json"},
                     {"body", Value{{"stat", "ok"},
                                    {"method", SM_CHECK_AUTH},
                                    {"Auth",
                                     {{"User",
                                       {{"id", 1},
                                        {"Name", "Evil\x1b[31mName"},
                                        {"NickName", "kestrintester"},
                                        {"AccountType", "Pro"},
                                        {"AccountStatus", "Active"},
                                        {"FileSizeLimit", 52428800}}}}}}
                                  .dump()}});
    Outcome o = run({"login", "--no-browser"});
    EXPECT_EQ(o.code, 1) << shown(o);
    // In this C++ literal "\\x1b" is the four visible characters backslash, x, 1, b, not the
    // escape byte itself.
    EXPECT_NE(o.err.find("SmugMug named the account \"Evil\\x1b[31mName\""), std::string::npos)
        << shown(o);
    // No raw ESC byte reaches stderr.
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << shown(o);
    EXPECT_EQ(o.out.find("Logged in as"), std::string::npos) << shown(o);
    EXPECT_FALSE(preferences()->currentAccountName());
    // Nothing was stored under the raw name either.
    EXPECT_FALSE(OAToken::initWithKeychainUsingAppName(kKeychainAppName, "Evil\x1b[31mName"));
}

// What stands between the user and a login is named, with the file and the remedy.
TEST_F(AccountTool, RefusedOrDamagedCredentialsAreNamedWithTheRemedy) {
    // Each of three obstacles stops the gallery command with exit 1: a loose file mode, a damaged
    // file, and a token the service refuses.
    ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
    const std::string file = credentialsFile().string();

    ::chmod(file.c_str(), 0640);
    // The run happens under mode 0640; the file is set back to 0600 right after, before the
    // checks.
    Outcome o = run({"gallery", "Unfiled"});
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_NE(o.err.find("cannot log in as Kestrin Tester: "), std::string::npos) << shown(o);
    // The remedy quotes the chmod command with the file's full path.
    EXPECT_NE(o.err.find("'chmod 600 " + file + "'"), std::string::npos) << shown(o);

    // A truncated JSON document, so the store reads as damaged.
    std::ofstream(file, std::ios::trunc) << "{\"items\": [";
    o = run({"gallery", "Unfiled"});
    EXPECT_EQ(o.code, 1) << shown(o);
    // The damaged file is kept under its name with ".corrupt-" and a suffix, matched here only up
    // to the dash.
    EXPECT_NE(o.err.find(file + " was damaged (not JSON). It is kept as " + file + ".corrupt-"),
              std::string::npos)
        << shown(o);
    EXPECT_NE(o.err.find("log in again with 'kestrin-account login'"), std::string::npos)
        << shown(o);
    // A new login writes a fresh store, and the gallery command works again.
    EXPECT_EQ(run({"login", "--no-browser"}).code, 0);
    EXPECT_EQ(run({"gallery", "Unfiled"}).code, 0);
    // The kept ".corrupt-" copies are deleted so the shared data-home does not carry them into
    // later tests.
    for (const auto& entry : fs::directory_iterator(credentialsFile().parent_path()))
        if (entry.path().string().find(".corrupt-") != std::string::npos) fs::remove(entry.path());

    // A token the service refuses: the message still names the account.
    standin_->revokeToken(*preferences()->connectionKey());
    // After revokeToken, the service rejects the stored key, and the message still names the
    // account.
    o = run({"gallery", "Unfiled"});
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_NE(o.err.find("cannot log in as Kestrin Tester: "), std::string::npos) << shown(o);
}

// Each malformed call exits with 2, points to --help on stderr, and prints nothing on stdout.
TEST_F(AccountTool, BadInputIsAUsageError) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"logout"},
        {"login", "--browser"},
        {"list", "extra"},
        {"use"},
        {"use", ""},
        {"remove", "a", "b"},
        {"gallery", "a", "b"},
        {"gallery", "Travel > > Paris"},
        {"gallery", "a > b > c > d"},
        {"gallery", "0"},
    };
    for (const auto& arguments : cases) {
        std::string text;
        // Brackets make empty arguments visible in the trace; for example {"use", ""} shows as
        // "[use][]".
        for (const auto& a : arguments) text += "[" + a + "]";
        SCOPED_TRACE(text);
        Outcome o = run(arguments);
        EXPECT_EQ(o.code, 2) << shown(o);
        EXPECT_NE(o.err.find("--help"), std::string::npos) << shown(o);
        EXPECT_EQ(o.out, "");
    }
    Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    // A starts-with test: the usage text must begin stdout.
    EXPECT_EQ(help.out.rfind("Usage: kestrin-account", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("gallery \"Category > Subcategory > Title\""), std::string::npos);
}

// Every gallery, one "ID<TAB>place" line each, in the order of the gallery menu; names from the
// service never drive the terminal, here or where a gallery is not found.
TEST_F(AccountTool, GalleriesListsTheMenuInItsOrderAndEscapesNames) {
    // Before login the command exits with 1, like gallery without an account.
    Outcome o = run({"galleries"});
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_NE(o.err.find("no current account"), std::string::npos) << shown(o);

    ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
    const uint64_t paris = galleryId("Paris 2024"), lake = galleryId("Summer at the Lake"),
                   tokyo = galleryId("Tokyo Nights"), unfiled = galleryId("Unfiled");
    const auto line = [](uint64_t id, const std::string& place) {
        return std::to_string(id) + "\t" + place + "\n";
    };
    o = run({"galleries"});
    EXPECT_EQ(o.code, 0) << shown(o);
    // Default order: Family, then Travel > Asia, then Travel > Europe, with Unfiled last.
    EXPECT_EQ(o.out, line(lake, "Family > Summer at the Lake") +
                         line(tokyo, "Travel > Asia > Tokyo Nights") +
                         line(paris, "Travel > Europe > Paris 2024") + line(unfiled, "Unfiled"));
    // With the list setting on, the same galleries come in a different order, with Paris first.
    ASSERT_EQ(run({"set", "KestrinShowGalleriesAsList", "true"}).code, 0);
    o = run({"galleries"});
    EXPECT_EQ(o.out, line(paris, "Travel > Europe > Paris 2024") +
                         line(lake, "Family > Summer at the Lake") +
                         line(tokyo, "Travel > Asia > Tokyo Nights") + line(unfiled, "Unfiled"));
    // An extra argument is a usage error.
    EXPECT_EQ(run({"galleries", "extra"}).code, 2);

    // The service answers with a gallery named to retitle the terminal and clear the screen.
    const std::string hostile = "Evil\x1b]0;retitled\x07\x1b[2J";
    // "times" is 2: one albums request for each of the two runs in the loop below.
    standin_->fault({{"match", "smugmug.albums.get"},
                     {"times", 2},
                     {"status", 200},
                     {"contentType", "application/json"},
                     {"body", Value{{"stat", "ok"},
                                    {"method", "smugmug.albums.get"},
                                    {"Albums", {{{"id", 9001}, {"Key", "k"}, {"Title", hostile}}}}}
                                  .dump()}});
    // The hostile bytes spelled out as visible \x escapes, the form the output must use.
    const std::string escaped = "Evil\\x1b]0;retitled\\x07\\x1b[2J";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"galleries"}, {"gallery", "No Such Gallery"}}) {
        SCOPED_TRACE(arguments[0]);
        o = run(arguments);
        // The escaped name follows a tab, whether it appears in the galleries list or in the
        // not-found error.
        EXPECT_NE((o.out + o.err).find("\t" + escaped + "\n"), std::string::npos) << shown(o);
        // Neither ESC nor BEL reaches stdout or stderr.
        EXPECT_EQ((o.out + o.err).find('\x1b'), std::string::npos) << shown(o);
        EXPECT_EQ((o.out + o.err).find('\x07'), std::string::npos) << shown(o);
    }
}
