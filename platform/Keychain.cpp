#include "platform/Keychain.h"

#include "platform/FileKeychain.h"
#include "platform/SecretServiceKeychain.h"

#include <cstdlib>

namespace kestrin {

namespace {

std::unique_ptr<Keychain> chooseKeychain() {
    const char* forced = std::getenv("KESTRIN_KEYCHAIN");
    if (forced && std::string(forced) == "file") {
        auto store = std::make_unique<FileKeychain>(FileKeychain::defaultPath());
        L4_INFO_TO(Keychain::l4Logger(), "Keychain: %@ (KESTRIN_KEYCHAIN=file)", store->name());
        return store;
    }
    std::string reason;
    if (auto service = SecretServiceKeychain::connect(&reason)) {
        L4_INFO_TO(Keychain::l4Logger(), "Keychain: %@", service->name());
        return service;
    }
    auto store = std::make_unique<FileKeychain>(FileKeychain::defaultPath());
    L4_INFO_TO(Keychain::l4Logger(), "Keychain: no Secret Service answers (%@); using the %@",
               reason, store->name());
    return store;
}

}  // namespace

Keychain& Keychain::defaultKeychain() {
    static const std::unique_ptr<Keychain> chosen = chooseKeychain();
    return *chosen;
}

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
        default:
            return "Keychain error " + std::to_string(status) + ".";
    }
}

}  // namespace kestrin
