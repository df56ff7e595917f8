#pragma once

#include "platform/FileIo.h"
#include "platform/KError.h"
#include "platform/Value.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// A per-user key-value store named by an identifier, kept as an XML property list in
// $XDG_CONFIG_HOME/<identifier>.plist. The folder is looked up at every access: a changed
// environment selects another file, and unsaved changes meant for the previous one are dropped.
//
// Changes stay in memory until synchronize(), which writes the file atomically and durably.
// Another process (or another instance) may write the same file: when the file's identity or
// modification time changes, it is read again and this instance's unsaved changes are laid over
// it key by key, so neither side loses the keys the other did not touch.
//
// A file that exists but cannot be read as a dictionary is never replaced: it is renamed to
// "<name>.corrupt-<UTC time>" with a line in the system log and a FileNotices text for the user,
// and the domain starts empty. If it cannot be moved, synchronize() refuses to write.
//
// Thread-safe.
class PreferenceDomain {
  public:
    explicit PreferenceDomain(std::string identifier);
    PreferenceDomain(const PreferenceDomain&) = delete;
    PreferenceDomain& operator=(const PreferenceDomain&) = delete;

    // The shared domain of the plug-in's bundle identifier.
    static PreferenceDomain& forBundle();

    const std::string& identifier() const { return identifier_; }
    std::filesystem::path filePath() const;

    std::vector<std::string> keyList();
    std::optional<Value> copyValue(const std::string& key);
    // Nothing (or null) removes the key. A value that a property list cannot carry is refused
    // with a line in the system log, and the next synchronize() reports it.
    void setValue(const std::string& key, std::optional<Value> value);
    // Writes the changes durably; false (logged to the system log) when they could not be
    // written or a change was refused since the last call.
    bool synchronize();
    bool synchronize(ErrorOut error);

  private:
    void refreshLocked();
    void loadLocked();
    void quarantineLocked(const std::string& reason, const FileStamp& judged);

    const std::string identifier_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::filesystem::path path_;      // the file the state below belongs to
    Value stored_ = Value::object();  // the file's dictionary as last read or written
    FileStamp stamp_;                 // the version of the file that stored_ reflects
    std::map<std::string, std::optional<Value>> pending_;  // changes not yet written
    bool dirty_ = false;               // stored_ must be written even without pending changes
    bool damagedFileInPlace_ = false;  // a damaged file could not be moved aside
    std::optional<KError> refused_;    // a change refused since the last synchronize()
};

}  // namespace kestrin
