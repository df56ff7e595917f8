#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin {

using Value = nlohmann::json;

// The changes made since the last snapshot of the state, one JSON record a line, each on disk
// before append() returns. Saving a change costs its own size, not the size of the whole state.
// The first line names the snapshot the records follow, so that records already folded into a
// newer snapshot (a crash between writing it and starting the journal afresh) are never applied.
//   {"Snapshot":7}
//   {"Account":1,"Image":{...},"NextImageID":100002}
class StateJournal {
  public:
    explicit StateJournal(std::filesystem::path file);
    ~StateJournal();
    StateJournal(const StateJournal&) = delete;
    StateJournal& operator=(const StateJournal&) = delete;

    // The records that follow the snapshot `snapshot`, in order; none when the file is missing or
    // follows another snapshot. A last record cut short by a crash was never acknowledged and is
    // left out. False with a reason when the file cannot be read or is too large to be ours.
    bool read(uint64_t snapshot, std::vector<Value>& records, std::string& error) const;

    // Empties the journal after the snapshot `snapshot` was written.
    bool reset(uint64_t snapshot, std::string& error);

    // Adds a record and flushes it to disk. On failure the journal is as it was before, or, when
    // even that cannot be restored, closed: usable() is false until the next reset().
    bool append(const Value& record, std::string& error);

    bool usable() const { return fd_ >= 0; }
    // Bytes of records since the last reset.
    uint64_t size() const { return size_; }

    // Larger journals are refused as not ours.
    static constexpr uint64_t kMaxFileSize = uint64_t(1) << 30;

  private:
    void close();

    std::filesystem::path file_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t end_ = 0;  // the file's length, header included
};

}  // namespace kestrin
