#pragma once

#include "logging/Log.h"
#include "platform/Value.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

class Keychain;
class PreferenceDomain;

// An OAuth request or access token: parsed from the service's form-encoded answer, kept in the
// keychain (the secret) and the preferences (the key), and read by every signed request.
class OAToken {
  public:
    L4_LOGGABLE_ROOT(OAToken)

    using Attributes = std::map<std::string, std::string>;
    using Clock = std::chrono::system_clock;

    OAToken() = default;  // empty: no key, no secret
    OAToken(std::optional<std::string> key, std::optional<std::string> secret);
    OAToken(std::optional<std::string> key, std::optional<std::string> secret,
            std::optional<std::string> session, std::optional<int64_t> duration,
            std::optional<Attributes> attributes, std::optional<Clock::time_point> created,
            bool renewable);

    // "oauth_token=abc&oauth_token_secret=def" => key abc, secret def. Values are taken as they
    // stand (only the attributes are percent-decoded); pieces without "=" are skipped.
    static std::shared_ptr<OAToken> initWithHTTPResponseBody(const std::string& body);

    // --- Keychain: the secret lives in an item whose service name is "<app>::OAuth::<provider>".
    // With `keychain` null the default keychain is used.
    static std::string keychainServiceName(const std::string& appName,
                                           const std::string& providerName);
    // The token with the given key and the keychain's secret; nullptr when there is no item or
    // it cannot be read (the latter is logged).
    static std::shared_ptr<OAToken> initWithKeychainUsingAppName(const std::string& appName,
                                                                 const std::string& providerName,
                                                                 const std::string& key,
                                                                 Keychain* keychain = nullptr);
    // The same, with the key taken from the item's account name.
    static std::shared_ptr<OAToken> initWithKeychainUsingAppName(const std::string& appName,
                                                                 const std::string& providerName,
                                                                 Keychain* keychain = nullptr);
    // Replaces the secret of an existing item, else adds one (account = provider name). Returns
    // the keychain's status, 0 on success.
    int storeInDefaultKeychainWithAppName(const std::string& appName,
                                          const std::string& providerName) const;
    int storeInKeychain(Keychain* keychain, const std::string& appName,
                        const std::string& providerName) const;

    // --- Preference storage under keys "OAUTH_<provider>_<prefix>_<SETTING>" ("key", "created",
    // "duration", "session", "attributes", "renewable" as "t" or "f"). The secret goes to the
    // keychain instead, as the item "OAUTH_<provider>_<prefix>_SECRET" (account: the provider):
    // preferences are no place for it. Null domain or keychain: the bundle's and the default one.
    static std::string settingsKey(const std::string& name, const std::string& provider,
                                   const std::string& prefix);
    static std::optional<Value> loadSetting(const std::string& name, const std::string& provider,
                                            const std::string& prefix,
                                            PreferenceDomain* domain = nullptr);
    // Nothing removes the setting.
    static void saveSetting(const std::string& name, std::optional<Value> value,
                            const std::string& provider, const std::string& prefix,
                            PreferenceDomain* domain = nullptr);
    // nullptr unless the stored token is valid.
    static std::shared_ptr<OAToken> initWithUserDefaultsUsingServiceProviderName(
        const std::string& provider, const std::string& prefix, PreferenceDomain* domain = nullptr,
        Keychain* keychain = nullptr);
    // Writes the settings, flushes the domain and stores the secret; false when any step failed.
    bool storeInUserDefaultsWithServiceProviderName(const std::string& provider,
                                                    const std::string& prefix,
                                                    PreferenceDomain* domain = nullptr,
                                                    Keychain* keychain = nullptr) const;
    static bool removeFromUserDefaultsWithServiceProviderName(const std::string& provider,
                                                              const std::string& prefix,
                                                              PreferenceDomain* domain = nullptr,
                                                              Keychain* keychain = nullptr);

    // --- Fields
    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    const std::optional<std::string>& secret() const { return secret_; }
    void setSecret(std::optional<std::string> secret) { secret_ = std::move(secret); }
    const std::optional<std::string>& session() const { return session_; }
    void setSession(std::optional<std::string> session) { session_ = std::move(session); }
    const std::optional<int64_t>& duration() const { return duration_; }
    void setDuration(std::optional<int64_t> seconds) { duration_ = seconds; }
    const std::optional<Clock::time_point>& created() const { return created_; }
    void setCreated(std::optional<Clock::time_point> created) { created_ = created; }
    const std::optional<std::string>& verifier() const { return verifier_; }
    void setVerifier(std::optional<std::string> verifier) { verifier_ = std::move(verifier); }
    bool isRenewable() const { return renewable_; }
    void setRenewable(bool renewable) { renewable_ = renewable; }
    bool isForRenewal() const { return forRenewal_; }
    void setForRenewal(bool forRenewal) { forRenewal_ = forRenewal; }

    // Key and secret both present and not empty.
    bool isValid() const;
    bool isEqualToToken(const OAToken& other) const;
    bool operator==(const OAToken& other) const { return isEqualToToken(other); }

    // The OAuth parameters this token adds to a signed request: {"oauth_token": key} for a
    // request or access token, nothing for the empty token.
    std::map<std::string, std::string> parameters() const;

    // "3600" => 3600, "2H" => 7200, "1d" => 86400, "1Y" => 31536000, "5X" => 5; "" => none.
    static std::optional<int64_t> durationWithString(const std::string& text);
    // Empty text leaves the duration unchanged.
    void setDurationWithString(const std::string& text);

    // "a:1;b:2" => {a: 1, b: 2}; pieces without ":" are skipped.
    static Attributes attributesWithString(const std::string& text);
    void setAttributesWithString(const std::string& text);
    const std::optional<Attributes>& attributes() const { return attributes_; }
    void setAttributes(std::optional<Attributes> attributes) {
        attributes_ = std::move(attributes);
    }
    void setAttribute(const std::string& name, const std::string& value);
    std::optional<std::string> attribute(const std::string& name) const;
    bool hasAttributes() const;
    // {a: 1, b: 2} => "a:1;b:2"; "" without attributes.
    std::string attributeString() const;

    // Shows the key and whether there is a secret, never the secret itself.
    std::string description() const;

  private:
    std::optional<std::string> key_;
    std::optional<std::string> secret_;
    std::optional<std::string> session_;
    std::optional<int64_t> duration_;
    std::optional<Attributes> attributes_;
    std::optional<Clock::time_point> created_;
    std::optional<std::string> verifier_;
    bool renewable_ = false;
    bool forRenewal_ = false;
};

}  // namespace kestrin
