/*
 * Gives every endpoint its shared services: the wall clock and a sleep that ends early on
 * shutdown, the secret lookups the OAuth verifier calls for the consumer and for tokens, the
 * signed request built from an exchange, the recording of a check, the carrying out of an injected
 * fault, and the mapping of a failed check to the service's error code and message, an OAuth
 * problem name and an HTTP status. The token lookups take the state lock themselves, and the lock
 * is a plain std::mutex, so they must not be called while that lock is already held.
 */
#include "standin/StandinContext.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kestrin {

StandinContext::StandinContext(const StandinOptions& options, ServiceState& state,
                               OAuthVerifier& verifier, FaultInjector& faults,
                               RequestRecorder& recorder)
    : options(options), state(state), verifier(verifier), faults(faults), recorder(recorder) {}

// Wall-clock seconds since the epoch, the same scale as OAuth timestamps.
int64_t StandinContext::now() {
    return static_cast<int64_t>(std::time(nullptr));
}

void StandinContext::sleep(double seconds) const {
    // The deadline is on the steady clock, so changes to the wall clock do not stretch or shorten
    // the wait; zero or negative seconds skip the loop entirely.
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
    // Waits in slices of at most 50 ms and checks stopping_ between them, so setStopping ends a
    // wait within about 50 ms; 0.12 s, for example, sleeps 50, 50 and then 20 ms.
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
        auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

OAuthVerifier::SecretLookup StandinContext::consumers() const {
    // Only the one configured consumer key has a secret; every other key gets none.
    return [this](const std::string& key) -> std::optional<std::string> {
        if (key == options.consumerKey) return options.consumerSecret;
        return std::nullopt;
    };
}

OAuthVerifier::SecretLookup StandinContext::accessTokens() const {
    return [this](const std::string& key) -> std::optional<std::string> {
        // The guard holds the state lock while the token is read, and it is released only after
        // the secret has been copied into the returned string.
        auto guard = state.lock();
        Value* token = state.token(key);
        // Refuses a token that is missing, is not an access token, is not "active", or was issued
        // to a different consumer.
        if (!token || (*token)["Type"] != "access" || (*token)["State"] != "active" ||
            (*token)["Consumer"] != options.consumerKey) {
            return std::nullopt;
        }
        return (*token)["Secret"].get<std::string>();
    };
}

OAuthVerifier::SecretLookup StandinContext::requestTokens() const {
    return [this](const std::string& key) -> std::optional<std::string> {
        auto guard = state.lock();
        Value* token = state.token(key);
        // Unlike accessTokens, this lookup does not check "State", so a request token that is
        // still waiting for approval still yields its secret.
        if (!token || (*token)["Type"] != "request" ||
            (*token)["Consumer"] != options.consumerKey) {
            return std::nullopt;
        }
        return (*token)["Secret"].get<std::string>();
    };
}

SignedRequest StandinContext::signedRequest(const HttpExchange& exchange,
                                            const UrlCoding::Pairs& query,
                                            const UrlCoding::Pairs& body) {
    SignedRequest request;
    request.method = exchange.method();
    request.baseUri = exchange.baseUri();
    request.query = query;
    request.body = body;
    // Keeps every Authorization header value, not only the first one.
    request.authorization = exchange.headerValues("Authorization");
    return request;
}

void StandinContext::recordCheck(const OAuthCheck& check, Value& record) {
    Value oauth = Value::object();
    // The signature itself is left out of the record; a parameter name that appears twice keeps
    // its last value.
    for (const auto& [name, value] : check.parameters) {
        if (name != "oauth_signature") oauth[name] = value;
    }
    record["oauth"] = oauth;
    if (!check.ok()) {
        record["oauth_problem"] = problemName(check);
        record["oauth_detail"] = check.detail;
        // The server's base string shows a client developer what went into the signature.
        if (!check.baseString.empty()) record["signature_base_string"] = check.baseString;
    }
}

bool StandinContext::answerFault(HttpExchange& exchange, const Fault& fault,
                                 const std::string& method) const {
    exchange.record()["fault"] = fault.id;
    // The delay comes first, whatever else the fault does; a fault that has only a delay falls
    // through to return false.
    if (fault.delaySeconds > 0) sleep(fault.delaySeconds);
    // Dropping takes precedence over a status answer, which takes precedence over a stat answer.
    if (fault.dropAfter) {
        // Take what the client sends up to the limit, then break the connection off.
        uint64_t received = 0;
        // A limit of zero reads nothing and drops at once. Otherwise the callback answers true
        // while fewer bytes than the limit have arrived: with a limit of 1000 and chunks of 600,
        // it answers true after 600 bytes and false after 1200.
        if (*fault.dropAfter > 0) {
            exchange.readBody([&](const char*, size_t size) {
                received += size;
                return received < *fault.dropAfter;
            });
        }
        exchange.dropConnection();
        return true;
    }
    if (fault.status) {
        // The headers must be set before respond sends the answer.
        for (const auto& [name, value] : fault.headers) exchange.setHeader(name, value);
        exchange.respond(*fault.status, fault.body, fault.contentType);
        return true;
    }
    if (fault.statCode) {
        // A "stat" failure travels inside an HTTP 200 with a JSON body. The method is named only
        // when the caller knows it, and the recorder entry gets the same stat and code.
        Value answer = {
            {"stat", "fail"}, {"code", *fault.statCode}, {"message", fault.statMessage}};
        if (!method.empty()) answer["method"] = method;
        exchange.record()["stat"] = "fail";
        exchange.record()["code"] = *fault.statCode;
        exchange.respondJson(200, answer);
        return true;
    }
    return false;
}

// For example, NonceUsed maps to 33 and SignatureInvalid to 35; None maps to 0.
int StandinContext::errorCode(const OAuthCheck& check) {
    switch (check.failure) {
        case OAuthFailure::None:
            return 0;
        case OAuthFailure::Unsigned:
            return 1;
        case OAuthFailure::ParameterAbsent:
            return 22;
        case OAuthFailure::ParameterRejected:
            return 16;
        case OAuthFailure::SignatureMethodRejected:
            return 37;
        case OAuthFailure::VersionRejected:
            return 38;
        case OAuthFailure::ConsumerKeyUnknown:
            return 32;
        case OAuthFailure::TokenRejected:
            return 36;
        case OAuthFailure::TimestampRefused:
            return 30;
        case OAuthFailure::NonceUsed:
            return 33;
        case OAuthFailure::SignatureInvalid:
            return 35;
    }
    // Reached only for a value that none of the listed cases matches.
    return 5;
}

std::string StandinContext::errorMessage(const OAuthCheck& check) {
    switch (check.failure) {
        case OAuthFailure::None:
            return "";
        case OAuthFailure::Unsigned:
            return "invalid login: the request is not signed";
        case OAuthFailure::ParameterAbsent:
            return "missing parameter: " + check.detail;
        case OAuthFailure::ParameterRejected:
            return "invalid value: " + check.detail;
        case OAuthFailure::SignatureMethodRejected:
            return "signature method unsupported: " + check.detail;
        case OAuthFailure::VersionRejected:
            return "oauth version unsupported: " + check.detail;
        case OAuthFailure::ConsumerKeyUnknown:
            return "consumer key unknown: " + check.detail;
        case OAuthFailure::TokenRejected:
            return "invalid or revoked token";
        case OAuthFailure::TimestampRefused:
            return "timestamp expired: accepted " + check.detail;
        case OAuthFailure::NonceUsed:
            return "nonce already used";
        case OAuthFailure::SignatureInvalid:
            return "invalid signature";
    }
    return "system error";
}

std::string StandinContext::problemName(const OAuthCheck& check) {
    switch (check.failure) {
        case OAuthFailure::None:
            return "";
        case OAuthFailure::Unsigned:
        // Unsigned is reported under the same problem name as ParameterAbsent, although errorCode
        // gives it its own code, 1 rather than 22.
        case OAuthFailure::ParameterAbsent:
            return "parameter_absent";
        case OAuthFailure::ParameterRejected:
            return "parameter_rejected";
        case OAuthFailure::SignatureMethodRejected:
            return "signature_method_rejected";
        case OAuthFailure::VersionRejected:
            return "version_rejected";
        case OAuthFailure::ConsumerKeyUnknown:
            return "consumer_key_unknown";
        case OAuthFailure::TokenRejected:
            return "token_rejected";
        case OAuthFailure::TimestampRefused:
            return "timestamp_refused";
        case OAuthFailure::NonceUsed:
            return "nonce_used";
        case OAuthFailure::SignatureInvalid:
            return "signature_invalid";
    }
    return "unknown";
}

int StandinContext::problemStatus(const OAuthCheck& check) {
    switch (check.failure) {
        // Malformed or unsupported protocol parameters give 400. Key, token, timestamp, nonce and
        // signature failures give 401, and so does None.
        case OAuthFailure::Unsigned:
        case OAuthFailure::ParameterAbsent:
        case OAuthFailure::ParameterRejected:
        case OAuthFailure::SignatureMethodRejected:
        case OAuthFailure::VersionRejected:
            return 400;
        default:
            return 401;
    }
}

}  // namespace kestrin
