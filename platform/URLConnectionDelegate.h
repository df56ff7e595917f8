#pragma once

#include "platform/HttpResponse.h"
#include "platform/KError.h"

#include <cstdint>
#include <string_view>

namespace kestrin {

class URLConnection;

// Receives the events of an asynchronous URLConnection, on the run loop of the thread that started
// it. After didFailWithError or connectionDidFinishLoading, or once cancel() has returned, nothing
// more arrives.
class URLConnectionDelegate {
  public:
    virtual ~URLConnectionDelegate() = default;
    // A response head; a later one replaces it (the body collected so far belongs to the old one).
    virtual void didReceiveResponse(URLConnection&, const HttpResponse&) {}
    virtual void didReceiveData(URLConnection&, std::string_view) {}
    // Body bytes handed to the network: this step, the running total and the body's size.
    virtual void didSendBodyData(URLConnection&, int64_t /*bytesWritten*/,
                                 int64_t /*totalBytesWritten*/,
                                 int64_t /*totalBytesExpectedToWrite*/) {}
    virtual void didFailWithError(URLConnection&, const KError&) {}
    virtual void connectionDidFinishLoading(URLConnection&) {}
};

}  // namespace kestrin
