#pragma once

#include "standin/NonceStore.h"
#include "standin/UrlCoding.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// What a signed request consists of, as the server received it.
struct SignedRequest {
    std::string method;      // "GET", "POST", "PUT"
    std::string baseUri;     // scheme://host[:port]/path, normalised, path as sent
    UrlCoding::Pairs query;  // decoded query parameters
    UrlCoding::Pairs body;   // decoded form-body parameters (empty unless a form body)
    std::vector<std::string> authorization;  // every "Authorization" header value
};

enum class OAuthFailure {
    None,
    Unsigned,           // no protocol parameter anywhere
    ParameterAbsent,    // a required parameter is missing
    ParameterRejected,  // duplicated, misplaced, unknown or malformed parameter
    SignatureMethodRejected,
    VersionRejected,
    ConsumerKeyUnknown,
    TokenRejected,
    TimestampRefused,
    NonceUsed,
    SignatureInvalid,
};

struct OAuthCheck {
    OAuthFailure failure = OAuthFailure::None;
    std::string detail;                             // the parameter concerned, or a short reason
    std::map<std::string, std::string> parameters;  // the protocol parameters, decoded
    std::string baseString;  // set once the signature was computed (for diagnostics)

    bool ok() const { return failure == OAuthFailure::None; }
    const std::string& consumerKey() const { return value("oauth_consumer_key"); }
    const std::string& tokenKey() const { return value("oauth_token"); }
    const std::string& value(const std::string& name) const;
};

// Verifies OAuth 1.0 HMAC-SHA1 signatures the way RFC 5849 (section 3) describes.
class OAuthVerifier {
  public:
    // Returns the secret for a key, or nullopt when the key is not acceptable here.
    using SecretLookup = std::function<std::optional<std::string>(const std::string& key)>;
    enum class TokenUse { Forbidden, Required };

    OAuthVerifier(NonceStore& nonces, int64_t windowSeconds);

    // Checks, in order: parameters present once and in one place, method and version, consumer,
    // token, time stamp, signature, nonce. A nonce is remembered only for a good signature.
    OAuthCheck verify(const SignedRequest& request, const SecretLookup& consumers,
                      const SecretLookup& tokens, TokenUse tokenUse, int64_t now) const;

    // `OAuth realm="x", oauth_nonce="abc"` => {realm,x} {oauth_nonce,abc}; nullopt when malformed.
    static std::optional<UrlCoding::Pairs> parseAuthorization(const std::string& value);
    static std::string baseString(const std::string& method, const std::string& baseUri,
                                  const UrlCoding::Pairs& parameters);
    static std::string signature(const std::string& baseString, const std::string& consumerSecret,
                                 const std::string& tokenSecret);

    int64_t window() const { return window_; }

  private:
    NonceStore& nonces_;
    int64_t window_;
};

}  // namespace kestrin
