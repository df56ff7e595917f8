#pragma once

#include "platform/HttpBody.h"
#include "platform/HttpHeaders.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

// A mutable HTTP request: address, method, header fields (case-insensitive names), body,
// time-out and cache policy.
class HttpRequest {
  public:
    enum class CachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };
    static constexpr double kDefaultTimeoutInterval = 60.0;

    HttpRequest() = default;
    explicit HttpRequest(std::string url,
                         CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy,
                         double timeoutInterval = kDefaultTimeoutInterval);
    virtual ~HttpRequest() = default;
    HttpRequest(const HttpRequest&) = default;
    HttpRequest& operator=(const HttpRequest&) = default;

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }

    // "GET" unless set.
    const std::string& HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

    const HttpHeaders& allHTTPHeaderFields() const { return headers_; }
    HttpHeaders& allHTTPHeaderFields() { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
        return headers_.get(name);
    }
    void setValue(std::string value, const std::string& field) {
        headers_.set(field, std::move(value));
    }
    void addValue(const std::string& value, const std::string& field) {
        headers_.add(field, value);
    }

    const HttpBody& HTTPBody() const { return body_; }
    void setHTTPBody(HttpBody body) { body_ = std::move(body); }

    // Seconds without progress after which the request fails with a time-out.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    // Seconds the whole exchange may take, however steadily bytes move; 0 for no limit.
    double totalTimeoutInterval() const { return totalTimeoutInterval_; }
    void setTotalTimeoutInterval(double seconds) { totalTimeoutInterval_ = seconds; }

    // Largest answer body accepted, counted after content decoding; a larger one fails the
    // request with URLError::kDataLengthExceedsMaximum. 0 for no limit.
    size_t maximumResponseSize() const { return maximumResponseSize_; }
    void setMaximumResponseSize(size_t bytes) { maximumResponseSize_ = bytes; }

    // A body that moves slower than `bytesPerSecond` over any `windowSeconds` fails the request
    // with a time-out (URLError::kTimedOut); 0 for no such rule. With it, the idle time-out no
    // longer counts the wait for the answer: answerDeadline() does.
    double minimumSendRate() const { return minimumSendRate_; }
    double sendRateWindow() const { return sendRateWindow_; }
    void setMinimumSendRate(double bytesPerSecond, double windowSeconds) {
        minimumSendRate_ = bytesPerSecond;
        sendRateWindow_ = windowSeconds;
    }
    // Seconds the answer may take after the last body byte went out; 0 for no limit.
    double answerDeadline() const { return answerDeadline_; }
    void setAnswerDeadline(double seconds) { answerDeadline_ = seconds; }
    // Most body bytes sent per second; 0 for no limit.
    std::int64_t maximumSendSpeed() const { return maximumSendSpeed_; }
    void setMaximumSendSpeed(std::int64_t bytesPerSecond) { maximumSendSpeed_ = bytesPerSecond; }

    // The transport keeps no cache, so every policy loads from the origin.
    CachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }

    // Why the transport would refuse to send this request (a header name or value that could
    // split the request), or nullopt when it is fit to send.
    std::optional<std::string> validationProblem() const;

    // "<HttpRequest: GET url>": no header values, no body, so never a credential.
    virtual std::string description() const;

  private:
    std::string url_;
    std::string method_ = "GET";
    HttpHeaders headers_;
    HttpBody body_;
    double timeoutInterval_ = kDefaultTimeoutInterval;
    double totalTimeoutInterval_ = 0;
    size_t maximumResponseSize_ = 0;
    double minimumSendRate_ = 0;
    double sendRateWindow_ = 0;
    double answerDeadline_ = 0;
    std::int64_t maximumSendSpeed_ = 0;
    CachePolicy cachePolicy_ = CachePolicy::UseProtocolCachePolicy;
};

}  // namespace kestrin
