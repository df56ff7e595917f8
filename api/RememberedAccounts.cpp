/*
 * Forgets a remembered account in a fixed order. The preferences record, and the current-account
 * name when it matches, are removed first. Only when those writes succeed is the token's secret
 * deleted from the keychain. The returned Removal reports whether the account was current, the
 * keychain status and any write failure.
 */
#include "api/RememberedAccounts.h"

#include "oauth/OAToken.h"
#include "oauth/OAToken_KeychainExtensions.h"
#include "platform/BundleIdentifier.h"
#include "platform/Keychain.h"
#include "settings/PreferenceWriteCheck.h"
#include "settings/VXKestrinPreferences.h"

namespace kestrin {

RememberedAccounts::Removal RememberedAccounts::forget(const std::string& name,
                                                       Keychain* keychain) {
    Removal removal;
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // Only this removal's own writes decide whether the login may go.
    PreferenceWriteCheck check;
    // Compared before anything is removed.
    removal.wasCurrent = preferences->currentAccountName() == name;
    preferences->removeDetailsForAccount(name);
    if (removal.wasCurrent) preferences->setCurrentAccountName(std::string());
    removal.writeFailure = check.failure();
    if (removal.writeFailure) {
        L4_WARN("The removal of the account %@ was not saved: %@", name,
                removal.writeFailure->localizedDescription());
        return removal;
    }
    removal.keychainStatus = removeTokenFromKeychain(kKeychainAppName, name, keychain);
    // A failed keychain deletion is only logged and returned; the preference removal is not
    // undone.
    if (removal.keychainStatus == Keychain::kSuccess)
        L4_INFO("Forgot the account %@ and its login", name);
    else
        L4_WARN("Forgot the account %@, but its login could not be deleted from the keychain: %@",
                name, Keychain::statusDescription(removal.keychainStatus));
    return removal;
}

}  // namespace kestrin
