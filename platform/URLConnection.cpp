/*
 * Runs HTTP requests through libcurl in two ways. sendSynchronousRequest drives a per-thread easy
 * handle with curl_easy_perform, and a Collector gathers the head and body into an HttpResult. An
 * asynchronous URLConnection owns a State that is both the CurlTransfer's event sink and a client
 * of the thread's CurlMultiSource. Transfer callbacks queue events in State::pending, and
 * deliverEvents hands them to the delegate, stopping at cancellation or at the first terminal
 * event. start() puts the connection in a shared_ptr before begin() runs, because begin() and
 * deliver() call shared_from_this.
 */
#include "platform/URLConnection.h"

#include "platform/CurlHandles.h"
#include "platform/CurlMultiSource.h"
#include "platform/CurlTransfer.h"
#include "platform/RunLoop.h"

#include <variant>
#include <vector>

namespace kestrin {

namespace {

// Collects a blocking exchange.
class Collector : public CurlTransfer::Events {
  public:
    explicit Collector(HttpResult& result) : result_(result) {}
    void transferReceivedResponse(HttpResponse response) override {
        result_.response = std::move(response);
        result_.body.clear();  // the body so far belonged to an earlier head
    }
    void transferReceivedData(const char* data, size_t size) override {
        result_.body.append(data, size);
    }
    void transferSentBodyData(int64_t, int64_t, int64_t) override {}

  private:
    HttpResult& result_;
};

}  // namespace

HttpResult URLConnection::sendSynchronousRequest(const HttpRequest& request) {
    // One handle per thread keeps its connections open for the thread's next request.
    thread_local CurlEasyHandle easy = makeCurlEasyHandle();
    HttpResult result;
    Collector collector(result);
    CurlTransfer transfer(easy.get(), collector);
    // When configure refuses the request, perform is never called, and the result carries whatever
    // configure wrote to result.error.
    if (!transfer.configure(request, &result.error)) return result;
    CURLcode code = curl_easy_perform(easy.get());
    if (code != CURLE_OK) {
        result.error = transfer.errorForResult(code);
        // On a transport failure the partial body is dropped; a response head that already arrived
        // stays in the result.
        result.body.clear();
    }
    return result;
}

// Transfer callbacks only append to pending; the delegate learns of the events one by one through
// deliver when deliverEvents drains the queue.
struct URLConnection::State : CurlMultiSource::Client, CurlTransfer::Events {
    struct Response {
        HttpResponse response;
    };
    struct Data {
        std::string bytes;
    };
    struct Sent {
        int64_t written, total, expected;
    };
    struct Failed {
        KError error;
    };
    struct Finished {};
    using Event = std::variant<Response, Data, Sent, Failed, Finished>;

    URLConnection* owner = nullptr;
    CurlEasyHandle easy;
    std::unique_ptr<CurlTransfer> transfer;
    CurlMultiSource* source = nullptr;
    std::vector<Event> pending;
    // Set when a Failed or Finished event is delivered; any event after that is dropped.
    bool ended = false;

    CURL* curlEasyHandle() override { return easy.get(); }

    void transferReceivedResponse(HttpResponse response) override {
        pending.emplace_back(Response{std::move(response)});
    }
    void transferReceivedData(const char* data, size_t size) override {
        // Consecutive chunks of one callback round become one event.
        if (!pending.empty())
            if (auto* d = std::get_if<Data>(&pending.back())) {
                // For example, two 16 KB chunks in a row become one 32 KB Data event, while a Sent
                // event between them would start a new Data event.
                d->bytes.append(data, size);
                return;
            }
        pending.emplace_back(Data{std::string(data, size)});
    }
    void transferSentBodyData(int64_t written, int64_t total, int64_t expected) override {
        pending.emplace_back(Sent{written, total, expected});
    }
    // cancelled_ is atomic, so a cancel() from any thread is seen here by the transfer.
    bool transferShouldAbort() const override { return owner->cancelled_; }

    void deliverEvents() override {
        // The queue is moved out first, so anything appended to pending during delivery waits for
        // the next round instead of disturbing this loop.
        auto events = std::move(pending);
        pending.clear();
        for (auto& event : events) {
            // After a cancel or a terminal event, the rest of this batch is discarded, not kept
            // for later.
            if (owner->cancelled_ || ended) return;
            deliver(event);
        }
    }

    void transferFinished(int curlCode) override {
        // Final upload progress and the events already queued go out first, so Finished or Failed
        // always comes last.
        transfer->reportFinalUploadProgress();
        deliverEvents();
        if (curlCode == CURLE_OK)
            pending.emplace_back(Finished{});
        else
            pending.emplace_back(Failed{transfer->errorForResult(curlCode)});
        deliverEvents();
    }

    void deliver(Event& event) {
        // The delegate may drop its last reference to the connection while being told.
        auto keep = owner->shared_from_this();
        // The local copy keeps the delegate alive through its own callback, even after delegate_
        // is reset for a terminal event.
        auto delegate = owner->delegate_;
        if (!delegate) return;
        URLConnection& c = *owner;
        // An event handler's exception stops at this edge; the run loop and the other
        // connections carry on.
        try {
            if (auto* r = std::get_if<Response>(&event)) {
                delegate->didReceiveResponse(c, r->response);
            } else if (auto* d = std::get_if<Data>(&event)) {
                delegate->didReceiveData(c, d->bytes);
            } else if (auto* s = std::get_if<Sent>(&event)) {
                delegate->didSendBodyData(c, s->written, s->total, s->expected);
            } else if (auto* f = std::get_if<Failed>(&event)) {
                // The flag is set and the delegate released before the call, so nothing follows
                // the terminal callback even if it throws or cancels.
                ended = true;
                owner->delegate_.reset();
                delegate->didFailWithError(c, f->error);
            } else {
                ended = true;
                owner->delegate_.reset();
                delegate->connectionDidFinishLoading(c);
            }
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
        }
    }
};

URLConnection::URLConnection(const HttpRequest& request,
                             std::shared_ptr<URLConnectionDelegate> delegate)
    : request_(request),
      delegate_(std::move(delegate)),
      loop_(RunLoop::currentShared()),
      state_(std::make_unique<State>()) {
    // The back pointer stays valid while the State lives, because the connection owns the State
    // through state_.
    state_->owner = this;
}

URLConnection::~URLConnection() = default;

std::shared_ptr<URLConnection> URLConnection::start(const HttpRequest& request,
                                                    URLConnectionDelegate* delegate) {
    // Not owned: an aliasing pointer that keeps nothing alive.
    return start(request, std::shared_ptr<URLConnectionDelegate>(
                              std::shared_ptr<URLConnectionDelegate>(), delegate));
}

std::shared_ptr<URLConnection> URLConnection::start(
    const HttpRequest& request, std::shared_ptr<URLConnectionDelegate> delegate) {
    // Only a shared_ptr owner makes the shared_from_this call in begin() valid.
    std::shared_ptr<URLConnection> connection(new URLConnection(request, std::move(delegate)));
    connection->begin();
    return connection;
}

void URLConnection::begin() {
    State& s = *state_;
    s.easy = makeCurlEasyHandle();
    s.transfer = std::make_unique<CurlTransfer>(s.easy.get(), s);
    std::optional<KError> refused;
    if (!s.transfer->configure(request_, &refused)) {
        // Reported from the loop, like every other outcome, never from inside start().
        RunLoop::current().post([self = shared_from_this(), error = *refused] {
            self->state_->pending.emplace_back(State::Failed{error});
            self->state_->deliverEvents();
        });
        return;
    }
    s.source = &CurlMultiSource::forCurrentThread();
    // This aliasing pointer points at the State but shares the connection's ownership, so the
    // multi source keeps the whole connection alive while the transfer is registered.
    s.source->add(std::shared_ptr<CurlMultiSource::Client>(shared_from_this(), &s));
}

void URLConnection::cancel() {
    // exchange makes every cancel after the first return at once.
    if (cancelled_.exchange(true)) return;
    auto loop = loop_.lock();
    // If the starting loop is gone, only the flag is set; transferShouldAbort and deliverEvents
    // still read it.
    if (!loop) return;
    // The multi handle belongs to the loop's thread: the transfer leaves it there.
    loop->post([weak = weak_from_this()] {
        // The weak capture lets a connection released in the meantime be destroyed; the task then
        // does nothing.
        auto self = weak.lock();
        if (!self) return;
        // source is still null when configure refused the request, so there is nothing to remove
        // then.
        if (self->state_->source) self->state_->source->remove(self->state_.get());
        self->delegate_.reset();
    });
}

}  // namespace kestrin
