#pragma once

#include "standin/FaultInjector.h"
#include "standin/HttpExchange.h"
#include "standin/OAuthVerifier.h"
#include "standin/RequestRecorder.h"
#include "standin/ServiceState.h"
#include "standin/StandinOptions.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

// What every endpoint shares: options, state, signature checks, faults and the recorder.
class StandinContext {
  public:
    StandinContext(const StandinOptions& options, ServiceState& state, OAuthVerifier& verifier,
                   FaultInjector& faults, RequestRecorder& recorder);

    const StandinOptions& options;
    ServiceState& state;
    OAuthVerifier& verifier;
    FaultInjector& faults;
    RequestRecorder& recorder;

    static int64_t now();
    bool stopping() const { return stopping_; }
    void setStopping() { stopping_ = true; }
    // Waits, waking early when the server stops.
    void sleep(double seconds) const;

    OAuthVerifier::SecretLookup consumers() const;
    // Access tokens of the configured consumer that are in force.
    OAuthVerifier::SecretLookup accessTokens() const;
    // Request tokens of the configured consumer, whatever their approval.
    OAuthVerifier::SecretLookup requestTokens() const;

    // The request as a signature covers it: method, base URI, query and form-body parameters.
    static SignedRequest signedRequest(const HttpExchange& exchange, const UrlCoding::Pairs& query,
                                       const UrlCoding::Pairs& body);
    // Adds the protocol parameters and the outcome of a check to a recorder entry.
    static void recordCheck(const OAuthCheck& check, Value& record);
    // Carries out a fault's delay and its answer ("status", "stat" or "drop"). True when the
    // fault answered the request; false when only a delay was due and the request goes on.
    bool answerFault(HttpExchange& exchange, const Fault& fault, const std::string& method) const;

    // The service's error code for a failed check, and its message.
    static int errorCode(const OAuthCheck& check);
    static std::string errorMessage(const OAuthCheck& check);
    // The OAuth problem name (RFC 5849 problem reporting) and the HTTP status for it.
    static std::string problemName(const OAuthCheck& check);
    static int problemStatus(const OAuthCheck& check);

  private:
    std::atomic<bool> stopping_{false};
};

}  // namespace kestrin
