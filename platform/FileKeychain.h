#pragma once

#include "platform/Keychain.h"
#include "platform/Value.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kestrin {

// The keychain of last resort when no Secret Service runs: one JSON file readable by its owner
// only (mode 0600), rewritten atomically, serialised between processes by a lock file. A file
// that others can read is refused, not used: its secrets may already be exposed. A damaged file
// is kept aside as "<name>.corrupt-<UTC time>" and the store starts empty. Both are told to the
// user through FileNotices. Never throws.
class FileKeychain : public Keychain {
  public:
    L4_LOGGABLE(FileKeychain, Keychain)

    // A larger file is not one this store wrote: it is treated as damaged.
    static constexpr uint64_t kMaxFileSize = 4 * 1024 * 1024;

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
    // Reads every entry; a missing file is an empty store. Entries that are not three strings
    // are skipped with a warning and handed back in `unusable`, to be written back unchanged.
    // A damaged file is set aside when the lock is held (an empty store), else refused.
    int load(std::vector<Entry>& entries, std::vector<Value>* unusable, bool lockHeld);
    // Moves a damaged file to "<path>.corrupt-<UTC time>" and tells the user; kSuccess when moved.
    int setDamagedFileAside(const std::string& reason, bool lockHeld);
    // kParam, nothing written, when a name or secret is not UTF-8 text.
    int save(const std::vector<Entry>& entries, const std::vector<Value>& unusable);
    // Holds the inter-process lock for the life of the returned descriptor owner.
    class FileLock;

    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace kestrin
