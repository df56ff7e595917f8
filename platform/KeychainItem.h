#pragma once

#include <string>

namespace kestrin {

// A generic-password item as found in a keychain: what identifies it, not its secret.
struct KeychainItem {
    std::string serviceName;
    std::string accountName;
};

}  // namespace kestrin
