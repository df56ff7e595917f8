/*
 * Verifies OAuth 1.0 HMAC-SHA1 signed requests and returns an OAuthCheck whose failure and detail
 * name the first check that failed. verify collects the protocol parameters from a single
 * Authorization header, or else from the query and form body. It then checks presence, signature
 * method and version, and looks up the consumer and token through caller-supplied lookups. Next
 * come the time stamp window and a recomputed signature over the base string. The nonce is
 * recorded in the shared NonceStore only after everything else passes. The static helpers
 * parseAuthorization, baseString and signature feed verify and can also be called on their own.
 */
#include "standin/OAuthVerifier.h"

#include "standin/Crypto.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace kestrin {

namespace {

// Any oauth_ name outside this set is refused as unknown rather than ignored, so a misspelt
// parameter fails the request instead of going unsigned.
const std::set<std::string> kKnownParameters = {
    "oauth_consumer_key", "oauth_token",     "oauth_signature_method",
    "oauth_signature",    "oauth_timestamp", "oauth_nonce",
    "oauth_version",      "oauth_callback",  "oauth_verifier"};

// rfind starting at position 0 can only match there, so this is a prefix test: "oauth_nonce"
// matches, "x_oauth_nonce" does not.
bool startsWithOAuth(const std::string& name) {
    return name.rfind("oauth_", 0) == 0;
}

// Only space and tab count as separators inside the header; any other character is taken as part
// of the text.
bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Early failures carry no parameters, so callers reading consumerKey() from them get the empty
// string.
OAuthCheck failed(OAuthFailure failure, std::string detail) {
    OAuthCheck check;
    check.failure = failure;
    check.detail = std::move(detail);
    return check;
}

}  // namespace

// An absent name yields a reference to a function-local static empty string, which stays valid
// after the call; an absent parameter and an empty one therefore look the same to callers.
const std::string& OAuthCheck::value(const std::string& name) const {
    static const std::string empty;
    auto found = parameters.find(name);
    return found == parameters.end() ? empty : found->second;
}

OAuthVerifier::OAuthVerifier(NonceStore& nonces, int64_t windowSeconds)
    : nonces_(nonces), window_(windowSeconds) {}

std::optional<UrlCoding::Pairs> OAuthVerifier::parseAuthorization(const std::string& value) {
    // The scheme name is case-insensitive; the rest is name="value" pairs split by commas.
    if (value.size() < 6) return std::nullopt;
    std::string scheme = value.substr(0, 5);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "oauth realm=..." is accepted whatever the case of the scheme, while "OAuthx" or "OAuth,..."
    // is refused.
    if (scheme != "oauth" || !isSpace(value[5])) return std::nullopt;
    UrlCoding::Pairs pairs;
    size_t i = 6;
    // Each pass reads one name="value" pair and the comma after it; the loop ends when only
    // whitespace is left. A header with no pairs yields an empty list, which verify then reports
    // as unsigned. A trailing comma is accepted.
    while (true) {
        while (i < value.size() && isSpace(value[i])) ++i;
        if (i == value.size()) break;
        size_t equals = value.find('=', i);
        if (equals == std::string::npos) return std::nullopt;
        std::string name = value.substr(i, equals - i);
        while (!name.empty() && isSpace(name.back())) name.pop_back();
        if (name.empty()) return std::nullopt;
        i = equals + 1;
        while (i < value.size() && isSpace(value[i])) ++i;
        if (i == value.size() || value[i] != '"') return std::nullopt;
        // A value ends at the next double quote; there is no escaping, so a value cannot contain
        // one.
        size_t close = value.find('"', i + 1);
        if (close == std::string::npos) return std::nullopt;
        std::string raw = value.substr(i + 1, close - i - 1);
        // The HTTP layer has already percent-decoded header values once.
        pairs.emplace_back(std::move(name), std::move(raw));
        i = close + 1;
        while (i < value.size() && isSpace(value[i])) ++i;
        if (i == value.size()) break;
        // Anything other than a comma between two pairs makes the whole header malformed.
        if (value[i] != ',') return std::nullopt;
        ++i;
    }
    return pairs;
}

// The parameters are percent-encoded first and then sorted by encoded name, then by encoded value.
// They are joined as name=value with "&", and the joined string is encoded once more. For example,
// POST with b=2 and a=1 gives "POST&<encoded uri>&a%3D1%26b%3D2". The method is used exactly as
// passed.
std::string OAuthVerifier::baseString(const std::string& method, const std::string& baseUri,
                                      const UrlCoding::Pairs& parameters) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(parameters.size());
    for (const auto& [name, value] : parameters) {
        encoded.emplace_back(UrlCoding::encode(name), UrlCoding::encode(value));
    }
    std::sort(encoded.begin(), encoded.end());
    std::string normalized;
    for (const auto& [name, value] : encoded) {
        if (!normalized.empty()) normalized.push_back('&');
        normalized += name;
        normalized.push_back('=');
        normalized += value;
    }
    return method + "&" + UrlCoding::encode(baseUri) + "&" + UrlCoding::encode(normalized);
}

std::string OAuthVerifier::signature(const std::string& baseString,
                                     const std::string& consumerSecret,
                                     const std::string& tokenSecret) {
    // Both secrets are encoded and joined with "&"; with no token the key ends in the ampersand,
    // e.g. consumer secret "cs" gives "cs&".
    std::string key = UrlCoding::encode(consumerSecret) + "&" + UrlCoding::encode(tokenSecret);
    return Crypto::hmacSha1Base64(key, baseString);
}

OAuthCheck OAuthVerifier::verify(const SignedRequest& request, const SecretLookup& consumers,
                                 const SecretLookup& tokens, TokenUse tokenUse, int64_t now) const {
    // 1. Where the protocol parameters are: the header, else the query and the form body.
    UrlCoding::Pairs protocol;
    // Two Authorization headers would leave it unclear which one carries the parameters, so they
    // are refused outright.
    if (request.authorization.size() > 1) {
        return failed(OAuthFailure::ParameterRejected, "Authorization header sent twice");
    }
    if (request.authorization.size() == 1) {
        auto parsed = parseAuthorization(request.authorization.front());
        if (!parsed) return failed(OAuthFailure::ParameterRejected, "malformed Authorization");
        // With a header present, protocol parameters may come only from it; any oauth_ name in the
        // query or body is refused.
        for (const auto* list : {&request.query, &request.body}) {
            for (const auto& pair : *list) {
                if (startsWithOAuth(pair.first)) {
                    return failed(OAuthFailure::ParameterRejected,
                                  pair.first + " sent outside the Authorization header too");
                }
            }
        }
        for (auto& pair : *parsed) {
            // realm is dropped because it is neither a known parameter nor part of the signed set.
            if (pair.first == "realm") continue;
            protocol.push_back(std::move(pair));
        }
    } else {
        // Without a header, oauth_ parameters come from the query first and then the body; the
        // same name in both is caught as a duplicate below.
        for (const auto* list : {&request.query, &request.body}) {
            for (const auto& pair : *list) {
                if (startsWithOAuth(pair.first)) protocol.push_back(pair);
            }
        }
    }
    if (protocol.empty()) return failed(OAuthFailure::Unsigned, "request not signed");

    OAuthCheck check;
    for (const auto& [name, value] : protocol) {
        if (!kKnownParameters.count(name)) {
            return failed(OAuthFailure::ParameterRejected, "unknown parameter " + name);
        }
        if (!check.parameters.emplace(name, value).second) {
            return failed(OAuthFailure::ParameterRejected, "duplicate " + name);
        }
    }

    // 2. Required parameters.
    for (const char* name : {"oauth_consumer_key", "oauth_signature_method", "oauth_signature",
                             "oauth_timestamp", "oauth_nonce"}) {
        // Because value() returns empty for absent names, an empty parameter counts as missing
        // too.
        if (check.value(name).empty()) return failed(OAuthFailure::ParameterAbsent, name);
    }
    if (tokenUse == TokenUse::Required && check.tokenKey().empty()) {
        return failed(OAuthFailure::ParameterAbsent, "oauth_token");
    }
    // Request-token calls must not carry a token at all, even one that would resolve.
    if (tokenUse == TokenUse::Forbidden && !check.tokenKey().empty()) {
        return failed(OAuthFailure::ParameterRejected, "oauth_token not expected here");
    }

    // 3. Method and version.
    if (check.value("oauth_signature_method") != "HMAC-SHA1") {
        return failed(OAuthFailure::SignatureMethodRejected, check.value("oauth_signature_method"));
    }
    // oauth_version is optional, but when sent it must be exactly "1.0".
    if (check.parameters.count("oauth_version") && check.value("oauth_version") != "1.0") {
        return failed(OAuthFailure::VersionRejected, check.value("oauth_version"));
    }

    // 4. Consumer and token.
    auto consumerSecret = consumers(check.consumerKey());
    if (!consumerSecret) return failed(OAuthFailure::ConsumerKeyUnknown, check.consumerKey());
    // When no token is required the token secret stays empty, giving the "consumersecret&" key
    // form.
    std::string tokenSecret;
    if (tokenUse == TokenUse::Required) {
        auto secret = tokens(check.tokenKey());
        if (!secret) return failed(OAuthFailure::TokenRejected, check.tokenKey());
        tokenSecret = *secret;
    }

    // 5. Time stamp: decimal seconds within the window either way.
    const std::string& stamp = check.value("oauth_timestamp");
    // At most 12 digits and no sign keeps std::stoll in range; emptiness was already refused as
    // absent.
    if (stamp.size() > 12 ||
        !std::all_of(stamp.begin(), stamp.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return failed(OAuthFailure::TimestampRefused, "malformed oauth_timestamp");
    }
    int64_t timestamp = std::stoll(stamp);
    // The window is inclusive on both sides: with now 1000 and window 300, stamps 700 to 1300 pass
    // and the detail reads "700-1300".
    if (timestamp < now - window_ || timestamp > now + window_) {
        auto result = failed(OAuthFailure::TimestampRefused,
                             std::to_string(now - window_) + "-" + std::to_string(now + window_));
        // The parameters are kept on this failure so the caller can still see which consumer and
        // token were involved.
        result.parameters = check.parameters;
        return result;
    }

    // 6. Signature over method, base URI and every parameter but the signature itself.
    UrlCoding::Pairs signedParameters = request.query;
    signedParameters.insert(signedParameters.end(), request.body.begin(), request.body.end());
    if (request.authorization.size() == 1) {
        for (const auto& [name, value] : check.parameters) {
            if (name != "oauth_signature") signedParameters.emplace_back(name, value);
        }
    } else {
        signedParameters.erase(
            std::remove_if(signedParameters.begin(), signedParameters.end(),
                           [](const auto& pair) { return pair.first == "oauth_signature"; }),
            signedParameters.end());
    }
    // The base string stays on the check even when the signature fails, for diagnostics.
    check.baseString = baseString(request.method, request.baseUri, signedParameters);
    std::string expected = signature(check.baseString, *consumerSecret, tokenSecret);
    if (!Crypto::constantTimeEquals(expected, check.value("oauth_signature"))) {
        check.failure = OAuthFailure::SignatureInvalid;
        check.detail = "invalid signature";
        return check;
    }

    // 7. Nonce, last, so that a forged request cannot use up a genuine client's nonce.
    if (!nonces_.remember(check.consumerKey(), check.value("oauth_nonce"), timestamp, now)) {
        check.failure = OAuthFailure::NonceUsed;
        check.detail = check.value("oauth_nonce");
        return check;
    }
    return check;
}

}  // namespace kestrin
