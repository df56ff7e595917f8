#pragma once

#include "platform/KError.h"

#include <string>

namespace kestrin {

// Errors of the URL-loading transport. The codes are those the platform's URL loading system
// uses for the same situations, so that callers can tell a time-out from a refused certificate.
class URLError {
  public:
    static constexpr const char* kDomain = "KestrinURLErrorDomain";
    // User-info keys: the address that failed, and the libcurl result behind the error.
    static constexpr const char* kFailingURLStringKey = "NSErrorFailingURLStringKey";
    static constexpr const char* kCurlCodeKey = "KestrinCurlCode";

    static constexpr int kUnknown = -1;
    static constexpr int kCancelled = -999;
    static constexpr int kBadURL = -1000;
    static constexpr int kTimedOut = -1001;
    static constexpr int kUnsupportedURL = -1002;
    static constexpr int kCannotFindHost = -1003;
    static constexpr int kCannotConnectToHost = -1004;
    static constexpr int kNetworkConnectionLost = -1005;
    static constexpr int kHTTPTooManyRedirects = -1007;
    static constexpr int kBadServerResponse = -1011;
    static constexpr int kCannotDecodeContentData = -1016;
    static constexpr int kDataLengthExceedsMaximum = -1103;
    static constexpr int kRequestBodyStreamExhausted = -1021;
    static constexpr int kCannotOpenFile = -3000;
    static constexpr int kSecureConnectionFailed = -1200;
    static constexpr int kServerCertificateHasBadDate = -1201;
    static constexpr int kServerCertificateUntrusted = -1202;
    static constexpr int kClientCertificateRejected = -1205;
    // Refused before anything was sent: a header field that would break the request's framing.
    static constexpr int kInvalidRequest = -2000;

    static KError make(int code, const std::string& url, const std::string& description);
    // The one mapping from a libcurl result (CURLcode) to an error; `detail` is curl's error
    // buffer, which names the cause more precisely than the code's generic text.
    static KError fromCurlCode(int curlCode, const std::string& url, const std::string& detail);
};

}  // namespace kestrin
