#pragma once

#include "logging/Log.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"
#include "platform/KError.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrin {

// One HTTP exchange on a libcurl easy handle: sets the handle up from an HttpRequest (TLS always
// verified, the extra CA of KESTRIN_CA_FILE trusted besides the system's or alone where the
// system has no bundle, no cache, idle time-out) and turns curl's callbacks into response heads,
// body chunks and upload progress. Used by the blocking send and by the asynchronous connection
// alike.
class CurlTransfer {
  public:
    L4_LOGGABLE_ROOT(CurlTransfer)

    // Receives the transfer's events; called from inside libcurl, so it must not touch curl.
    class Events {
      public:
        virtual ~Events() = default;
        // A final (not 1xx, not a followed redirect) response head.
        virtual void transferReceivedResponse(HttpResponse response) = 0;
        virtual void transferReceivedData(const char* data, size_t size) = 0;
        virtual void transferSentBodyData(int64_t bytesWritten, int64_t totalBytesWritten,
                                          int64_t totalBytesExpectedToWrite) = 0;
        // Polled by every callback; true aborts the transfer at once.
        virtual bool transferShouldAbort() const { return false; }
    };

    // `easy` is borrowed; it is reset first, which keeps its pool of open connections.
    CurlTransfer(void* easy, Events& events);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the handle up for the request; false with the reason when it must not be sent.
    bool configure(const HttpRequest& request, ErrorOut error);

    // Tells the events of body bytes that went out since the last progress call: a transfer can
    // end before curl reports its last bytes, and whether the whole body left matters.
    void reportFinalUploadProgress();

    // The error for a finished transfer's CURLcode (a body read failure keeps its own text).
    KError errorForResult(int curlCode) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrin
