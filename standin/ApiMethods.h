#pragma once

#include "standin/ServiceState.h"
#include "standin/UrlCoding.h"

#include <cstdint>
#include <string>

namespace kestrin {

// One JSON API call after its signature was accepted.
struct ApiCall {
    std::string method;
    UrlCoding::Pairs arguments;  // decoded, without "method"
    uint64_t accountId = 0;
    std::string tokenKey;
    std::string access;           // "Public" or "Full"
    std::string permissions;      // "Read", "Add" or "Modify"
    bool secure = false;          // arrived over HTTPS
    bool secureRequired = false;  // the access check must come over HTTPS
    std::string webBase;          // "http://host:port" as the client addressed us
};

// A failure the service reports in its envelope.
struct ApiError {
    int code;
    std::string message;
};

// The JSON API 1.3.0 methods: arguments checked strictly, answers in the service's envelope.
class ApiMethods {
  public:
    explicit ApiMethods(ServiceState& state);

    static bool isKnown(const std::string& method);
    // {"stat":"ok","method":...} with the payload, or {"stat":"fail",...}; never throws.
    Value call(const ApiCall& call);

    static Value failure(const std::string& method, int code, const std::string& message);
    // "Read" 0, "Add" 1, "Modify" 2, anything else -1.
    static int permissionLevel(const std::string& permissions);

    static std::string albumUrl(const std::string& webBase, const Value& album);
    static std::string imageUrl(const std::string& webBase, const Value& album, const Value& image);
    // The image as smugmug.images.get describes it.
    static Value imageRecord(const std::string& webBase, const Value& album, const Value& image);

  private:
    Value dispatch(const ApiCall& call, Value& account);

    ServiceState& state_;
};

}  // namespace kestrin
