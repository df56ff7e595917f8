/*
 * Tests keeping a token in a preferences domain with its secret held apart in a file keychain.
 * Each test gets a fresh root directory with XDG_CONFIG_HOME pointed inside it before the
 * PreferenceDomain is made, so the domain file lands there. Setting names have the form
 * "OAUTH_<provider>_<prefix>_<NAME>". The secret goes to the keychain under the SECRET name
 * instead of to the domain, and a load needs both the key and the secret.
 */
#include "oauth/OAToken.h"
#include "platform/FileKeychain.h"
#include "platform/PreferenceDomain.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

using namespace kestrin;

namespace {

class OATokenUserDefaults : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrin-defaults-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, hence the writable buffer from pattern.data().
        // XDG_CONFIG_HOME must be set before the domain below is constructed.
        root = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        domain = std::make_unique<PreferenceDomain>("com.kestrin.OAuthTest");
        keychain = std::make_unique<FileKeychain>(root / "credentials");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string fileText() const {
        std::ifstream in(domain->filePath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root;
    std::unique_ptr<PreferenceDomain> domain;
    std::unique_ptr<FileKeychain> keychain;
};

TEST_F(OATokenUserDefaults, StoresLoadsAndRemoves) {
    // The setting name is upper-cased and joined with the provider and prefix after "OAUTH_".
    EXPECT_EQ(OAToken::settingsKey("key", "P", "X"), "OAUTH_P_X_KEY");
    EXPECT_FALSE(OAToken::initWithUserDefaultsUsingServiceProviderName("P", "X", domain.get(),
                                                                       keychain.get()));

    const auto created = std::chrono::floor<std::chrono::seconds>(OAToken::Clock::now());
    OAToken token("the-key", "the-secret-value", "sess", 7200, OAToken::Attributes{{"a", "1"}},
                  created, true);
    ASSERT_TRUE(
        token.storeInUserDefaultsWithServiceProviderName("P", "X", domain.get(), keychain.get()));

    auto keys = domain->keyList();
    std::sort(keys.begin(), keys.end());
    // Six settings and no SECRET, because the secret lives only in the keychain.
    EXPECT_EQ(keys, (std::vector<std::string>{"OAUTH_P_X_ATTRIBUTES", "OAUTH_P_X_CREATED",
                                              "OAUTH_P_X_DURATION", "OAUTH_P_X_KEY",
                                              "OAUTH_P_X_RENEWABLE", "OAUTH_P_X_SESSION"}));
    // The renewable flag is stored as the string "t", and created as a property-list date.
    EXPECT_EQ(OAToken::loadSetting("renewable", "P", "X", domain.get()), Value("t"));
    EXPECT_TRUE(PropertyList::isDate(*OAToken::loadSetting("created", "P", "X", domain.get())));
    // Flushed to the file, and the secret is not in it.
    EXPECT_NE(fileText().find("the-key"), std::string::npos);
    // The store is written to the file at once; the key appears in it but the secret never does.
    EXPECT_EQ(fileText().find("the-secret-value"), std::string::npos);

    auto loaded = OAToken::initWithUserDefaultsUsingServiceProviderName("P", "X", domain.get(),
                                                                        keychain.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualToToken(token));
    EXPECT_EQ(loaded->session(), "sess");
    EXPECT_EQ(loaded->duration(), 7200);
    EXPECT_EQ(loaded->attribute("a"), "1");
    EXPECT_TRUE(loaded->isRenewable());

    // Another prefix is another token.
    EXPECT_FALSE(OAToken::initWithUserDefaultsUsingServiceProviderName("P", "Y", domain.get(),
                                                                       keychain.get()));

    ASSERT_TRUE(OAToken::removeFromUserDefaultsWithServiceProviderName("P", "X", domain.get(),
                                                                       keychain.get()));
    EXPECT_TRUE(domain->keyList().empty());
    std::optional<KeychainItem> item;
    // Removal also deletes the keychain item holding the secret, leaving the domain empty.
    EXPECT_EQ(keychain->findGenericPassword("OAUTH_P_X_SECRET", &item), Keychain::kItemNotFound);
    EXPECT_FALSE(OAToken::initWithUserDefaultsUsingServiceProviderName("P", "X", domain.get(),
                                                                       keychain.get()));
}

TEST_F(OATokenUserDefaults, ATokenWithoutSecretLoadsAsNone) {
    ASSERT_TRUE(OAToken("k", "s").storeInUserDefaultsWithServiceProviderName("P", "X", domain.get(),
                                                                             keychain.get()));
    // Storing a token with no secret deletes the earlier keychain secret. The new key is written
    // without a secret, so the load fails, and renewable is written as "f".
    ASSERT_TRUE(
        OAToken("k2", std::nullopt)
            .storeInUserDefaultsWithServiceProviderName("P", "X", domain.get(), keychain.get()));
    // The earlier secret does not survive to pair with the new key.
    EXPECT_FALSE(OAToken::initWithUserDefaultsUsingServiceProviderName("P", "X", domain.get(),
                                                                       keychain.get()));
    EXPECT_EQ(OAToken::loadSetting("key", "P", "X", domain.get()), Value("k2"));
    EXPECT_EQ(OAToken::loadSetting("renewable", "P", "X", domain.get()), Value("f"));
}

}  // namespace
