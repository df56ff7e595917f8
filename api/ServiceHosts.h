#pragma once

#include <string>

namespace kestrin {

// Where the service lives: the plain and the secure API host and the upload host, each
// "host[:port]". The service's public hosts unless KESTRIN_API_HOST, KESTRIN_SECURE_API_HOST or
// KESTRIN_UPLOAD_HOST name others (the local stand-in, in tests and demos). Read at every call.
class ServiceHosts {
  public:
    static constexpr const char* kDefaultApiHost = "api.smugmug.com";
    static constexpr const char* kDefaultSecureApiHost = "api.smugmug.com";
    static constexpr const char* kDefaultUploadHost = "upload.smugmug.com";

    static std::string apiHost();
    static std::string secureApiHost();
    static std::string uploadHost();

    // "host", "host:port", "[::1]:port": letters, digits and ".-:[]" only, so that a value can
    // never change the path or authority of an address built from it.
    static bool isValidHost(const std::string& host);
};

}  // namespace kestrin
