// The preference storage of OAToken.

#include "oauth/OAToken.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/PreferenceDomain.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

#include <cctype>

namespace kestrin {

namespace {

// The preference names written when storing and cleared when removing; the secret is not among
// them because it lives in the keychain under settingsKey("secret", ...).
const char* const kSettings[] = {"key",     "created",    "duration",
                                 "session", "attributes", "renewable"};

// A null domain stands for the bundle's preference domain, as a null keychain does for the default
// keychain below.
PreferenceDomain& domainOrBundle(PreferenceDomain* domain) {
    return domain ? *domain : PreferenceDomain::forBundle();
}

Keychain& keychainOrDefault(Keychain* keychain) {
    return keychain ? *keychain : Keychain::defaultKeychain();
}

// A value of any type other than string counts as absent, so such a key or session loads as unset.
std::optional<std::string> stringSetting(const std::optional<Value>& value) {
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

}  // namespace

// Only the setting name is upper-cased; provider and prefix go in as given, so they must match
// exactly between storing and loading. Name "key", provider "p" and prefix "X" are joined after
// "OAUTH_" with "KEY" last.
std::string OAToken::settingsKey(const std::string& name, const std::string& provider,
                                 const std::string& prefix) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return format("OAUTH_%@_%@_%@", provider, prefix, upper);
}

std::optional<Value> OAToken::loadSetting(const std::string& name, const std::string& provider,
                                          const std::string& prefix, PreferenceDomain* domain) {
    return domainOrBundle(domain).copyValue(settingsKey(name, provider, prefix));
}

void OAToken::saveSetting(const std::string& name, std::optional<Value> value,
                          const std::string& provider, const std::string& prefix,
                          PreferenceDomain* domain) {
    domainOrBundle(domain).setValue(settingsKey(name, provider, prefix), std::move(value));
}

// Builds a token from the six preferences plus the keychain secret, accepting several stored forms
// for some settings, and returns null unless isValid accepts the result.
std::shared_ptr<OAToken> OAToken::initWithUserDefaultsUsingServiceProviderName(
    const std::string& provider, const std::string& prefix, PreferenceDomain* domain,
    Keychain* keychain) {
    auto token = std::make_shared<OAToken>();
    token->key_ = stringSetting(loadSetting("key", provider, prefix, domain));
    token->session_ = stringSetting(loadSetting("session", provider, prefix, domain));
    // Duration is read as an integer, or as a string handed to setDurationWithString; any other
    // type leaves it unset.
    if (auto duration = loadSetting("duration", provider, prefix, domain)) {
        if (duration->is_number_integer())
            token->duration_ = duration->get<int64_t>();
        else if (duration->is_string())
            token->setDurationWithString(duration->get<std::string>());
    }
    if (auto created = loadSetting("created", provider, prefix, domain))
        if (auto time = PropertyList::dateValue(*created)) token->created_ = *time;
    if (auto attributes = loadSetting("attributes", provider, prefix, domain)) {
        // In a dictionary, entries whose value is not a string are dropped; a string form goes to
        // setAttributesWithString instead.
        if (attributes->is_object()) {
            Attributes read;
            for (const auto& [name, value] : attributes->items())
                if (value.is_string()) read[name] = value.get<std::string>();
            token->attributes_ = std::move(read);
        } else if (attributes->is_string()) {
            token->setAttributesWithString(attributes->get<std::string>());
        }
    }
    // A boolean is taken as it is; a string is true only for "t", "true", "YES" or "1", so the "f"
    // written when storing, and any other text, read as false.
    if (auto renewable = loadSetting("renewable", provider, prefix, domain)) {
        if (renewable->is_boolean()) token->renewable_ = renewable->get<bool>();
        if (renewable->is_string()) {
            std::string text = renewable->get<std::string>();
            token->renewable_ = text == "t" || text == "true" || text == "YES" || text == "1";
        }
    }

    Keychain& store = keychainOrDefault(keychain);
    std::optional<KeychainItem> item;
    // A lookup that fails for any reason leaves the secret unset without a log line; only a failed
    // copy of a found item is logged.
    int status = store.findGenericPassword(settingsKey("secret", provider, prefix), &item);
    if (status == Keychain::kSuccess && item) {
        std::string secret;
        status = store.copyPassword(*item, &secret);
        if (status == Keychain::kSuccess)
            token->secret_ = std::move(secret);
        else
            SystemLog::write(format("Error from SecKeychainItemCopyContent: %d", status));
    }
    return token->isValid() ? token : nullptr;
}

bool OAToken::storeInUserDefaultsWithServiceProviderName(const std::string& provider,
                                                         const std::string& prefix,
                                                         PreferenceDomain* domain,
                                                         Keychain* keychain) const {
    // Every setting is written on each store, absent ones as nullopt, so a field unset on this
    // token does not keep the value an earlier store wrote.
    saveSetting("key", key_ ? std::optional<Value>(*key_) : std::nullopt, provider, prefix, domain);
    saveSetting("session", session_ ? std::optional<Value>(*session_) : std::nullopt, provider,
                prefix, domain);
    saveSetting("duration", duration_ ? std::optional<Value>(*duration_) : std::nullopt, provider,
                prefix, domain);
    std::optional<Value> created;
    // The creation time is floored to whole seconds before becoming a property-list date.
    if (created_)
        created = PropertyList::makeDate(std::chrono::floor<std::chrono::seconds>(*created_));
    saveSetting("created", created, provider, prefix, domain);
    std::optional<Value> attributes;
    if (attributes_) attributes = Value(*attributes_);
    saveSetting("attributes", attributes, provider, prefix, domain);
    // Renewable goes out as the string "t" or "f", which the string branch of the loader reads
    // back.
    saveSetting("renewable", Value(renewable_ ? "t" : "f"), provider, prefix, domain);
    // The preferences are written and synchronized before the keychain is touched, so a keychain
    // failure still leaves them stored; the result is true only when both sides succeed.
    bool ok = domainOrBundle(domain).synchronize();

    Keychain& store = keychainOrDefault(keychain);
    const std::string service = settingsKey("secret", provider, prefix);
    std::optional<KeychainItem> item;
    int status = store.findGenericPassword(service, &item);
    if (!secret_) {
        // No secret: none may linger from an earlier token.
        if (status == Keychain::kSuccess && item) status = store.removeGenericPassword(*item);
        // A secret that was never there counts as success.
        return ok && (status == Keychain::kSuccess || status == Keychain::kItemNotFound);
    }
    // A found item is updated and a missing one added; any other lookup status skips both and
    // makes the result false.
    if (status == Keychain::kSuccess && item)
        status = store.modifyPassword(*item, *secret_);
    else if (status == Keychain::kItemNotFound)
        status = store.addGenericPassword(service, provider, *secret_);
    return ok && status == Keychain::kSuccess;
}

// Clears all six settings, synchronizes, then deletes the one secret item found under
// settingsKey("secret", ...); a secret that was never stored counts as success.
bool OAToken::removeFromUserDefaultsWithServiceProviderName(const std::string& provider,
                                                            const std::string& prefix,
                                                            PreferenceDomain* domain,
                                                            Keychain* keychain) {
    for (const char* name : kSettings) saveSetting(name, std::nullopt, provider, prefix, domain);
    bool ok = domainOrBundle(domain).synchronize();
    Keychain& store = keychainOrDefault(keychain);
    std::optional<KeychainItem> item;
    int status = store.findGenericPassword(settingsKey("secret", provider, prefix), &item);
    if (status == Keychain::kSuccess && item) status = store.removeGenericPassword(*item);
    return ok && (status == Keychain::kSuccess || status == Keychain::kItemNotFound);
}

}  // namespace kestrin
