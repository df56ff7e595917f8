#pragma once

#include "logging/Log.h"
#include "platform/KError.h"

#include <optional>

#include <string>

namespace kestrin {

class Keychain;

// The accounts the plug-in remembers: a record of each in the preferences, and the secret of
// each account's access token in the keychain.
class RememberedAccounts {
  public:
    L4_LOGGABLE_ROOT(RememberedAccounts)

    struct Removal {
        bool wasCurrent = false;
        // The keychain's status for deleting the token's secret; 0 when it is gone (or was
        // never there).
        int keychainStatus = 0;
        // The preferences could not be written: the record may come back with the next run, so
        // the login stays in the keychain.
        std::optional<KError> writeFailure;
    };

    // Forgets the account: its record, its token's secret and, when it was the current account,
    // the current account too, so that nothing logs in with it afterwards. A null keychain is
    // the default one.
    static Removal forget(const std::string& name, Keychain* keychain = nullptr);
};

}  // namespace kestrin
