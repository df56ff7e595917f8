// The keychain storage of OAToken: the token secret is the password of a generic-password item.

#include "oauth/OAToken_KeychainExtensions.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/SystemLog.h"

namespace kestrin {

namespace {

// Shared body of every keychain read in this file: finds the generic-password item for the service
// name built from appName and providerName, then copies its password as the token secret. The
// token's key is `key` when one is given, otherwise the found item's account name. It returns null
// when the item is absent or a keychain call fails, and *statusOut, when not null, receives the
// status of the last keychain call made.
std::shared_ptr<OAToken> loadFromKeychain(const std::string& appName,
                                          const std::string& providerName,
                                          const std::optional<std::string>& key, Keychain* keychain,
                                          int* statusOut) {
    Keychain& store = keychain ? *keychain : Keychain::defaultKeychain();
    const std::string service = OAToken::keychainServiceName(appName, providerName);
    std::optional<KeychainItem> item;
    int ignored = 0;
    // A null statusOut is pointed at a local, so the rest of the function writes one reference
    // whatever the caller passed.
    int& status = statusOut ? *statusOut : ignored;
    status = store.findGenericPassword(service, &item);
    // A missing item is the ordinary "nothing stored" case, so it returns null without a log line
    // and statusOut holds kItemNotFound.
    if (status == Keychain::kItemNotFound) return nullptr;
    if (status != Keychain::kSuccess || !item) {
        SystemLog::write(format("Error from SecKeychainFindGenericPassword: %d", status));
        return nullptr;
    }
    std::string secret;
    status = store.copyPassword(*item, &secret);
    if (status != Keychain::kSuccess) {
        SystemLog::write(format("Error from SecKeychainItemCopyContent: %d", status));
        return nullptr;
    }
    return std::make_shared<OAToken>(key ? *key : item->accountName, std::move(secret));
}

}  // namespace

// Lookup, storing and removal all use this one name, so changing its pattern leaves items stored
// under the old name unreachable; appName "A" and providerName "B" are placed around "::OAuth::".
std::string OAToken::keychainServiceName(const std::string& appName,
                                         const std::string& providerName) {
    return format("%@::OAuth::%@", appName, providerName);
}

std::shared_ptr<OAToken> OAToken::initWithKeychainUsingAppName(const std::string& appName,
                                                               const std::string& providerName,
                                                               const std::string& key,
                                                               Keychain* keychain) {
    return loadFromKeychain(appName, providerName, key, keychain, nullptr);
}

std::shared_ptr<OAToken> OAToken::initWithKeychainUsingAppName(const std::string& appName,
                                                               const std::string& providerName,
                                                               Keychain* keychain) {
    // With no key given, the account name of the found item becomes the token's key.
    return loadFromKeychain(appName, providerName, std::nullopt, keychain, nullptr);
}

int OAToken::storeInDefaultKeychainWithAppName(const std::string& appName,
                                               const std::string& providerName) const {
    return storeInKeychain(nullptr, appName, providerName);
}

// An item that is found has its password replaced in place; a new item is added only when the
// lookup answers kItemNotFound. Any other lookup status is returned as it is, with nothing
// written.
int OAToken::storeInKeychain(Keychain* keychain, const std::string& appName,
                             const std::string& providerName) const {
    // Storing nothing would only wipe a good secret.
    if (!secret_) return Keychain::kParam;
    Keychain& store = keychain ? *keychain : Keychain::defaultKeychain();
    const std::string service = keychainServiceName(appName, providerName);
    std::optional<KeychainItem> item;
    int status = store.findGenericPassword(service, &item);
    if (status == Keychain::kSuccess && item) return store.modifyPassword(*item, *secret_);
    if (status != Keychain::kItemNotFound) return status;
    return store.addGenericPassword(service, providerName, *secret_);
}

std::shared_ptr<OAToken> loadTokenFromKeychain(const std::string& appName,
                                               const std::string& providerName,
                                               const std::string& key, Keychain* keychain,
                                               int* status) {
    return loadFromKeychain(appName, providerName, key, keychain, status);
}

int removeTokenFromKeychain(const std::string& appName, const std::string& providerName,
                            Keychain* keychain) {
    Keychain& store = keychain ? *keychain : Keychain::defaultKeychain();
    const std::string service = OAToken::keychainServiceName(appName, providerName);
    // An item stored twice (by an older version, or two logins at once) must not survive either.
    constexpr int kMostItems = 64;
    // Each pass finds and deletes one item, so two stored items are deleted on the first two
    // passes and the third ends with kSuccess. At most 64 deletions are tried, so a delete that
    // reports success but leaves the item findable cannot loop forever.
    for (int i = 0; i < kMostItems; ++i) {
        std::optional<KeychainItem> item;
        int status = store.findGenericPassword(service, &item);
        if (status == Keychain::kItemNotFound) return Keychain::kSuccess;
        // A failing lookup or delete stops at once with its status, leaving the items not yet
        // reached in place.
        if (status != Keychain::kSuccess || !item) return status;
        status = store.removeGenericPassword(*item);
        if (status != Keychain::kSuccess) return status;
    }
    // Deleting does not take: say so rather than claim the secret is gone.
    return Keychain::kIOError;
}

}  // namespace kestrin
