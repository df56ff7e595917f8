/*
 * Creates libcurl easy and multi handles inside their owners, running libcurl's global set-up
 * first.
 */
#include "platform/CurlHandles.h"

#include <new>
#include <stdexcept>

namespace kestrin {

void ensureCurlGlobalInit() {
    // The function-local static runs curl_global_init once even with threads racing; its result is
    // kept, so after a failure every later call throws again.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
}

CurlEasyHandle makeCurlEasyHandle() {
    ensureCurlGlobalInit();
    CurlEasyHandle easy(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    return easy;
}

CurlMultiHandle makeCurlMultiHandle() {
    ensureCurlGlobalInit();
    CurlMultiHandle multi(curl_multi_init());
    if (!multi) throw std::bad_alloc();
    return multi;
}

}  // namespace kestrin
