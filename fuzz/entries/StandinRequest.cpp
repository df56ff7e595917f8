/*
 * Builds one HTTP request from the input's request and header lines, reads it through HttpExchange
 * as the server's endpoints do, and hands its method, base URI, query and Authorization headers to
 * OAuthVerifier. The nonce store and verifier are made anew for each input and the verify clock is
 * fixed, so the outcome rests on the input alone.
 */
#include "fuzz/FuzzEntries.h"

#include "standin/HttpExchange.h"
#include "standin/NonceStore.h"
#include "standin/OAuthVerifier.h"
#include "standin/UrlCoding.h"

#include <string>

namespace kestrin::fuzz {

namespace {

// "GET /path?q HTTP/1.1\r\nName: value\r\n..." => the request the server's HTTP layer hands on.
httplib::Request requestFrom(std::string_view data) {
    httplib::Request request;
    size_t at = 0;
    bool first = true;
    // The test is at <= size so that a last line with no newline, even an empty one, is still
    // read; "GET / HTTP/1.1" with no newline is one pass that leaves at the break below.
    while (at <= data.size()) {
        size_t end = data.find('\n', at);
        std::string_view line = data.substr(at, end == std::string_view::npos ? end : end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            // With no space the whole line is the method and the target stays empty.
            const size_t space = line.find(' ');
            request.method = std::string(line.substr(0, space));
            if (space != std::string_view::npos) {
                std::string_view rest = line.substr(space + 1);
                // The target runs to the last space, dropping the version: "/a b HTTP/1.1" gives
                // "/a b"; with no further space rfind gives npos and the rest is kept whole.
                request.target = std::string(rest.substr(0, rest.rfind(' ')));
            }
            first = false;
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
            // Only leading spaces of the value are dropped; the name before the colon is kept as
            // written, and lines without a colon are skipped.
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    request.remote_addr = "127.0.0.1";
    return request;
}

}  // namespace

void standinRequest(std::string_view data) {
    // A store per input, never opened (no file): with the fixed clock nothing would ever expire,
    // so a shared store would only grow and make an input behave differently alone than in a run.
    NonceStore nonces({}, 300);
    OAuthVerifier verifier(nonces, 300);

    const httplib::Request request = requestFrom(data);
    httplib::Response response;
    HttpExchange exchange(request, response, nullptr, false, 1u << 20);
    uint64_t length = 0;
    (void)exchange.framing(length);
    (void)exchange.baseUri();
    (void)exchange.webBase();
    auto query = UrlCoding::parseForm(exchange.rawQuery());
    (void)UrlCoding::decode(exchange.rawPath(), false);

    SignedRequest signedRequest;
    signedRequest.method = exchange.method();
    signedRequest.baseUri = exchange.baseUri();
    if (query) signedRequest.query = *query;
    signedRequest.authorization = exchange.headerValues("Authorization");
    for (const auto& value : signedRequest.authorization) {
        if (auto pairs = OAuthVerifier::parseAuthorization(value))
            (void)UrlCoding::formEncode(*pairs);
    }
    // Each nonempty key maps to the same secret, so a signature can be checked for any consumer
    // and token key; an empty key has none.
    auto secrets = [](const std::string& key) -> std::optional<std::string> {
        if (key.empty()) return std::nullopt;
        return "secret";
    };
    (void)verifier.verify(signedRequest, secrets, secrets, OAuthVerifier::TokenUse::Required,
                          1700000000);
}

}  // namespace kestrin::fuzz
