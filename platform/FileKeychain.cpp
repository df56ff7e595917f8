#include "platform/FileKeychain.h"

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
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

class FileKeychain::FileLock {
  public:
    explicit FileLock(const std::filesystem::path& lockPath) {
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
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

int FileKeychain::load(std::vector<Entry>& entries) {
    entries.clear();
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return kSuccess;
        L4_WARN("Cannot open the credentials file %@: %@", path_.string(),
                std::string(std::strerror(errno)));
        return kIOError;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        L4_WARN("The credentials file %@ is not a regular file; it is not used", path_.string());
        return kInvalidKeychain;
    }
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        L4_WARN(
            "Refusing to read the credentials file %@: it is open to other users (mode %@, "
            "owner %d); its secrets may be exposed. Make it private with chmod 600 and "
            "replace the credentials it holds.",
            path_.string(), modeText(st.st_mode), static_cast<int>(st.st_uid));
        return kInvalidKeychain;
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
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);

    Value doc = Value::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) {
        L4_WARN("The credentials file %@ is damaged; it is left as it is and not used",
                path_.string());
        return kInvalidKeychain;
    }
    for (const auto& item : doc["items"]) {
        if (!item.is_object()) continue;
        Entry e;
        e.service = item.value("service", "");
        e.account = item.value("account", "");
        e.password = item.value("password", "");
        entries.push_back(std::move(e));
    }
    return kSuccess;
}

int FileKeychain::save(const std::vector<Entry>& entries) {
    Value doc = Value::object();
    doc["items"] = Value::array();
    for (const auto& e : entries)
        doc["items"].push_back(
            {{"service", e.service}, {"account", e.account}, {"password", e.password}});
    const std::string text = doc.dump(2) + "\n";

    std::string temp = path_.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());  // created with mode 0600
    if (fd < 0) {
        L4_WARN("Cannot write the credentials file %@: %@", path_.string(),
                std::string(std::strerror(errno)));
        return kIOError;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
        L4_WARN("Cannot write the credentials file %@: %@", path_.string(),
                std::string(std::strerror(errno)));
        ::unlink(temp.c_str());
        return kIOError;
    }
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
    std::vector<Entry> entries;
    if (int status = load(entries); status != kSuccess) return status;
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
    std::vector<Entry> entries;
    if (int status = load(entries); status != kSuccess) return status;
    for (const auto& e : entries) {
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
    std::filesystem::create_directories(path_.parent_path(), ec);
    FileLock lock(path_.string() + ".lock");
    if (!lock.held()) {
        L4_WARN("Cannot lock the credentials file %@", path_.string());
        return kIOError;
    }
    std::vector<Entry> entries;
    if (int status = load(entries); status != kSuccess) return status;
    for (auto& e : entries) {
        if (e.service == item.serviceName && e.account == item.accountName) {
            e.password = password;
            return save(entries);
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
    if (int status = load(entries); status != kSuccess) return status;
    auto kept = entries.size();
    std::erase_if(entries, [&](const Entry& e) {
        return e.service == item.serviceName && e.account == item.accountName;
    });
    if (entries.size() == kept) return kItemNotFound;
    return save(entries);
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
    if (int status = load(entries); status != kSuccess) return status;
    for (const auto& e : entries)
        if (e.service == serviceName && e.account == accountName) return kDuplicateItem;
    entries.push_back({serviceName, accountName, password});
    return save(entries);
}

}  // namespace kestrin
