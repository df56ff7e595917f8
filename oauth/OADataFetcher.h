#pragma once

#include "logging/Log.h"
#include "oauth/OAMutableURLRequest.h"
#include "oauth/OAServiceTicket.h"
#include "platform/URLConnection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

// Sends a signed request and hands the outcome to its caller: the finish handler for any answer
// (a 401 included, with didSucceed false), the fail handler for a transport failure. Never throws.
class OADataFetcher : public URLConnectionDelegate {
  public:
    L4_LOGGABLE_ROOT(OADataFetcher)

    using FinishHandler =
        std::function<void(const OAServiceTicket& ticket, const std::string& data)>;
    using FailHandler = std::function<void(const OAServiceTicket& ticket, const KError& error)>;

    // A token answer is a short form; anything longer is refused by the transport.
    static constexpr size_t kMaximumAnswerSize = 16u << 10;
    // Seconds a token request may take in all.
    static constexpr double kDeadline = 30.0;

    OADataFetcher() = default;
    // Cancels a fetch still running (call it on the thread that started the fetch).
    ~OADataFetcher() override;
    OADataFetcher(const OADataFetcher&) = delete;
    OADataFetcher& operator=(const OADataFetcher&) = delete;

    // Prepares (signs) the request (without limits of its own it gets the two above), blocks until
    // the answer is in, then calls a handler.
    void fetchDataWithSynchronousRequest(std::shared_ptr<OAMutableURLRequest> request,
                                         FinishHandler didFinish, FailHandler didFail);
    // Prepares the request and starts it on the calling thread's run loop; the handler runs
    // there. The fetcher must stay alive until then.
    void fetchDataWithRequest(std::shared_ptr<OAMutableURLRequest> request, FinishHandler didFinish,
                              FailHandler didFail);

    const std::shared_ptr<OAMutableURLRequest>& request() const { return request_; }
    const std::optional<HttpResponse>& response() const { return response_; }
    const std::string& responseData() const { return responseData_; }
    const std::shared_ptr<URLConnection>& connection() const { return connection_; }

    // URLConnectionDelegate
    void didReceiveResponse(URLConnection&, const HttpResponse& response) override;
    void didReceiveData(URLConnection&, std::string_view data) override;
    void didFailWithError(URLConnection&, const KError& error) override;
    void connectionDidFinishLoading(URLConnection&) override;

  private:
    bool succeeded() const { return response_ && response_->statusCode() < 400; }

    std::shared_ptr<OAMutableURLRequest> request_;
    std::optional<HttpResponse> response_;
    std::string responseData_;
    std::shared_ptr<URLConnection> connection_;
    FinishHandler didFinish_;
    FailHandler didFail_;
};

}  // namespace kestrin
