#pragma once

#include "platform/HttpResponse.h"
#include "platform/KError.h"

#include <optional>
#include <string>

namespace kestrin {

// What a blocking send brings back: the response head and body, or the transport's error.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::string body;
    std::optional<KError> error;

    explicit operator bool() const { return !error; }
    int statusCode() const { return response ? response->statusCode() : 0; }
};

}  // namespace kestrin
