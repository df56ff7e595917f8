/*
 * Builds and signs OAuth 1.0 requests. The constructors fill in defaults and a fresh time stamp
 * and nonce. signatureBaseString gathers the oauth fields, the token's parameters, the address
 * query and, for a form body, its parameters; prepare signs that text and writes the Authorization
 * header. prepare reads method, address and body when it is called, so any change made after it
 * leaves the header stale.
 */
#include "oauth/OAMutableURLRequest.h"

#include "oauth/OABaseAdditions.h"
#include "oauth/OAHMAC_SHA1SignatureProvider.h"
#include "oauth/OAParameterAdditions.h"
#include "oauth/OAURLEncodingAdditions.h"
#include "platform/Format.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <ctime>

namespace kestrin {

// A null consumer, token or provider is replaced here, so these members are never null after
// construction.
OAMutableURLRequest::OAMutableURLRequest(std::string url, std::shared_ptr<OAConsumer> consumer,
                                         std::shared_ptr<OAToken> token,
                                         std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> signatureProvider)
    : HttpRequest(std::move(url), CachePolicy::ReloadIgnoringLocalCacheData, kTimeoutInterval),
      consumer_(consumer ? std::move(consumer) : std::make_shared<OAConsumer>()),
      token_(token ? std::move(token) : std::make_shared<OAToken>()),
      realm_(realm.value_or("")),
      signatureProvider_(signatureProvider ? std::move(signatureProvider)
                                           : std::make_shared<OAHMAC_SHA1SignatureProvider>()),
      timestamp_(generateTimestamp()),
      nonce_(generateNonce()) {}

OAMutableURLRequest::OAMutableURLRequest(std::string url, std::shared_ptr<OAConsumer> consumer,
                                         std::shared_ptr<OAToken> token,
                                         std::optional<std::string> realm,
                                         std::shared_ptr<OASignatureProviding> signatureProvider,
                                         std::string nonce, std::string timestamp)
    : OAMutableURLRequest(std::move(url), std::move(consumer), std::move(token), std::move(realm),
                          std::move(signatureProvider)) {
    // The delegated constructor already generated a time stamp and nonce; overwriting them means
    // the same inputs always give the same signature.
    nonce_ = std::move(nonce);
    timestamp_ = std::move(timestamp);
}

std::string OAMutableURLRequest::generateTimestamp() {
    // Seconds as counted by std::time, written in decimal.
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

std::string OAMutableURLRequest::generateNonce() {
    return makeUuidString();
}

std::optional<std::vector<OARequestParameter>> OAMutableURLRequest::parameters() const {
    return OAParameterAdditions::parameters(*this);
}

void OAMutableURLRequest::setParameters(const std::vector<OARequestParameter>& parameters) {
    OAParameterAdditions::setParameters(*this, parameters);
}

bool OAMutableURLRequest::isMultipart() const {
    return OAParameterAdditions::isMultipart(*this);
}

std::string OAMutableURLRequest::signatureBaseString() const {
    std::vector<std::string> pairs;
    auto add = [&](std::string name, std::string value) {
        pairs.push_back(
            OARequestParameter(std::move(name), std::move(value)).URLEncodedNameValuePair());
    };
    add("oauth_consumer_key", consumer_->key());
    add("oauth_signature_method", signatureProvider_->name());
    add("oauth_timestamp", timestamp_);
    add("oauth_nonce", nonce_);
    add("oauth_version", kVersion);
    // Token parameters are signed alongside the oauth fields, under whatever names the token gives
    // them.
    for (const auto& [name, value] : token_->parameters()) add(name, value);
    // The query is signed whatever the method (as RFC 5849 has it, and as servers check it);
    // a form body besides for the other methods.
    if (auto query = OAParameterAdditions::queryParameters(url()))
        for (const auto& p : *query) pairs.push_back(p.URLEncodedNameValuePair());
    // For GET and DELETE the parameters live in the query, which was added above; a multipart body
    // is not signed.
    const bool queryMethod = HTTPMethod() == "GET" || HTTPMethod() == "DELETE";
    if (!queryMethod && !isMultipart())
        if (auto form = parameters())
            for (const auto& p : *form) pairs.push_back(p.URLEncodedNameValuePair());

    // By name, then by value; byte order, as the encoded texts are ASCII.
    auto split = [](const std::string& pair) {
        auto equals = pair.find('=');
        return std::make_pair(std::string_view(pair).substr(0, equals),
                              equals == std::string::npos
                                  ? std::string_view()
                                  : std::string_view(pair).substr(equals + 1));
    };
    // Splitting matters when one name is a prefix of another: "a=1" sorts before "a-b=1" because
    // "a" < "a-b", though as whole strings '-' (0x2D) sorts before '=' (0x3D). Equal names fall
    // back to their values, so "a=10" comes before "a=2".
    std::sort(pairs.begin(), pairs.end(),
              [&](const std::string& a, const std::string& b) { return split(a) < split(b); });

    std::string joined;
    for (const auto& pair : pairs) {
        if (!joined.empty()) joined += '&';
        joined += pair;
    }
    // Joins three parts with "&": the method, the encoded address without its query, and the
    // joined pairs encoded once more as a whole.
    return HTTPMethod() + "&" + encodedURLParameterString(URLStringWithoutQuery(url())) + "&" +
           encodedURLString(joined);
}

void OAMutableURLRequest::prepare() {
    // The HMAC key is the consumer secret and the token secret joined by "&"; without a token
    // secret it is the consumer secret followed by "&", for example "cs&".
    const std::string key = consumer_->secret() + "&" + token_->secret().value_or("");
    signature_ = signatureProvider_->signClearText(signatureBaseString(), key);

    std::vector<std::string> parts;
    parts.push_back(format("realm=\"%@\"", encodedURLParameterString(realm_)));
    parts.push_back(
        format("oauth_consumer_key=\"%@\"", encodedURLParameterString(consumer_->key())));
    // Token parameters keep their names as they are; only their values are encoded.
    for (const auto& [name, value] : token_->parameters())
        parts.push_back(format("%@=\"%@\"", name, encodedURLParameterString(value)));
    parts.push_back(format("oauth_signature_method=\"%@\"",
                           encodedURLParameterString(signatureProvider_->name())));
    parts.push_back(format("oauth_signature=\"%@\"", encodedURLParameterString(signature_)));
    parts.push_back(format("oauth_timestamp=\"%@\"", timestamp_));
    parts.push_back(format("oauth_nonce=\"%@\"", nonce_));
    parts.push_back("oauth_version=\"1.0\"");

    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += ", ";
        joined += part;
    }
    // The header is "OAuth " followed by the comma-separated fields, realm first, for example:
    // OAuth realm="r", oauth_consumer_key="k", ...
    setValue(format("OAuth %@", joined), "Authorization");
}

std::string OAMutableURLRequest::description() const {
    // Holds only the method and the address, so neither the signature nor any secret reaches a log
    // line.
    return "<OAMutableURLRequest: " + HTTPMethod() + " " + url() + ">";
}

}  // namespace kestrin
