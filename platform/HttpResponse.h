#pragma once

#include "platform/HttpHeaders.h"

#include <cstdint>
#include <string>

namespace kestrin {

// The head of an HTTP answer.
class HttpResponse {
  public:
    HttpResponse() = default;
    HttpResponse(std::string url, int statusCode, HttpHeaders headers)
        : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

    // The address that answered (after redirects).
    const std::string& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    const HttpHeaders& allHeaderFields() const { return headers_; }
    // Content-Length, or -1 when the answer does not say.
    int64_t expectedContentLength() const;

    std::string description() const;

  private:
    std::string url_;
    int statusCode_ = 0;
    HttpHeaders headers_;
};

}  // namespace kestrin
