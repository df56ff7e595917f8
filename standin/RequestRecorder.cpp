/*
 * Keeps a bounded, mutex-guarded log of entries. add stamps each entry with an increasing "seq"
 * and drops the oldest once the limit is passed; list returns the entries after a given seq.
 */
#include "standin/RequestRecorder.h"

namespace kestrin {

uint64_t RequestRecorder::add(Value entry) {
    std::lock_guard lock(mutex_);
    uint64_t seq = nextSeq_++;
    entry["seq"] = seq;
    entries_.push_back(std::move(entry));
    while (entries_.size() > limit_) entries_.pop_front();
    return seq;
}

Value RequestRecorder::list(uint64_t since) const {
    std::lock_guard lock(mutex_);
    Value out = Value::array();
    for (const auto& entry : entries_) {
        if (entry["seq"].get<uint64_t>() > since) out.push_back(entry);
    }
    return out;
}

void RequestRecorder::clear() {
    std::lock_guard lock(mutex_);
    // nextSeq_ is left as it is, so numbers are never reused and a caller's `since` still works
    // after a clear.
    entries_.clear();
}

}  // namespace kestrin
