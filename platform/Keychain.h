#pragma once

#include "logging/Log.h"
#include "platform/KeychainItem.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrin {

// A store of generic-password items: a service name, an account name and a secret. Results are
// status codes with the platform keychain's values (0 = success). Failures never throw; a
// locked, absent or refusing store answers with a status and a log line.
class Keychain {
  public:
    L4_LOGGABLE_ROOT(Keychain)

    static constexpr int kSuccess = 0;
    static constexpr int kParam = -50;
    static constexpr int kIOError = -36;
    static constexpr int kNotAvailable = -25291;
    static constexpr int kAuthFailed = -25293;
    static constexpr int kNoSuchKeychain = -25294;
    static constexpr int kInvalidKeychain = -25295;
    static constexpr int kDuplicateItem = -25299;
    static constexpr int kItemNotFound = -25300;
    static constexpr int kInteractionNotAllowed = -25308;  // locked, and no prompt allowed
    static constexpr int kUserCanceled = -128;             // the unlock prompt was dismissed

    // The user's keychain: the Secret Service of the session bus when one answers, else the
    // private file store. Chosen once per process and logged at info level. KESTRIN_KEYCHAIN=file
    // selects the file store outright (tests keep off the user's real keyring with it).
    static Keychain& defaultKeychain();

    // Whether a locked keyring may be unlocked by asking the user through the desktop's own
    // prompt. By default only in a run with a display that is not headless: elsewhere nobody
    // could answer, and a prompt would hold the caller up.
    static bool userInteractionAllowed();
    // Overrides the default; nothing restores it.
    static void setUserInteractionAllowed(std::optional<bool> allowed);

    virtual ~Keychain() = default;

    // "Secret Service" or "file store <path>", for log lines.
    virtual std::string name() const = 0;

    // The first item with this service name, whatever its account.
    virtual int findGenericPassword(const std::string& serviceName,
                                    std::optional<KeychainItem>* item) = 0;
    // The secret of a found item.
    virtual int copyPassword(const KeychainItem& item, std::string* password) = 0;
    // Replaces the secret of a found item.
    virtual int modifyPassword(const KeychainItem& item, const std::string& password) = 0;
    virtual int addGenericPassword(const std::string& serviceName, const std::string& accountName,
                                   const std::string& password) = 0;
    // Deletes a found item, secret and all.
    virtual int removeGenericPassword(const KeychainItem& item) = 0;

    static std::string statusDescription(int status);
};

}  // namespace kestrin
