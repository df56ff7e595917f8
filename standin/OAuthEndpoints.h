#pragma once

#include "standin/StandinContext.h"

#include <optional>
#include <string>

namespace kestrin {

// The three steps of the OAuth 1.0 authorisation: request token, the user's approval page and
// the exchange for an access token. Answers are form-encoded; failures carry "oauth_problem".
class OAuthEndpoints {
  public:
    explicit OAuthEndpoints(StandinContext& context);

    void requestToken(HttpExchange& exchange);
    void authorize(HttpExchange& exchange);
    void accessToken(HttpExchange& exchange);

    // How long a request token waits for its approval and exchange.
    static constexpr int64_t kRequestTokenLifetime = 3600;

  private:
    // The fault, parameter and signature checks both token steps share. Nothing when the
    // exchange has been answered already (a fault or a refusal).
    std::optional<OAuthCheck> signedTokenRequest(HttpExchange& exchange,
                                                 const std::string& endpoint,
                                                 OAuthVerifier::TokenUse tokenUse);
    bool readParameters(HttpExchange& exchange, UrlCoding::Pairs& query, UrlCoding::Pairs& body);
    void problem(HttpExchange& exchange, int status, const std::string& name,
                 const std::string& extra = "");
    void page(HttpExchange& exchange, int status, const std::string& title,
              const std::string& bodyHtml);
    void showApproval(HttpExchange& exchange, const UrlCoding::Pairs& query);
    void decide(HttpExchange& exchange);

    StandinContext& context_;
};

}  // namespace kestrin
