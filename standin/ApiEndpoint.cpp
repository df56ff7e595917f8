/*
 * Serves the JSON API route. It accepts GET only and splits the query into the method name and the
 * call's arguments. A queued fault may answer first; otherwise a missing, repeated or unknown
 * method is refused. It then verifies the OAuth signature, which must carry an access token, and
 * reads that token's account and permissions under the state lock before handing an ApiCall to
 * ApiMethods. Only transport problems get 405 or 400; API errors go out as HTTP 200 with a fail
 * body, and every outcome is copied into the exchange's record.
 */
#include "standin/ApiEndpoint.h"

namespace kestrin {

ApiEndpoint::ApiEndpoint(StandinContext& context) : context_(context), methods_(context.state) {}

// Copies the failure into the record and answers with the same body that ApiMethods::failure
// builds; the method is left out of that body when empty.
void ApiEndpoint::fail(HttpExchange& exchange, int status, const std::string& method, int code,
                       const std::string& message) {
    exchange.record()["stat"] = "fail";
    exchange.record()["code"] = code;
    exchange.record()["message"] = message;
    exchange.respondJson(status, ApiMethods::failure(method, code, message));
}

void ApiEndpoint::handle(HttpExchange& exchange) {
    Value& record = exchange.record();
    record["endpoint"] = "api";
    // The service takes API calls by GET only; a form body would be a second place for
    // arguments that the plug-in never uses.
    if (exchange.method() != "GET") {
        exchange.setHeader("Allow", "GET");
        fail(exchange, 405, "", 16, "invalid value: the API takes GET only");
        return;
    }
    auto query = UrlCoding::parseForm(exchange.rawQuery());
    if (!query) {
        fail(exchange, 400, "", 16, "invalid value: malformed percent-encoding in the query");
        return;
    }
    // Only GET reaches this point, so the signature is checked against an empty body.
    const UrlCoding::Pairs body;

    std::vector<std::string> methods;
    ApiCall call;
    Value arguments = Value::object();
    for (const auto& [name, value] : *query) {
        if (name == "method") {
            methods.push_back(value);
        } else if (name.rfind("oauth_", 0) != 0) {
            call.arguments.emplace_back(name, value);
            arguments[name] = name == "Password" ? "(redacted)" : value;
        }
    }
    if (methods.size() == 1) record["api_method"] = methods.front();
    record["arguments"] = arguments;
    // With zero or several method parameters, the fault lookup below uses an empty method name.
    std::string method = methods.size() == 1 ? methods.front() : std::string();

    // A queued fault is consulted before any method check, so it can replace even the answer to a
    // malformed call; when answerFault declines it, handling goes on.
    if (auto fault = context_.faults.take(method, "")) {
        if (context_.answerFault(exchange, *fault, method)) return;
    }
    if (methods.empty()) {
        fail(exchange, 200, "", 22, "missing parameter: method");
        return;
    }
    if (methods.size() > 1) {
        fail(exchange, 200, "", 16, "invalid value: method given twice");
        return;
    }
    if (!ApiMethods::isKnown(method)) {
        fail(exchange, 200, method, 17, "invalid method: " + method);
        return;
    }

    OAuthCheck check = context_.verifier.verify(
        StandinContext::signedRequest(exchange, *query, body), context_.consumers(),
        context_.accessTokens(), OAuthVerifier::TokenUse::Required, StandinContext::now());
    StandinContext::recordCheck(check, record);
    if (!check.ok()) {
        fail(exchange, 200, method, StandinContext::errorCode(check),
             StandinContext::errorMessage(check));
        return;
    }

    call.method = method;
    call.tokenKey = check.tokenKey();
    {
        // The token is looked up again under the state lock, so one revoked after verification
        // still fails here with code 36.
        auto guard = context_.state.lock();
        Value* token = context_.state.token(call.tokenKey);
        if (!token) {
            fail(exchange, 200, method, 36, "invalid or revoked token");
            return;
        }
        call.accountId = (*token)["AccountID"].get<uint64_t>();
        call.access = (*token)["Access"].get<std::string>();
        call.permissions = (*token)["Permissions"].get<std::string>();
    }
    call.secure = exchange.secure();
    call.secureRequired = context_.options.tls;
    call.webBase = exchange.webBase();
    Value answer = methods_.call(call);
    record["stat"] = answer["stat"];
    if (answer["stat"] == "fail") {
        record["code"] = answer["code"];
        record["message"] = answer["message"];
    }
    exchange.respondJson(200, answer);
}

}  // namespace kestrin
