#pragma once

#include "standin/StateJournal.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin {

using Value = nlohmann::json;

// Everything the stand-in knows (accounts and their galleries, categories, images, tokens), held
// as one JSON document in memory and on disk: "state.json" of the data folder, rewritten
// atomically, plus "state.journal" with the images stored since. Every change is on disk before
// the call that saves it returns. Callers hold lock() while they read or change root().
// No identifier of a kind is left to hand out.
struct IdentifiersExhausted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ServiceState {
  public:
    explicit ServiceState(std::filesystem::path dataDirectory);
    ~ServiceState();
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    // Locks the folder against a second instance, loads "state.json" and the journal or builds the
    // state from the seed (the built-in one without), removes temporary and orphaned files, and
    // saves.
    bool open(const Value* seed, const std::string& consumerKey,
              std::optional<uint64_t> firstImageId, std::string& error);

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    Value& root() { return root_; }
    // Writes the whole state; the journal starts afresh.
    bool save(std::string& error);
    // Saves one image of an account, new or changed, as root() holds it now: appended to the
    // journal, so that the cost does not grow with the images already stored.
    bool saveImage(uint64_t accountId, const Value& image, std::string& error);

    // Identifiers are unique per kind ("Album", "Image", ...) over all accounts. Throws
    // IdentifiersExhausted rather than pass 2^64-1.
    uint64_t allocateId(const std::string& kind);
    bool setNextId(const std::string& kind, uint64_t next, std::string& error);

    const std::filesystem::path& dataDirectory() const { return directory_; }
    std::filesystem::path temporaryDirectory() const { return directory_ / "tmp"; }
    std::filesystem::path imageDirectory() const { return directory_ / "images"; }
    // Files on their way out; emptied when the state is opened.
    std::filesystem::path trashDirectory() const { return directory_ / "trash"; }

    Value* account(uint64_t id);
    Value* token(const std::string& key);
    // The element of a list of objects whose "id" is the given one, or nullptr.
    static Value* byId(Value& list, uint64_t id);

    // The web-address form of a name: "Summer Trip 2024!" => "Summer-Trip-2024".
    static std::string niceNameFrom(const std::string& name);

    static const char* const kKinds[];
    static Value builtInSeed();
    // Turns a seed into a state: fills in identifiers, keys and defaults, resolves names.
    static bool stateFromSeed(const Value& seed, const std::string& consumerKey, Value& state,
                              std::string& error);

  private:
    void removeStrayFiles();
    bool replay(const std::vector<Value>& records, std::string& error);

    std::filesystem::path directory_;
    std::mutex mutex_;
    Value root_;
    int lockFd_ = -1;
    StateJournal journal_;
    uint64_t snapshot_ = 0;  // the number of the last snapshot written
    uint64_t snapshotBytes_ = 0;
};

}  // namespace kestrin
