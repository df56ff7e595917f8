/*
 * Keeps a per-user preference store in a property-list file. Each public call takes the mutex and
 * then runs refreshLocked(), which looks up the file path again and re-reads the file when its
 * stamp has changed. Reads lay pending_ over stored_, and setValue() records changes in pending_.
 * synchronize() merges those changes onto the freshly read stored_ and writes the result. A file
 * that fails to read or parse goes through quarantineLocked(), which moves it aside; if it cannot
 * be moved, the file is marked so that every save is refused.
 */
#include "platform/PreferenceDomain.h"

#include "platform/BundleIdentifier.h"
#include "platform/FileNotices.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

#include <cerrno>

namespace kestrin {

PreferenceDomain::PreferenceDomain(std::string identifier) : identifier_(std::move(identifier)) {}

PreferenceDomain& PreferenceDomain::forBundle() {
    // A function-local static, so the language constructs it once, thread-safely, on the first
    // call, and it lives until program exit.
    static PreferenceDomain domain(kBundleIdentifier);
    return domain;
}

std::filesystem::path PreferenceDomain::filePath() const {
    // Computed again from configHome() on each call, so a changed XDG_CONFIG_HOME or HOME gives a
    // different file.
    return Paths::configHome() / (identifier_ + ".plist");
}

void PreferenceDomain::refreshLocked() {
    std::filesystem::path path = filePath();
    // On first use, or when the path has changed, every piece of state is discarded, unsaved
    // changes included, because it belonged to another file.
    if (!loaded_ || path != path_) {
        path_ = std::move(path);
        stored_ = Value::object();
        stamp_ = {};
        pending_.clear();
        dirty_ = false;
        damagedFileInPlace_ = false;
        loaded_ = true;
        loadLocked();
        return;
    }
    // For the same file, a re-read happens only when the stamp differs from the one stored_
    // reflects; pending_ survives and is laid over the new contents on reads and at save.
    if (!(FileIo::stampAt(path_) == stamp_)) loadLocked();
}

void PreferenceDomain::loadLocked() {
    // A file that changes while it is judged is read again rather than moved aside.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // At most three attempts. If all of them end in a retry, stored_ and stamp_ keep what they
        // held before.
        FileStamp read;
        std::optional<KError> error;
        auto contents = FileIo::readWhole(path_, &read, &error);
        if (!contents) {
            // A missing file is the ordinary empty domain, not damage.
            if (error && error->code == ENOENT) {
                stored_ = Value::object();
                stamp_ = {};
                damagedFileInPlace_ = false;
                return;
            }
            // On any other read error the file is checked again. If it has vanished meanwhile, the
            // next attempt can take the missing-file path instead of quarantining.
            read = FileIo::stampAt(path_);
            if (!read.exists) continue;
            return quarantineLocked(error ? error->localizedDescription() : "unreadable", read);
        }
        std::optional<KError> parseError;
        auto value = PropertyList::parse(*contents, &parseError);
        if (value && value->is_object()) {
            stored_ = std::move(*value);
            stamp_ = read;
            damagedFileInPlace_ = false;
            return;
        }
        // The parse failed, but if the file changed after it was read, the bytes judged may be a
        // half-written version, so the file is read again rather than moved aside.
        if (!(FileIo::stampAt(path_) == read)) continue;
        return quarantineLocked(
            value ? "its root is not a dictionary"
                  : (parseError ? parseError->localizedDescription() : "malformed"),
            read);
    }
}

void PreferenceDomain::quarantineLocked(const std::string& reason, const FileStamp& judged) {
    std::optional<KError> error;
    // Once the move succeeds, nothing remains at path_, so stamp_ is cleared to match the absent
    // file.
    if (auto aside = FileIo::moveDamagedAside(path_, &error)) {
        SystemLog::write("Preferences file " + path_.string() + " could not be read (" + reason +
                         "); moved it to " + aside->string() + " and started without it");
        FileNotices::post("The Kestrin preferences file " + path_.string() + " was damaged (" +
                          reason + "). It is kept as " + aside->string() +
                          " and Kestrin starts with its default settings; choose your settings "
                          "and log in again.");
        stamp_ = {};
        damagedFileInPlace_ = false;
        // What this instance already knew is still worth keeping; write it at the next save.
        dirty_ = !stored_.empty();
        return;
    }
    const std::string why = error ? error->localizedDescription() : std::string("unknown");
    SystemLog::write("Preferences file " + path_.string() + " could not be read (" + reason +
                     ") nor moved aside (" + why + "); it will not be replaced");
    FileNotices::post("The Kestrin preferences file " + path_.string() + " is damaged (" + reason +
                      ") and could not be moved aside (" + why +
                      "), so no setting can be saved. Move or remove the file yourself.");
    // Remembering the version judged bad keeps refreshLocked() from re-reading the same file on
    // every call; synchronize() still retries through loadLocked() before any write.
    stamp_ = judged;
    damagedFileInPlace_ = true;
}

std::vector<std::string> PreferenceDomain::keyList() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    std::vector<std::string> keys;
    // Stored keys shadowed by a pending entry are skipped. Pending keys are added only when they
    // carry a value, so a pending removal hides the key. Stored keys come first, then pending ones
    // in map order.
    for (const auto& [key, value] : stored_.items())
        if (!pending_.count(key)) keys.push_back(key);
    for (const auto& [key, value] : pending_)
        if (value) keys.push_back(key);
    return keys;
}

std::optional<Value> PreferenceDomain::copyValue(const std::string& key) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // A pending entry wins even when it is empty, so a pending removal reads as absent although
    // stored_ still holds the key.
    if (auto it = pending_.find(key); it != pending_.end()) return it->second;
    if (auto it = stored_.find(key); it != stored_.end()) return *it;
    return std::nullopt;
}

void PreferenceDomain::setValue(const std::string& key, std::optional<Value> value) {
    // A JSON null counts as no value, which means a removal.
    if (value && value->is_null()) value.reset();
    std::optional<KError> error;
    // The check serializes the value outside the lock. A refused value leaves any earlier pending
    // change for the same key as it was.
    if (value && !PropertyList::isRepresentable(*value, &error)) {
        SystemLog::write("Preference \"" + key +
                         "\" not set: " + (error ? error->localizedDescription() : ""));
        std::lock_guard lock(mutex_);
        // Only the latest refusal is kept; synchronize() reports it once and then clears it.
        refused_ = std::move(error);
        return;
    }
    std::lock_guard lock(mutex_);
    refreshLocked();
    pending_[key] = std::move(value);
}

bool PreferenceDomain::synchronize() {
    return synchronize(nullptr);
}

bool PreferenceDomain::synchronize(ErrorOut error) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Taken before the write so that a refusal is reported even when the write itself succeeds.
    std::optional<KError> refused = std::move(refused_);
    refused_.reset();

    // A second attempt to move the damaged file aside comes first. While the file is still in
    // place, nothing is written, so it is not overwritten.
    if (damagedFileInPlace_) loadLocked();
    if (damagedFileInPlace_) {
        KError e(kPropertyListErrorDomain, PropertyList::WriteFailed,
                 {{kLocalizedDescriptionKey, "Preferences not saved: the damaged file " +
                                                 path_.string() +
                                                 " could not be moved aside and is not replaced"}});
        SystemLog::write(e.localizedDescription());
        setError(error, std::move(e));
        return false;
    }

    // dirty_ covers the state after a quarantine, where stored_ still holds keys but nothing is
    // pending.
    if (!pending_.empty() || dirty_) {
        // Merging onto a copy means a failed write leaves stored_ and pending_ untouched for the
        // next attempt. Example: stored {a:1,b:2} with pending {b:removed, c:3} gives {a:1,c:3}.
        Value merged = stored_;
        for (const auto& [key, value] : pending_) {
            if (value) {
                merged[key] = *value;
            } else {
                merged.erase(key);
            }
        }
        // create_directories returns true only when it made a folder, so an existing folder keeps
        // its permissions. Errors from either call are ignored here and show up when writeFile
        // fails.
        std::error_code ec;
        // The configuration folder is private to the user when we are the ones creating it.
        if (std::filesystem::create_directories(path_.parent_path(), ec))
            std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all,
                                         ec);
        std::optional<KError> writeError;
        if (!PropertyList::writeFile(path_, merged, &writeError)) {
            std::string text = writeError ? writeError->localizedDescription() : path_.string();
            SystemLog::write("Preferences not saved: " + text);
            setError(error, writeError
                                ? std::move(*writeError)
                                : KError(kPropertyListErrorDomain, PropertyList::WriteFailed));
            return false;
        }
        stored_ = std::move(merged);
        // Recording the stamp of this instance's own write keeps the next refresh from reading it
        // again.
        stamp_ = FileIo::stampAt(path_);
        pending_.clear();
        dirty_ = false;
    }
    // A refused change makes the result false even after the other changes were written
    // successfully.
    if (refused) {
        setError(error, std::move(*refused));
        return false;
    }
    return true;
}

}  // namespace kestrin
