#pragma once

#include "platform/CurlHandles.h"
#include "platform/RunLoop.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// Include only from the transport's own sources (it brings in libcurl).

// The run-loop source that drives the asynchronous transfers of one thread: a single libcurl multi
// handle (so its transfers share one pool of open connections), whose sockets and timer the
// thread's RunLoop waits on. It registers with the loop only while it has transfers.
class CurlMultiSource : public RunLoopSource {
  public:
    class Client {
      public:
        virtual ~Client() = default;
        virtual CURL* curlEasyHandle() = 0;
        // Called on the loop thread after libcurl returns, to hand queued events on.
        virtual void deliverEvents() = 0;
        // The transfer ended with this CURLcode; it has already left the multi handle.
        virtual void transferFinished(int curlCode) = 0;
    };

    // The calling thread's source, created on first use and kept for the thread's life.
    static CurlMultiSource& forCurrentThread();

    CurlMultiSource();
    ~CurlMultiSource() override;
    CurlMultiSource(const CurlMultiSource&) = delete;
    CurlMultiSource& operator=(const CurlMultiSource&) = delete;

    // Owning thread only.
    void add(std::shared_ptr<Client> client);
    // Ends the transfer without a transferFinished call. Owning thread only.
    void remove(Client* client);
    size_t transferCount() const { return clients_.size(); }

    void prepare(std::vector<pollfd>& fds, int& timeoutMs) override;
    void dispatch(const pollfd* fds, size_t count) override;

  private:
    static int onSocket(CURL* easy, curl_socket_t fd, int what, void* user, void* socketUser);
    static int onTimer(CURLM* multi, long timeoutMs, void* user);
    void socketAction(curl_socket_t fd, int mask);
    void collectFinished();
    void updateRegistration();

    CurlMultiHandle multi_;
    std::shared_ptr<RunLoop> loop_;
    bool registered_ = false;
    std::map<curl_socket_t, int> sockets_;  // descriptor -> CURL_POLL_* interest
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::map<CURL*, std::shared_ptr<Client>> clients_;  // by easy handle
};

}  // namespace kestrin
