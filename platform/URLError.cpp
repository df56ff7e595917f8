/*
 * Builds KError values in the URL error domain. make fills in the description and the failing
 * address. fromCurlCode maps a libcurl result onto one of URLError's codes, passes it through
 * make, and adds the raw curl code.
 */
#include "platform/URLError.h"

#include <curl/curl.h>

namespace kestrin {

KError URLError::make(int code, const std::string& url, const std::string& description) {
    Value info = Value::object();
    info[kLocalizedDescriptionKey] = description;
    // An empty address leaves the failing-URL key out instead of storing an empty string.
    if (!url.empty()) info[kFailingURLStringKey] = url;
    return KError(kDomain, code, std::move(info));
}

KError URLError::fromCurlCode(int curlCode, const std::string& url, const std::string& detail) {
    // Any CURLcode not listed below, CURLE_OK included, stays kUnknown.
    int code = kUnknown;
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            code = kUnsupportedURL;
            break;
        case CURLE_URL_MALFORMAT:
            code = kBadURL;
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            code = kCannotFindHost;
            break;
        case CURLE_COULDNT_CONNECT:
            code = kCannotConnectToHost;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            code = kTimedOut;
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            code = kHTTPTooManyRedirects;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            code = kBadServerResponse;
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            code = kNetworkConnectionLost;
            break;
        case CURLE_BAD_CONTENT_ENCODING:
            code = kCannotDecodeContentData;
            break;
        case CURLE_READ_ERROR:
        case CURLE_SEND_FAIL_REWIND:
            code = kRequestBodyStreamExhausted;
            break;
        // libcurl returns this code when one of the transfer's callbacks asks it to stop, so a
        // cancelled transfer shows up as kCancelled.
        case CURLE_ABORTED_BY_CALLBACK:
            code = kCancelled;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            code = kServerCertificateUntrusted;
            break;
        case CURLE_SSL_CERTPROBLEM:
            code = kClientCertificateRejected;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            code = kSecureConnectionFailed;
            break;
        default:
            break;
    }
    // A certificate that is merely out of date deserves its own code.
    if (code == kServerCertificateUntrusted && detail.find("expired") != std::string::npos)
        code = kServerCertificateHasBadDate;

    // The generic message gets curl's error buffer appended only when the buffer adds something.
    // For example, code 28 with the detail "Connection timed out after 5000 milliseconds" gives
    // "Timeout was reached: Connection timed out after 5000 milliseconds".
    std::string text = curl_easy_strerror(static_cast<CURLcode>(curlCode));
    if (!detail.empty() && detail != text) text += ": " + detail;
    KError error = make(code, url, text);
    // The raw curl code is kept because several results share one code here, such as
    // CURLE_SEND_ERROR and CURLE_RECV_ERROR.
    error.userInfo[kCurlCodeKey] = curlCode;
    return error;
}

}  // namespace kestrin
