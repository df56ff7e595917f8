#pragma once

#include "logging/Log.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResult.h"
#include "platform/URLConnectionDelegate.h"

#include <atomic>
#include <memory>

namespace kestrin {

class RunLoop;

// URL loading over libcurl: a blocking send, and an asynchronous connection whose events arrive
// on the RunLoop of the thread that started it while that thread runs its loop. Connections to
// the same host are reused: by the blocking sends of one thread, and by the asynchronous
// connections of one run loop.
class URLConnection : public std::enable_shared_from_this<URLConnection> {
  public:
    L4_LOGGABLE_ROOT(URLConnection)

    // Blocks until the answer is in, the time-out passes or the transport fails.
    static HttpResult sendSynchronousRequest(const HttpRequest& request);

    // Starts at once on the calling thread's run loop. The delegate must outlive the connection
    // unless the connection is cancelled first on that thread; the shared form keeps it alive
    // until the last event. A request the transport refuses (a header value with a line break,
    // an unreadable body file) fails through didFailWithError, never silently.
    static std::shared_ptr<URLConnection> start(const HttpRequest& request,
                                                URLConnectionDelegate* delegate);
    static std::shared_ptr<URLConnection> start(const HttpRequest& request,
                                                std::shared_ptr<URLConnectionDelegate> delegate);

    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    // From any thread: no event is delivered after this returns (except one already being
    // delivered on the loop thread), the transfer ends and the loop wakes up.
    void cancel();
    bool isCancelled() const { return cancelled_; }

    const HttpRequest& originalRequest() const { return request_; }

    std::string description() const { return "<URLConnection: " + request_.description() + ">"; }

  private:
    struct State;
    URLConnection(const HttpRequest& request, std::shared_ptr<URLConnectionDelegate> delegate);
    void begin();

    HttpRequest request_;
    std::shared_ptr<URLConnectionDelegate> delegate_;  // loop thread only
    std::weak_ptr<RunLoop> loop_;
    std::atomic<bool> cancelled_{false};
    std::unique_ptr<State> state_;
};

}  // namespace kestrin
