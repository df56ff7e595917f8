#pragma once

// Owners of libcurl's C handles. Include only from the transport's own sources.

#include <curl/curl.h>

#include <memory>

namespace kestrin {

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libcurl's global set-up, done once per process before the first handle.
void ensureCurlGlobalInit();

// New handles; they never return null (an allocation failure throws std::bad_alloc).
CurlEasyHandle makeCurlEasyHandle();
CurlMultiHandle makeCurlMultiHandle();

}  // namespace kestrin
