#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

namespace kestrin {

// Remembers the nonces each consumer has used while their time stamps can still pass the window
// check. Kept in an append-only file so that a restart still refuses a replay.
class NonceStore {
  public:
    NonceStore(std::filesystem::path file, int64_t windowSeconds);
    ~NonceStore();
    NonceStore(const NonceStore&) = delete;
    NonceStore& operator=(const NonceStore&) = delete;

    // Reads the file, forgets what expired and rewrites it compactly. False with a reason on
    // failure.
    bool open(int64_t now, std::string& error);

    // True when the consumer has not used this nonce before; it is then remembered.
    bool remember(const std::string& consumerKey, const std::string& nonce, int64_t timestamp,
                  int64_t now);

  private:
    struct Entry {
        int64_t expiry;
        std::string key;
    };
    void expire(int64_t now);
    bool rewrite(std::string& error);
    static std::string keyFor(const std::string& consumerKey, const std::string& nonce);

    std::filesystem::path file_;
    int64_t window_;
    std::mutex mutex_;
    std::unordered_set<std::string> seen_;
    std::deque<Entry> byExpiry_;  // expiries only grow, so the front expires first
    int fd_ = -1;
    size_t appended_ = 0;  // lines written since the file was last rewritten
};

}  // namespace kestrin
