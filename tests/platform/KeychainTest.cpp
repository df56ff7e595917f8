/*
 * Tests the Keychain interface on both stores. The file store keeps a private JSON file in a
 * scratch directory; the Secret Service is used only when the wrapper script has set
 * KESTRIN_TEST_PRIVATE_KEYRING, and its tests are skipped otherwise. A parameterised suite runs
 * the same add, find, copy, modify and remove sequence on each store, with a fresh service name
 * per case. Further file-store tests cover permissions, the lock file, files others can read,
 * damaged files set aside, bad entries skipped and non-UTF-8 text refused. Secret Service tests
 * cover lookup by another client and a locked keyring, and the last test covers the one-time
 * choice of default store.
 */
#include "logging/L4Level.h"
#include "logging/L4Logger.h"
#include "platform/FileKeychain.h"
#include "platform/FileNotices.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/Uuid.h"
#include "tests/logging/LoggingTestSupport.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace kestrin;

namespace {

// Secret Service tests touch a real keyring: only the private one of with-private-keyring.sh.
std::unique_ptr<SecretServiceKeychain> privateSecretService(std::string* why) {
    // The environment is checked before connecting, so an ordinary run never reaches the user's
    // own keyring.
    if (!std::getenv("KESTRIN_TEST_PRIVATE_KEYRING")) {
        *why = "not on a private keyring; run through tests/platform/with-private-keyring.sh";
        return nullptr;
    }
    std::string reason;
    auto keychain = SecretServiceKeychain::connect(&reason);
    // The reason from connect is carried into the skip message.
    if (!keychain) *why = "no Secret Service could start on the private bus: " + reason;
    return keychain;
}

std::filesystem::path scratchDirectory() {
    // TMPDIR is used when set, else /tmp; the UUID gives every call a directory of its own.
    auto dir = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
               ("kestrin-keychain-" + makeUuidString());
    std::filesystem::create_directories(dir);
    return dir;
}

// The parameter is "file" or "secret-service". Only the file variant sets dir, so TearDown removes
// nothing for the keyring variant.
class KeychainBackends : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "file") {
            dir = scratchDirectory();
            keychain = std::make_unique<FileKeychain>(dir / "Kestrin" / "credentials");
        } else {
            std::string why;
            keychain = privateSecretService(&why);
            // Skipping in SetUp skips the test body, so a null keychain is never used.
            if (!keychain) GTEST_SKIP() << why;
        }
        // Unique names keep the cases apart inside one keyring.
        service = "KestrinForAperture::OAuth::" + makeUuidString();
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    std::unique_ptr<Keychain> keychain;
    std::string service;
};

TEST_P(KeychainBackends, AddFindReadAndReplace) {
    std::optional<KeychainItem> item;
    // The service name is fresh, so the first lookup must find nothing and leave item empty.
    EXPECT_EQ(keychain->findGenericPassword(service, &item), Keychain::kItemNotFound);
    EXPECT_FALSE(item);

    // Longer than any fixed buffer, and not plain ASCII.
    const std::string secret = "s\xc3\xa9" + std::string(1500, 'k') + "cr=t&";
    ASSERT_EQ(keychain->addGenericPassword(service, "joe", secret), Keychain::kSuccess);
    ASSERT_EQ(keychain->findGenericPassword(service, &item), Keychain::kSuccess);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->serviceName, service);
    EXPECT_EQ(item->accountName, "joe");
    std::string read;
    ASSERT_EQ(keychain->copyPassword(*item, &read), Keychain::kSuccess);
    EXPECT_EQ(read, secret);

    // Adding the same service and account again gives kDuplicateItem and leaves the secret as it
    // was; modifyPassword is the way to replace it.
    EXPECT_EQ(keychain->addGenericPassword(service, "joe", "again"), Keychain::kDuplicateItem);
    ASSERT_EQ(keychain->modifyPassword(*item, "replaced"), Keychain::kSuccess);
    ASSERT_EQ(keychain->copyPassword(*item, &read), Keychain::kSuccess);
    EXPECT_EQ(read, "replaced");

    // A wrong account or a wrong service must give kItemNotFound, never another item's secret.
    EXPECT_EQ(keychain->copyPassword(KeychainItem{service, "nobody"}, &read),
              Keychain::kItemNotFound);
    EXPECT_EQ(keychain->modifyPassword(KeychainItem{service + "x", "joe"}, "x"),
              Keychain::kItemNotFound);

    ASSERT_EQ(keychain->removeGenericPassword(*item), Keychain::kSuccess);
    EXPECT_EQ(keychain->findGenericPassword(service, &item), Keychain::kItemNotFound);
    // A second removal of the same item reports not-found.
    EXPECT_EQ(keychain->removeGenericPassword(KeychainItem{service, "joe"}),
              Keychain::kItemNotFound);
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainBackends, ::testing::Values("file", "secret-service"),
                         [](const auto& info) {
                             // gtest names may hold only letters, digits and underscores, so the
                             // hyphenated parameter is mapped to a name.
                             return info.param == "file" ? "FileStore" : "SecretService";
                         });

TEST(FileKeychain, StoresPrivatelyAndAtomically) {
    auto dir = scratchDirectory();
    FileKeychain keychain(dir / "Kestrin" / "credentials");
    ASSERT_EQ(keychain.addGenericPassword("a", "joe", "one"), Keychain::kSuccess);
    ASSERT_EQ(keychain.addGenericPassword("b", "ann", "two"), Keychain::kSuccess);
    struct stat st {};
    ASSERT_EQ(::stat(keychain.path().c_str(), &st), 0);
    // Only the owner may read or write: 0600 after masking the type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file and its lock: no temporary file left behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "Kestrin"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Sorting makes the check independent of directory order; a leftover temporary file would
    // appear as a third name.
    EXPECT_EQ(names, (std::vector<std::string>{"credentials", "credentials.lock"}));

    // A second store on the same file sees both items.
    FileKeychain other(keychain.path());
    std::optional<KeychainItem> item;
    std::string secret;
    ASSERT_EQ(other.findGenericPassword("b", &item), Keychain::kSuccess);
    ASSERT_EQ(other.copyPassword(*item, &secret), Keychain::kSuccess);
    EXPECT_EQ(secret, "two");
    std::filesystem::remove_all(dir);
}

TEST(FileKeychain, RefusesAFileOthersCanRead) {
    auto dir = scratchDirectory();
    FileKeychain keychain(dir / "credentials");
    ASSERT_EQ(keychain.addGenericPassword("a", "joe", "one"), Keychain::kSuccess);
    // Draining the notices here means the count checked below holds only this test's notice.
    FileNotices::take();

    ::chmod(keychain.path().c_str(), 0644);
    std::optional<KeychainItem> item;
    // Reads are refused too: item stays empty and the secret is left untouched.
    EXPECT_EQ(keychain.findGenericPassword("a", &item), Keychain::kInvalidKeychain);
    EXPECT_FALSE(item);
    std::string secret;
    EXPECT_EQ(keychain.copyPassword(KeychainItem{"a", "joe"}, &secret), Keychain::kInvalidKeychain);
    EXPECT_TRUE(secret.empty());
    // Nor is it rewritten (which would hide the exposure).
    EXPECT_EQ(keychain.addGenericPassword("b", "ann", "two"), Keychain::kInvalidKeychain);
    struct stat st {};
    ::stat(keychain.path().c_str(), &st);
    // The mode is still 0644, so the store neither rewrote the file nor changed its permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The user is told once, with the file and the remedy.
    auto told = FileNotices::take();
    ASSERT_EQ(told.size(), 1u);
    // The notice quotes the chmod command with the exact path and names the login command.
    EXPECT_NE(told[0].find("'chmod 600 " + keychain.path().string() + "'"), std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("kestrin-account login"), std::string::npos) << told[0];
    std::filesystem::remove_all(dir);
}

TEST(FileKeychain, ADamagedFileIsKeptAsideAndANewOneStarted) {
    // The third case is valid JSON but kMaxFileSize spaces plus the 13 surrounding characters, so
    // its size alone exceeds the limit.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{ not json"},
        {"no list of items", R"({"items": {"service": "a"}})"},
        {"larger than", "{\"items\": [" + std::string(FileKeychain::kMaxFileSize, ' ') + "]}"},
    };
    for (const auto& [reason, contents] : cases) {
        SCOPED_TRACE(reason);
        auto dir = scratchDirectory();
        FileKeychain keychain(dir / "credentials");
        // The file is written and then set to 0600, so the permission check passes and only the
        // contents are at fault.
        std::ofstream(keychain.path()) << contents;
        ::chmod(keychain.path().c_str(), 0600);
        FileNotices::take();

        std::optional<KeychainItem> item;
        // A damaged file reads as an empty store, and the next add starts a new file.
        EXPECT_EQ(keychain.findGenericPassword("a", &item), Keychain::kItemNotFound);
        EXPECT_EQ(keychain.addGenericPassword("b", "ann", "two"), Keychain::kSuccess);
        std::string secret;
        EXPECT_EQ(keychain.copyPassword(KeychainItem{"b", "ann"}, &secret), Keychain::kSuccess);
        EXPECT_EQ(secret, "two");

        std::vector<std::filesystem::path> aside;
        // Exactly one file whose name starts with credentials.corrupt- must exist, holding the
        // damaged contents byte for byte.
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("credentials.corrupt-", 0) == 0)
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream in(aside[0]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents);
        auto told = FileNotices::take();
        ASSERT_EQ(told.size(), 1u);
        // The notice must name the original path, the path set aside, the reason text of the case
        // and the login command.
        for (const std::string& part : {keychain.path().string(), aside[0].string(),
                                        std::string(reason), std::string("kestrin-account login")})
            EXPECT_NE(told[0].find(part), std::string::npos) << told[0];
        std::filesystem::remove_all(dir);
    }
}

// One bad entry costs that entry only; nothing a caller passes makes the store throw.
TEST(FileKeychain, SkipsBadEntriesAndNeverThrows) {
    auto dir = scratchDirectory();
    FileKeychain keychain(dir / "credentials");
    // Seven entries, of which only "a" and "b" are complete and well typed; the others have a
    // numeric service, a missing password or a null account, or are an array or a string.
    std::ofstream(keychain.path()) << R"({"items": [
        {"service": "a", "account": "joe", "password": "one"},
        {"service": 7, "account": "x", "password": "p"},
        {"service": "c", "account": "bob"},
        {"service": "d", "account": null, "password": "p"},
        ["e", "f", "g"],
        "text",
        {"service": "b", "account": "ann", "password": "two"}
    ]})";
    ::chmod(keychain.path().c_str(), 0600);

    std::optional<KeychainItem> item;
    std::string secret;
    EXPECT_NO_THROW({
        EXPECT_EQ(keychain.findGenericPassword("b", &item), Keychain::kSuccess);
        EXPECT_EQ(keychain.copyPassword(*item, &secret), Keychain::kSuccess);
        EXPECT_EQ(keychain.findGenericPassword("c", &item), Keychain::kItemNotFound);
    });
    EXPECT_EQ(secret, "two");

    // Text that is not UTF-8 is refused, and the file stays as it was.
    std::ifstream before(keychain.path());
    const std::string original(std::istreambuf_iterator<char>(before), {});
    EXPECT_NO_THROW({
        EXPECT_EQ(keychain.addGenericPassword("x", "joe", "\xff\xfe"), Keychain::kParam);
        EXPECT_EQ(keychain.addGenericPassword("x\xc3", "joe", "s"), Keychain::kParam);
        EXPECT_EQ(keychain.modifyPassword(KeychainItem{"a", "joe"}, "\xc0"), Keychain::kParam);
    });
    std::ifstream after(keychain.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), original);

    // A write keeps the skipped entries as they were, for whoever repairs them.
    ASSERT_EQ(keychain.addGenericPassword("z", "zoe", "three"), Keychain::kSuccess);
    std::ifstream in(keychain.path());
    Value stored = Value::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    // Eight is the seven entries read plus "z", so no skipped entry was dropped by the rewrite.
    ASSERT_EQ(stored["items"].size(), 8u);
    EXPECT_EQ(stored["items"][6], Value(std::vector<std::string>{"e", "f", "g"}));
    // The untouched valid entry still reads back after the rewrite.
    EXPECT_EQ(keychain.copyPassword(KeychainItem{"a", "joe"}, &secret), Keychain::kSuccess);
    EXPECT_EQ(secret, "one");
    std::filesystem::remove_all(dir);
}

TEST(SecretServiceKeychain, ItemsCarryServiceAndAccountAttributes) {
    std::string why;
    auto keychain = privateSecretService(&why);
    if (!keychain) GTEST_SKIP() << why;
    const std::string service = "KestrinForAperture::OAuth::" + makeUuidString();
    ASSERT_EQ(keychain->addGenericPassword(service, "joe", "secret"), Keychain::kSuccess);

    // Another program finds it by the two attributes alone.
    SecretSchema schema = {SecretServiceKeychain::kSchemaName,
                           SECRET_SCHEMA_NONE,
                           {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};
    GError* error = nullptr;
    // No cancellable; the attribute name and value pairs end with nullptr.
    gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "service", service.c_str(),
                                               "account", "joe", nullptr);
    ASSERT_TRUE(found) << (error ? error->message : "not found");
    EXPECT_STREQ(found, "secret");
    // libsecret's secret_password_free clears the password memory before freeing it.
    secret_password_free(found);
}

// The keyring stays locked afterwards: CTest runs this case in a process of its own.
TEST(SecretServiceKeychain, LockedKeyringGivesNothingAndNeverPrompts) {
    std::string why;
    auto keychain = privateSecretService(&why);
    if (!keychain) GTEST_SKIP() << why;
    const std::string service = "KestrinForAperture::OAuth::" + makeUuidString();
    ASSERT_EQ(keychain->addGenericPassword(service, "joe", "secret"), Keychain::kSuccess);
    ASSERT_TRUE(keychain->lockDefaultCollection());

    std::optional<KeychainItem> item;
    // Finding still works while the keyring is locked, but reading, changing and adding must
    // return kInteractionNotAllowed instead of prompting for an unlock.
    ASSERT_EQ(keychain->findGenericPassword(service, &item), Keychain::kSuccess);
    std::string secret;
    EXPECT_EQ(keychain->copyPassword(*item, &secret), Keychain::kInteractionNotAllowed);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(keychain->modifyPassword(*item, "other"), Keychain::kInteractionNotAllowed);
    EXPECT_EQ(keychain->addGenericPassword(service + "2", "joe", "x"),
              Keychain::kInteractionNotAllowed);
}

}  // namespace

namespace {

// Which store the process uses is decided once and said once, at info level. Under
// with-private-keyring.sh the Secret Service answers; with KESTRIN_TEST_NO_BUS=1 (and a session
// bus address that leads nowhere) none does.
TEST(KeychainChoice, SecretServiceWhenOneAnswersElseTheFileStore) {
    // The two variables decide which store is expected; without either, the test skips, since the
    // answer would depend on the user's session.
    const bool privateKeyring = std::getenv("KESTRIN_TEST_PRIVATE_KEYRING") != nullptr;
    const bool noBus = std::getenv("KESTRIN_TEST_NO_BUS") != nullptr;
    if (!privateKeyring && !noBus)
        GTEST_SKIP() << "the answer depends on the user's own session bus";

    auto recorder = std::make_shared<logging::test::RecordingAppender>();
    logging::L4Logger* root = logging::L4Logger::rootLogger();
    root->setLevel(logging::L4Level::info());
    root->addAppender(recorder);
    // Two calls check that the choice is made once: the same instance comes back, and a single
    // line is logged.
    Keychain& first = Keychain::defaultKeychain();
    Keychain& second = Keychain::defaultKeychain();
    root->removeAppender(recorder);

    EXPECT_EQ(&first, &second);
    std::vector<std::string> lines;
    for (const auto& r : recorder->records())
        if (r.message.rfind("Keychain:", 0) == 0) lines.push_back(r.level + " " + r.message);
    ASSERT_EQ(lines.size(), 1u);
    if (privateKeyring) {
        EXPECT_EQ(first.name(), "Secret Service");
        EXPECT_EQ(lines[0], "INFO Keychain: Secret Service");
    } else {
        EXPECT_EQ(first.name(), "file store " + FileKeychain::defaultPath().string());
        // Only the start is compared, since the reason in parentheses varies.
        EXPECT_EQ(lines[0].rfind("INFO Keychain: no Secret Service answers (", 0), 0u) << lines[0];
        // And it works: a round trip through the private file.
        const std::string service = "KestrinForAperture::OAuth::" + makeUuidString();
        ASSERT_EQ(first.addGenericPassword(service, "joe", "s"), Keychain::kSuccess);
        std::optional<KeychainItem> item;
        EXPECT_EQ(first.findGenericPassword(service, &item), Keychain::kSuccess);
    }
}

}  // namespace
