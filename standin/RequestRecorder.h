#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>

namespace kestrin {

using Value = nlohmann::json;

// Keeps the latest requests the service answered, for tests to assert on what a client sent.
class RequestRecorder {
  public:
    explicit RequestRecorder(size_t limit) : limit_(limit) {}
    // Stores the entry with the next sequence number ("seq") and returns that number.
    uint64_t add(Value entry);
    // Entries with a sequence number above `since`, oldest first.
    Value list(uint64_t since) const;
    void clear();

  private:
    size_t limit_;
    mutable std::mutex mutex_;
    std::deque<Value> entries_;
    uint64_t nextSeq_ = 1;
};

}  // namespace kestrin
