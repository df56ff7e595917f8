/*
 * Stores generic passwords as a JSON document {"items": [{service, account, password}, ...]} in a
 * single file. Threads in this process are serialised by a mutex, and processes by flock on a
 * sibling ".lock" file. Every public operation takes both locks and loads the whole file; the
 * writing operations then save the whole list back through a temporary file and a rename. load
 * refuses a file that is not regular, has any group or other permission bit, belongs to another
 * user, or exceeds kMaxFileSize. A file that cannot be parsed is moved aside only while the lock
 * is held, and items missing a text field are carried unchanged into every save.
 */
#include "platform/FileKeychain.h"

#include "platform/FileIo.h"
#include "platform/FileNotices.h"
#include "platform/Paths.h"
#include "platform/Value.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string modeText(mode_t mode) {
    char text[8];
    // Only the permission bits are printed, so mode 0100644 gives "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

class FileKeychain::FileLock {
  public:
    explicit FileLock(const std::filesystem::path& lockPath) {
        // O_NOFOLLOW makes the open fail when the lock path is a symbolic link. When the open
        // fails, held() is false and nothing is locked.
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            // Blocks until the exclusive lock is granted, and waits again when a signal interrupts
            // it.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

std::filesystem::path FileKeychain::defaultPath() {
    return Paths::applicationSupport("Kestrin") / "credentials";
}

FileKeychain::FileKeychain(std::filesystem::path path) : path_(std::move(path)) {}

// A missing file counts as success with no entries, so the first add creates it. lockHeld decides
// whether a damaged file may be moved aside.
int FileKeychain::load(std::vector<Entry>& entries, std::vector<Value>* unusable, bool lockHeld) {
    entries.clear();
    if (unusable) unusable->clear();
    // O_NOFOLLOW refuses a credentials path that is a symbolic link, and that failure is reported
    // as kIOError.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return kSuccess;
        L4_WARN("Cannot open the credentials file %@: %@", path_.string(),
                std::string(std::strerror(errno)));
        return kIOError;
    }
    struct stat st {};
    // The checks use fstat on the descriptor, so they apply to the very file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        L4_WARN("The credentials file %@ is not a regular file; it is not used", path_.string());
        FileNotices::post("Kestrin does not use the credentials file " + path_.string() +
                          ": it is not a regular file. Remove it and log in again with "
                          "'kestrin-account login'.");
        return kInvalidKeychain;
    }
    // Any group or other bit rejects the file, so 0640 is refused and 0600 accepted. The owner
    // must also be the effective user.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        L4_WARN(
            "Refusing to read the credentials file %@: it is open to other users (mode %@, "
            "owner %d); its secrets may be exposed. Make it private with chmod 600 and "
            "replace the credentials it holds.",
            path_.string(), modeText(st.st_mode), static_cast<int>(st.st_uid));
        FileNotices::post("Kestrin does not use the credentials file " + path_.string() +
                          ": other users can read it (mode " + modeText(st.st_mode) +
                          "), so the logins it holds may be exposed. Make it private with "
                          "'chmod 600 " +
                          path_.string() +
                          "' and log in again with 'kestrin-account login' to replace them.");
        return kInvalidKeychain;
    }
    const std::string tooLarge = "larger than " + std::to_string(kMaxFileSize) + " bytes";
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        return setDamagedFileAside(tooLarge, lockHeld);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            L4_WARN("Cannot read the credentials file %@", path_.string());
            return kIOError;
        }
        if (n == 0) break;
        // The size is checked again while reading because the file can grow after fstat.
        if (text.size() + static_cast<size_t>(n) > kMaxFileSize) {
            ::close(fd);
            return setDamagedFileAside(tooLarge, lockHeld);
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    Value doc = Value::parse(text, nullptr, false);
    // A text that did not parse is reported as "not JSON". Valid JSON without an items array, such
    // as [] or {"items": 3}, gives "no list of items".
    if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array())
        return setDamagedFileAside(doc.is_discarded() ? "not JSON" : "no list of items", lockHeld);
    auto textOf = [](const Value& item, const char* key) -> const std::string* {
        if (!item.is_object()) return nullptr;
        auto it = item.find(key);
        // Gives the string only when the item is an object and the key holds a string. A numeric
        // password, for example, makes the whole item unusable.
        return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    size_t skipped = 0;
    for (const auto& item : doc["items"]) {
        const std::string* service = textOf(item, "service");
        const std::string* account = textOf(item, "account");
        const std::string* password = textOf(item, "password");
        if (!service || !account || !password) {
            // Kept as it is: rewriting the file must not lose what a person may still repair.
            if (unusable) unusable->push_back(item);
            ++skipped;
            continue;
        }
        // Entries keep the file's order, and lookups below return the first match.
        entries.push_back({*service, *account, *password});
    }
    if (skipped)
        L4_WARN("%d damaged entries of the credentials file %@ are skipped",
                static_cast<int>(skipped), path_.string());
    return kSuccess;
}

// Returns kSuccess after a successful move. The caller then goes on with the empty list that load
// cleared at its start, so a writer saves a fresh file.
int FileKeychain::setDamagedFileAside(const std::string& reason, bool lockHeld) {
    // Without the lock a writer may be halfway through replacing the file: judge it later.
    if (!lockHeld) {
        L4_WARN("The credentials file %@ is damaged (%@); it is not used", path_.string(), reason);
        FileNotices::post("The Kestrin credentials file " + path_.string() + " is damaged (" +
                          reason +
                          ") and is not used. Move it away and log in again with "
                          "'kestrin-account login'.");
        return kInvalidKeychain;
    }
    std::optional<KError> error;
    auto aside = FileIo::moveDamagedAside(path_, &error);
    if (!aside) {
        // With no error reported, "unknown" is shown.
        const std::string why = error ? error->localizedDescription() : std::string("unknown");
        L4_WARN("The credentials file %@ is damaged (%@) and cannot be moved aside: %@",
                path_.string(), reason, why);
        FileNotices::post("The Kestrin credentials file " + path_.string() + " is damaged (" +
                          reason + ") and could not be moved aside (" + why +
                          "). Move it away yourself and log in again with "
                          "'kestrin-account login'.");
        return kInvalidKeychain;
    }
    L4_WARN("The credentials file %@ is damaged (%@); kept as %@, starting a new one",
            path_.string(), reason, aside->string());
    FileNotices::post("The Kestrin credentials file " + path_.string() + " was damaged (" + reason +
                      "). It is kept as " + aside->string() +
                      " and a new one is started: log in again with 'kestrin-account login'.");
    // The entries are still empty here, so the calling writer stores only its own change in the
    // new file.
    return kSuccess;
}

// Well-formed entries are written first and unusable items after them, so a rewrite moves damaged
// items to the end of the list.
int FileKeychain::save(const std::vector<Entry>& entries, const std::vector<Value>& unusable) {
    Value doc = Value::object();
    doc["items"] = Value::array();
    for (const auto& e : entries)
        doc["items"].push_back(
            {{"service", e.service}, {"account", e.account}, {"password", e.password}});
    for (const auto& item : unusable) doc["items"].push_back(item);
    std::string text;
    try {
        // Written with two-space indentation and a trailing newline.
        text = doc.dump(2) + "\n";
    } catch (const std::exception&) {
        // Only the caller's new entry can be invalid UTF-8: what was read came from JSON.
        L4_WARN("Not written to the credentials file %@: a name or secret is not UTF-8 text",
                path_.string());
        return kParam;
    }

    // The temporary file sits next to the credentials file, for example ".../credentials.AbC123",
    // so the rename stays on one file system.
    std::string temp = path_.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());  // created with mode 0600
    if (fd < 0) {
        L4_WARN("Cannot write the credentials file %@: %@", path_.string(),
                std::string(std::strerror(errno)));
        return kIOError;
    }
    // The && chain stops at the first failing step, but close below always runs, and a failed
    // close also counts as a failure.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // The rename replaces the file in one step, so readers see either the old list or the new one.
    if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
        L4_WARN("Cannot write the credentials file %@: %@", path_.string(),
                std::string(std::strerror(errno)));
        ::unlink(temp.c_str());
        return kIOError;
    }
    // Flushing the folder makes the rename durable. A failure here is not reported, and kSuccess
    // is still returned.
    int dir = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return kSuccess;
}

int FileKeychain::findGenericPassword(const std::string& serviceName,
                                      std::optional<KeychainItem>* item) {
    std::lock_guard guard(mutex_);
    // Without a folder there is no file, and no lock file either.
    FileLock lock(path_.string() + ".lock");
    std::vector<Entry> entries;
    // Reading goes on without the cross-process lock. load is then told it is not held and leaves
    // a damaged file where it is.
    if (int status = load(entries, nullptr, lock.held()); status != kSuccess) return status;
    for (const auto& e : entries) {
        if (e.service == serviceName) {
            if (item) *item = KeychainItem{e.service, e.account};
            return kSuccess;
        }
    }
    return kItemNotFound;
}

int FileKeychain::copyPassword(const KeychainItem& item, std::string* password) {
    std::lock_guard guard(mutex_);
    FileLock lock(path_.string() + ".lock");
    std::vector<Entry> entries;
    if (int status = load(entries, nullptr, lock.held()); status != kSuccess) return status;
    for (const auto& e : entries) {
        // Both service and account must match, whereas findGenericPassword matches the service
        // alone.
        if (e.service == item.serviceName && e.account == item.accountName) {
            if (password) *password = e.password;
            return kSuccess;
        }
    }
    return kItemNotFound;
}

int FileKeychain::modifyPassword(const KeychainItem& item, const std::string& password) {
    std::lock_guard guard(mutex_);
    std::error_code ec;
    // The folder must exist before the lock file can be created. A failure here is caught by the
    // held() check that follows.
    std::filesystem::create_directories(path_.parent_path(), ec);
    FileLock lock(path_.string() + ".lock");
    if (!lock.held()) {
        L4_WARN("Cannot lock the credentials file %@", path_.string());
        return kIOError;
    }
    std::vector<Entry> entries;
    std::vector<Value> unusable;
    // For a damaged file, load moves it aside and returns success with no entries, so the search
    // below ends in kItemNotFound.
    if (int status = load(entries, &unusable, true); status != kSuccess) return status;
    for (auto& e : entries) {
        if (e.service == item.serviceName && e.account == item.accountName) {
            e.password = password;
            // Only the first matching entry is changed before the whole list is saved.
            return save(entries, unusable);
        }
    }
    return kItemNotFound;
}

int FileKeychain::removeGenericPassword(const KeychainItem& item) {
    std::lock_guard guard(mutex_);
    FileLock lock(path_.string() + ".lock");
    if (!lock.held()) {
        L4_WARN("Cannot lock the credentials file %@", path_.string());
        return kIOError;
    }
    std::vector<Entry> entries;
    std::vector<Value> unusable;
    if (int status = load(entries, &unusable, true); status != kSuccess) return status;
    auto kept = entries.size();
    // Every matching entry is removed, duplicates included, and the size comparison tells whether
    // any was found.
    std::erase_if(entries, [&](const Entry& e) {
        return e.service == item.serviceName && e.account == item.accountName;
    });
    if (entries.size() == kept) return kItemNotFound;
    return save(entries, unusable);
}

int FileKeychain::addGenericPassword(const std::string& serviceName, const std::string& accountName,
                                     const std::string& password) {
    std::lock_guard guard(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
        L4_WARN("Cannot create the folder of the credentials file %@: %@", path_.string(),
                ec.message());
        return kIOError;
    }
    FileLock lock(path_.string() + ".lock");
    if (!lock.held()) {
        L4_WARN("Cannot lock the credentials file %@", path_.string());
        return kIOError;
    }
    std::vector<Entry> entries;
    std::vector<Value> unusable;
    if (int status = load(entries, &unusable, true); status != kSuccess) return status;
    for (const auto& e : entries)
        if (e.service == serviceName && e.account == accountName) return kDuplicateItem;
    entries.push_back({serviceName, accountName, password});
    return save(entries, unusable);
}

}  // namespace kestrin
