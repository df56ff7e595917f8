#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin {

using Value = nlohmann::json;

// One injected failure: which requests it hits, what happens to them and how often.
struct Fault {
    uint64_t id = 0;
    std::string target;  // an API method name, "upload", "oauth.getRequestToken", ..., or "*"
    std::optional<std::string> file;  // uploads only: the file name
    std::optional<int> status;        // answer with this HTTP status and body
    std::string body;
    std::string contentType = "text/plain";
    std::optional<int> statCode;  // answer "stat":"fail" with this code and message
    std::string statMessage;
    double delaySeconds = 0;            // wait before answering
    std::optional<uint64_t> dropAfter;  // break the connection after this many body bytes
    // Uploads only: store the image as usual, then break the connection instead of answering.
    bool loseAnswer = false;
    // Extra header fields of a "status" answer ("Retry-After": "2").
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<uint64_t> remaining;  // nullopt: always
    uint64_t hits = 0;

    Value describe() const;
};

// The faults the control interface installed; the first that matches a request hits it.
class FaultInjector {
  public:
    // Spec: {"match": "smugmug.albums.get", "file": "a.jpg", "status": 503, "body": "...",
    //        "headers": {"Retry-After": "2"}, "stat": {"code": 5, "message": "..."},
    //        "delay": 1.5, "drop": 1024, "lose": true, "times": 2}
    std::optional<uint64_t> add(const Value& spec, std::string& error);
    std::optional<Fault> take(const std::string& target, const std::string& fileName);
    void clear();
    bool remove(uint64_t id);
    Value list() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    uint64_t nextId_ = 1;
};

}  // namespace kestrin
