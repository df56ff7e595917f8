/*
 * Tests saving, loading and removing an OAuth token's secret in a Keychain. The fixture runs each
 * case against two backends: a file store in a fresh temporary directory, and the Secret Service.
 * The Secret Service run is skipped unless the private-keyring environment variable is set and a
 * connection succeeds. Items are named "<app>::OAuth::<user>" with the user as account, and the
 * key is supplied by the caller when loading. SystemLog output is collected so tests can require
 * silence on success and exactly one line on each failure. Two standalone tests cover an
 * unreadable file store and a locked keyring.
 */
#include "oauth/OAToken.h"
#include "oauth/OAToken_KeychainExtensions.h"
#include "platform/FileKeychain.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace kestrin;

namespace {

class OATokenKeychain : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // Only the file backend sets dir. TearDown removes it only when it is non-empty, so the
        // Secret Service run deletes nothing.
        if (GetParam() == "file") {
            dir = std::filesystem::temp_directory_path() / ("kestrin-token-" + makeUuidString());
            keychain = std::make_unique<FileKeychain>(dir / "credentials");
        } else {
            if (!std::getenv("KESTRIN_TEST_PRIVATE_KEYRING"))
                GTEST_SKIP() << "not on a private keyring; run through "
                                "tests/platform/with-private-keyring.sh";
            std::string reason;
            keychain = SecretServiceKeychain::connect(&reason);
            if (!keychain) GTEST_SKIP() << "no Secret Service on the private bus: " << reason;
        }
        // A fresh user per test keeps items left on a shared keyring by earlier runs from
        // matching.
        user = "joe-" + makeUuidString();
        // The sink captures this, so it is cleared in TearDown before the fixture goes away.
        SystemLog::setSink([this](const std::string& line) { systemLog.push_back(line); });
    }
    void TearDown() override {
        SystemLog::setSink(nullptr);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    std::unique_ptr<Keychain> keychain;
    std::string user;
    std::vector<std::string> systemLog;
};

TEST_P(OATokenKeychain, StoresTheSecretAndLoadsItWithTheGivenKey) {
    // Nothing stored yet: none, and nothing logged.
    EXPECT_FALSE(
        OAToken::initWithKeychainUsingAppName("KestrinForAperture", user, "key1", keychain.get()));
    EXPECT_TRUE(systemLog.empty());

    OAToken token("key1", "secret-one");
    ASSERT_EQ(token.storeInKeychain(keychain.get(), "KestrinForAperture", user), 0);
    std::optional<KeychainItem> item;
    // The item is found under the "<app>::OAuth::<user>" name, and its account name is the user.
    ASSERT_EQ(keychain->findGenericPassword("KestrinForAperture::OAuth::" + user, &item), 0);
    EXPECT_EQ(item->accountName, user);

    // The key comes from the caller even though the item's account is the user name.
    auto loaded = OAToken::initWithKeychainUsingAppName("KestrinForAperture", user, "other-key",
                                                        keychain.get());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->key(), "other-key");
    EXPECT_EQ(loaded->secret(), "secret-one");
    // Without a key, the account name is the key.
    EXPECT_EQ(
        OAToken::initWithKeychainUsingAppName("KestrinForAperture", user, keychain.get())->key(),
        user);

    // Storing again replaces the secret of the one item.
    ASSERT_EQ(
        OAToken("key2", "secret-two").storeInKeychain(keychain.get(), "KestrinForAperture", user),
        0);
    EXPECT_EQ(OAToken::initWithKeychainUsingAppName("KestrinForAperture", user, "k", keychain.get())
                  ->secret(),
              "secret-two");
    // The second store left the single existing item in place and changed it, so adding under that
    // name still reports a duplicate.
    EXPECT_EQ(keychain->addGenericPassword("KestrinForAperture::OAuth::" + user, user, "x"),
              Keychain::kDuplicateItem);
    EXPECT_TRUE(systemLog.empty());
}

TEST_P(OATokenKeychain, RemovingDeletesTheSecretOfThatAccountOnly) {
    const std::string other = user + "-other";
    ASSERT_EQ(OAToken("k", "mine").storeInKeychain(keychain.get(), "KestrinForAperture", user), 0);
    ASSERT_EQ(OAToken("k", "theirs").storeInKeychain(keychain.get(), "KestrinForAperture", other),
              0);
    // A second item of the same name, as two logins at once could leave.
    ASSERT_EQ(keychain->addGenericPassword("KestrinForAperture::OAuth::" + user, "again", "old"),
              0);

    // Removal clears every item of that name, including the extra "again" one, as the find below
    // shows. The other user's item survives.
    EXPECT_EQ(removeTokenFromKeychain("KestrinForAperture", user, keychain.get()), 0);
    std::optional<KeychainItem> item;
    EXPECT_EQ(keychain->findGenericPassword("KestrinForAperture::OAuth::" + user, &item),
              Keychain::kItemNotFound);
    EXPECT_FALSE(OAToken::initWithKeychainUsingAppName("KestrinForAperture", user, keychain.get()));
    EXPECT_EQ(OAToken::initWithKeychainUsingAppName("KestrinForAperture", other, keychain.get())
                  ->secret(),
              "theirs");
    // Nothing left to delete is no failure.
    EXPECT_EQ(removeTokenFromKeychain("KestrinForAperture", user, keychain.get()), 0);
    EXPECT_TRUE(systemLog.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, OATokenKeychain, ::testing::Values("file", "secret-service"),
                         [](const auto& info) {
                             // Test names may not contain "-", so the parameters are mapped to
                             // plain identifiers.
                             return info.param == "file" ? "FileStore" : "SecretService";
                         });

TEST(OATokenKeychainFile, UnreadableStoreGivesNoneAndALogLine) {
    auto dir = std::filesystem::temp_directory_path() / ("kestrin-token-" + makeUuidString());
    FileKeychain keychain(dir / "credentials");
    // After storing, the credentials file's mode is set to 0640, and that alone makes the load
    // below fail with a log line.
    ASSERT_EQ(OAToken("k", "s").storeInKeychain(&keychain, "App", "joe"), 0);
    ::chmod(keychain.path().c_str(), 0640);
    std::vector<std::string> lines;
    SystemLog::setSink([&](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(OAToken::initWithKeychainUsingAppName("App", "joe", "k", &keychain));
    SystemLog::setSink(nullptr);
    // A store of a token with no secret is refused with kParam, leaving the stored secret
    // untouched.
    EXPECT_EQ(lines, std::vector<std::string>{"Error from SecKeychainFindGenericPassword: -25295"});
    // A token without a secret never overwrites a stored one.
    EXPECT_EQ(OAToken("k", std::nullopt).storeInKeychain(&keychain, "App", "joe"),
              Keychain::kParam);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The keyring stays locked afterwards: CTest runs this case in a process of its own.
TEST(OATokenKeychainLocked, LockedKeyringGivesNoneAndALogLine) {
    if (!std::getenv("KESTRIN_TEST_PRIVATE_KEYRING"))
        GTEST_SKIP() << "not on a private keyring; run through "
                        "tests/platform/with-private-keyring.sh";
    std::string reason;
    auto keychain = SecretServiceKeychain::connect(&reason);
    if (!keychain) GTEST_SKIP() << "no Secret Service on the private bus: " << reason;
    const std::string user = "joe-" + makeUuidString();
    ASSERT_EQ(OAToken("k", "s").storeInKeychain(keychain.get(), "KestrinForAperture", user), 0);
    // Nothing here unlocks the collection again, which is why the case runs in its own process.
    ASSERT_TRUE(keychain->lockDefaultCollection());

    std::vector<std::string> lines;
    SystemLog::setSink([&](const std::string& line) { lines.push_back(line); });
    // Without a display nobody could answer an unlock prompt: none is shown.
    int status = 0;
    // loadTokenFromKeychain returns none and reports the keychain status through the last
    // argument.
    EXPECT_FALSE(loadTokenFromKeychain("KestrinForAperture", user, "k", keychain.get(), &status));
    EXPECT_EQ(status, Keychain::kInteractionNotAllowed);
    // Storing is refused with the same status, and the two calls together log exactly one line.
    EXPECT_EQ(OAToken("k", "t").storeInKeychain(keychain.get(), "KestrinForAperture", user),
              Keychain::kInteractionNotAllowed);
    SystemLog::setSink(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"Error from SecKeychainItemCopyContent: -25308"});
}

}  // namespace
