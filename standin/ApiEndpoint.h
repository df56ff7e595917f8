#pragma once

#include "standin/ApiMethods.h"
#include "standin/StandinContext.h"

namespace kestrin {

// "/services/api/json/1.3.0/": parses the query (and a form body), checks the signature with an
// access token and hands the call to ApiMethods.
class ApiEndpoint {
  public:
    explicit ApiEndpoint(StandinContext& context);
    void handle(HttpExchange& exchange);

  private:
    void fail(HttpExchange& exchange, int status, const std::string& method, int code,
              const std::string& message);

    StandinContext& context_;
    ApiMethods methods_;
};

}  // namespace kestrin
