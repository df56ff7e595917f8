#pragma once

#include "standin/StandinContext.h"

namespace kestrin {

// "/_standin/...": faults, recorded requests, the state, tokens and identifiers for tests and
// benchmarks, and a discard endpoint. Loopback clients only; JSON in and out.
class ControlEndpoint {
  public:
    explicit ControlEndpoint(StandinContext& context);
    void handle(HttpExchange& exchange);

  private:
    bool readJson(HttpExchange& exchange, Value& out);
    void error(HttpExchange& exchange, int status, const std::string& message);
    void createToken(HttpExchange& exchange);
    void approve(HttpExchange& exchange);
    Value* findAccount(const Value& reference);

    StandinContext& context_;
};

}  // namespace kestrin
