#pragma once

#include "standin/ApiEndpoint.h"
#include "standin/ControlEndpoint.h"
#include "standin/FaultInjector.h"
#include "standin/NonceStore.h"
#include "standin/OAuthEndpoints.h"
#include "standin/OAuthVerifier.h"
#include "standin/RequestRecorder.h"
#include "standin/ServiceState.h"
#include "standin/StandinContext.h"
#include "standin/StandinOptions.h"
#include "standin/UploadEndpoint.h"
#include "standin/WebPages.h"

#include <httplib.h>

#include <memory>
#include <string>

namespace kestrin {

// The stand-in service: one plain HTTP listener and optionally one HTTPS listener, both serving
// every endpoint, so that the API host, the secure API host and the upload host can all point
// at it.
class StandinServer {
  public:
    explicit StandinServer(StandinOptions options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Opens the state and binds the listeners; false with a reason on failure.
    bool start(std::string& error);
    // "kestrin-standin http=HOST:PORT https=HOST:PORT"
    std::string announcement() const;
    // Serves until stop() is called (from any thread).
    void run();
    void stop();

  private:
    void configure(httplib::Server& server, bool secure);
    void handle(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader, bool secure);
    void route(HttpExchange& exchange);

    StandinOptions options_;
    ServiceState state_;
    NonceStore nonces_;
    OAuthVerifier verifier_;
    FaultInjector faults_;
    RequestRecorder recorder_;
    StandinContext context_;
    ApiEndpoint api_;
    OAuthEndpoints oauth_;
    UploadEndpoint upload_;
    ControlEndpoint control_;
    WebPages web_;
    httplib::Server http_;
    std::unique_ptr<httplib::SSLServer> https_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

}  // namespace kestrin
