#include "standin/NonceStore.h"

#include "standin/UrlCoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestrin {

NonceStore::NonceStore(std::filesystem::path file, int64_t windowSeconds)
    : file_(std::move(file)), window_(windowSeconds) {}

NonceStore::~NonceStore() {
    if (fd_ >= 0) ::close(fd_);
}

std::string NonceStore::keyFor(const std::string& consumerKey, const std::string& nonce) {
    return UrlCoding::encode(consumerKey) + " " + UrlCoding::encode(nonce);
}

bool NonceStore::open(int64_t now, std::string& error) {
    std::lock_guard lock(mutex_);
    // Each line: "<expiry> <encoded consumer key> <encoded nonce>".
    std::vector<Entry> entries;
    {
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            int64_t expiry = 0;
            std::string consumer, nonce;
            if (!(fields >> expiry >> consumer >> nonce)) continue;
            if (expiry < now) continue;
            entries.push_back({expiry, consumer + " " + nonce});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.expiry < b.expiry; });
    for (auto& entry : entries) {
        if (seen_.insert(entry.key).second) byExpiry_.push_back(std::move(entry));
    }
    return rewrite(error);
}

bool NonceStore::rewrite(std::string& error) {
    std::string compact;
    for (const auto& entry : byExpiry_) {
        compact += std::to_string(entry.expiry) + " " + entry.key + "\n";
    }
    auto temporary = file_;
    temporary += ".tmp";
    int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::write(out, compact.data(), compact.size()) != ssize_t(compact.size()) ||
        ::close(out) != 0 || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        error = "cannot write " + file_.string() + ": " + std::strerror(errno);
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open " + file_.string() + ": " + std::strerror(errno);
        return false;
    }
    appended_ = 0;
    return true;
}

void NonceStore::expire(int64_t now) {
    while (!byExpiry_.empty() && byExpiry_.front().expiry < now) {
        seen_.erase(byExpiry_.front().key);
        byExpiry_.pop_front();
    }
}

bool NonceStore::remember(const std::string& consumerKey, const std::string& nonce,
                          int64_t timestamp, int64_t now) {
    // A replay is refused by the window check once its time stamp is older than the window, so
    // the nonce must be kept until then; never less than the window from now.
    int64_t expiry = std::max(timestamp, now) + window_;
    std::string key = keyFor(consumerKey, nonce);
    std::lock_guard lock(mutex_);
    expire(now);
    if (!seen_.insert(key).second) return false;
    // Keep the deque ordered by expiry: later time stamps may arrive first.
    auto position = byExpiry_.end();
    while (position != byExpiry_.begin() && std::prev(position)->expiry > expiry) --position;
    byExpiry_.insert(position, Entry{expiry, key});
    if (fd_ >= 0) {
        std::string line = std::to_string(expiry) + " " + key + "\n";
        [[maybe_unused]] auto written = ::write(fd_, line.data(), line.size());
        // Expired lines pile up in a long run; start afresh once they dominate.
        if (++appended_ > 2 * seen_.size() + 100000) {
            std::string error;
            rewrite(error);
        }
    }
    return true;
}

}  // namespace kestrin
