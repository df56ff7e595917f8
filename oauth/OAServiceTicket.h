#pragma once

#include "oauth/OAMutableURLRequest.h"
#include "platform/HttpResponse.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrin {

// The outcome of a fetch: the request, the response head, the body and whether the status was
// below 400.
class OAServiceTicket {
  public:
    OAServiceTicket(std::shared_ptr<OAMutableURLRequest> request,
                    std::optional<HttpResponse> response, std::optional<std::string> data,
                    bool didSucceed)
        : request_(std::move(request)),
          response_(std::move(response)),
          data_(std::move(data)),
          didSucceed_(didSucceed) {}

    const std::shared_ptr<OAMutableURLRequest>& request() const { return request_; }
    const std::optional<HttpResponse>& response() const { return response_; }
    const std::optional<std::string>& data() const { return data_; }
    bool didSucceed() const { return didSucceed_; }
    // The data as UTF-8 text; none without data or when it is not valid UTF-8.
    std::optional<std::string> body() const;

    std::string description() const;

  private:
    std::shared_ptr<OAMutableURLRequest> request_;
    std::optional<HttpResponse> response_;
    std::optional<std::string> data_;
    bool didSucceed_ = false;
};

}  // namespace kestrin
