#pragma once

#include "logging/Log.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrin {

// The persistent vocabulary of keywords offered as completions: every keyword the user's images
// carried and every keyword sent with an upload. Exact, case-sensitive, no duplicates. Kept in
// $XDG_DATA_HOME/Kestrin/Kestrin.keywords as an XML property list whose root is an array of
// strings.
//
// Adding, removing and listing are safe from any thread. A keyword that XML cannot carry (a
// control character, invalid UTF-8) stays in memory but is left out of the file.
class VXKestrinKeywordStore {
  public:
    L4_LOGGABLE_ROOT(VXKestrinKeywordStore)

    static std::shared_ptr<VXKestrinKeywordStore> sharedKeywordStore();
    // Releases the shared store; the next sharedKeywordStore() starts empty.
    static void cleanup();

    void addKeyword(const std::string& keyword);
    void addKeywords(const std::vector<std::string>& keywords);
    void removeKeyword(const std::string& keyword);
    // A snapshot, in no particular order.
    std::vector<std::string> keywords() const;

    // Adds the file's keywords to those in memory; a missing or damaged file adds nothing. A
    // damaged file is kept as "Kestrin.keywords.corrupt-<UTC time>" and the user told once
    // (FileNotices); one that cannot be read or moved aside is never replaced by saveKeywords.
    void loadKeywords();
    // Replaces the file atomically with the keywords in memory; false when it was not written.
    bool saveKeywords();
    // The file's full path, its folder created if needed.
    std::optional<std::string> keywordsFileName();

  private:
    void setDamagedFileAside(const std::string& file, const std::string& reason);

    mutable std::mutex lock_;
    std::unordered_set<std::string> keywords_;
    std::optional<std::string> unreplaceable_;  // a file that was not read and must stay
};

}  // namespace kestrin
