/*
 * Picks the process's keychain backend and decides whether keyring prompts may be shown. The
 * choice is made on the first call of defaultKeychain: the environment override first, then a
 * Secret Service connection, then the file store, each choice logged. Interaction follows the
 * atomic override when one was set, else the display and headless checks.
 */
#include "platform/Keychain.h"

#include "platform/FileKeychain.h"
#include "platform/HeadlessRun.h"
#include "platform/SecretServiceKeychain.h"

#include <atomic>
#include <cstdlib>

namespace kestrin {

namespace {

std::unique_ptr<Keychain> chooseKeychain() {
    const char* forced = std::getenv("KESTRIN_KEYCHAIN");
    // Only the exact value "file" forces the file store; any other value falls through to the
    // Secret Service attempt.
    if (forced && std::string(forced) == "file") {
        auto store = std::make_unique<FileKeychain>(FileKeychain::defaultPath());
        L4_INFO_TO(Keychain::l4Logger(), "Keychain: %@ (KESTRIN_KEYCHAIN=file)", store->name());
        return store;
    }
    std::string reason;
    // reason is handed to connect and then logged with the fallback below.
    if (auto service = SecretServiceKeychain::connect(&reason)) {
        L4_INFO_TO(Keychain::l4Logger(), "Keychain: %@", service->name());
        return service;
    }
    auto store = std::make_unique<FileKeychain>(FileKeychain::defaultPath());
    L4_INFO_TO(Keychain::l4Logger(), "Keychain: no Secret Service answers (%@); using the %@",
               reason, store->name());
    return store;
}

// -1: the default; 0 or 1: set by setUserInteractionAllowed.
std::atomic<int> interactionOverride{-1};

bool hasDisplay() {
    // An unset or empty variable counts as no display; either one being non-empty is enough.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

bool Keychain::userInteractionAllowed() {
    const int set = interactionOverride.load();
    // A stored override wins outright, even false on a machine with a display.
    if (set >= 0) return set == 1;
    return hasDisplay() && !isHeadlessRun();
}

void Keychain::setUserInteractionAllowed(std::optional<bool> allowed) {
    // nullopt puts back the default rule (-1), true stores 1 and false stores 0.
    interactionOverride = allowed ? (*allowed ? 1 : 0) : -1;
}

Keychain& Keychain::defaultKeychain() {
    // The language runs this initialiser once even when threads race on the first call, so every
    // caller gets the same backend for the life of the process.
    static const std::unique_ptr<Keychain> chosen = chooseKeychain();
    return *chosen;
}

// Maps the status constants to sentences; any other code, such as -1, gives "Keychain error -1.".
std::string Keychain::statusDescription(int status) {
    switch (status) {
        case kSuccess:
            return "No error.";
        case kParam:
            return "One or more parameters passed to the function were not valid.";
        case kIOError:
            return "An input/output error occurred.";
        case kNotAvailable:
            return "No keychain is available.";
        case kAuthFailed:
            return "The user name or passphrase you entered is not correct.";
        case kNoSuchKeychain:
            return "The specified keychain could not be found.";
        case kInvalidKeychain:
            return "The specified keychain is not a valid keychain file.";
        case kDuplicateItem:
            return "The specified item already exists in the keychain.";
        case kItemNotFound:
            return "The specified item could not be found in the keychain.";
        case kInteractionNotAllowed:
            return "User interaction is not allowed (the keychain is locked).";
        case kUserCanceled:
            return "The keychain was not unlocked: its prompt was dismissed.";
        default:
            return "Keychain error " + std::to_string(status) + ".";
    }
}

}  // namespace kestrin
