#pragma once

// Keychain storage of OAToken beyond its own members (OAToken.h): reading a token with the
// keychain's status, and deleting an account's items.

#include "oauth/OAToken.h"

#include <memory>
#include <string>

namespace kestrin {

class Keychain;

// OAToken::initWithKeychainUsingAppName with the given key, also giving the keychain's status
// (0 when read; kItemNotFound; kInteractionNotAllowed or kUserCanceled for a locked keyring).
std::shared_ptr<OAToken> loadTokenFromKeychain(const std::string& appName,
                                               const std::string& providerName,
                                               const std::string& key, Keychain* keychain,
                                               int* status);

// Deletes every item "<app>::OAuth::<provider>", secret and all. 0 also when there was none;
// otherwise the keychain's status, with the items not yet deleted left in place. A null keychain
// is the default one.
int removeTokenFromKeychain(const std::string& appName, const std::string& providerName,
                            Keychain* keychain = nullptr);

}  // namespace kestrin
