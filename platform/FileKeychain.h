#pragma once

#include "platform/Keychain.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace kestrin {

// The keychain of last resort when no Secret Service runs: one JSON file readable by its owner
// only (mode 0600), rewritten atomically, serialised between processes by a lock file. A file
// that others can read is refused, not used: its secrets may already be exposed.
class FileKeychain : public Keychain {
  public:
    L4_LOGGABLE(FileKeychain, Keychain)

    // $XDG_DATA_HOME/Kestrin/credentials
    static std::filesystem::path defaultPath();

    explicit FileKeychain(std::filesystem::path path);

    std::string name() const override { return "file store " + path_.string(); }
    const std::filesystem::path& path() const { return path_; }

    int findGenericPassword(const std::string& serviceName,
                            std::optional<KeychainItem>* item) override;
    int copyPassword(const KeychainItem& item, std::string* password) override;
    int modifyPassword(const KeychainItem& item, const std::string& password) override;
    int addGenericPassword(const std::string& serviceName, const std::string& accountName,
                           const std::string& password) override;
    int removeGenericPassword(const KeychainItem& item) override;

  private:
    struct Entry {
        std::string service, account, password;
    };
    // Reads every entry; a missing file is an empty store.
    int load(std::vector<Entry>& entries);
    int save(const std::vector<Entry>& entries);
    // Holds the inter-process lock for the life of the returned descriptor owner.
    class FileLock;

    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace kestrin
