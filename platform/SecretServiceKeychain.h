#pragma once

#include "platform/Keychain.h"

#include <memory>
#include <mutex>

namespace kestrin {

// Generic passwords in the Secret Service of the session bus (GNOME Keyring, KWallet) through
// libsecret. Items carry the attributes "service" and "account". A locked keyring is unlocked
// through the desktop's own prompt where Keychain::userInteractionAllowed(); otherwise, or when
// the prompt cannot be shown, it answers kInteractionNotAllowed (kUserCanceled when dismissed).
class SecretServiceKeychain : public Keychain {
  public:
    L4_LOGGABLE(SecretServiceKeychain, Keychain)

    // The schema name under which the items are stored.
    static constexpr const char* kSchemaName = "com.kestrin.Kestrin.GenericPassword";

    // Opens a session with the Secret Service; nullptr and the reason when none answers.
    static std::unique_ptr<SecretServiceKeychain> connect(std::string* reason);
    ~SecretServiceKeychain() override;

    std::string name() const override { return "Secret Service"; }

    int findGenericPassword(const std::string& serviceName,
                            std::optional<KeychainItem>* item) override;
    int copyPassword(const KeychainItem& item, std::string* password) override;
    int modifyPassword(const KeychainItem& item, const std::string& password) override;
    int addGenericPassword(const std::string& serviceName, const std::string& accountName,
                           const std::string& password) override;
    int removeGenericPassword(const KeychainItem& item) override;

    // Locks the default collection (tests use it to see how a locked keyring is handled).
    bool lockDefaultCollection();

  private:
    struct Impl;
    explicit SecretServiceKeychain(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
};

}  // namespace kestrin
