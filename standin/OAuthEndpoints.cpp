/*
 * Serves the three OAuth 1.0 steps. getRequestToken takes a request signed without a token and
 * stores a new pending request token in the shared state; under autoApprove the token is stored
 * already approved. The authorize page shows an approval form on GET. Its POST records the user's
 * decision on the request token: approved with an account, access and permissions, or denied.
 * getAccessToken then takes a request signed with an approved request token, marks that token used
 * and issues an access token. Each state change happens under the state lock and is saved; when
 * saving fails, the change is undone in memory.
 */
#include "standin/OAuthEndpoints.h"

#include "standin/Crypto.h"

#include <cctype>

namespace kestrin {

namespace {

// Caps every form body read here at 65,536 bytes.
constexpr size_t kFormLimit = 64 * 1024;

// Returns the first matching value. An absent name and an empty value both give "", so callers
// that must tell them apart use countOf.
std::string valueOf(const UrlCoding::Pairs& pairs, const std::string& name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return {};
}

size_t countOf(const UrlCoding::Pairs& pairs, const std::string& name) {
    size_t count = 0;
    for (const auto& pair : pairs) count += pair.first == name;
    return count;
}

// Drops any parameters after ';', trailing spaces and case before comparing. For example,
// "Application/X-WWW-Form-Urlencoded ; charset=utf-8" matches. Leading spaces are not removed.
bool isFormType(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "application/x-www-form-urlencoded";
}

bool validAccess(const std::string& access) {
    return access == "Public" || access == "Full";
}
bool validPermissions(const std::string& permissions) {
    return permissions == "Read" || permissions == "Add" || permissions == "Modify";
}

}  // namespace

OAuthEndpoints::OAuthEndpoints(StandinContext& context) : context_(context) {}

// `extra` is appended as it stands, so it must already be form-encoded.
void OAuthEndpoints::problem(HttpExchange& exchange, int status, const std::string& name,
                             const std::string& extra) {
    exchange.record()["oauth_problem"] = name;
    std::string body = "oauth_problem=" + name;
    if (!extra.empty()) body += "&" + extra;
    exchange.respond(status, body, "application/x-www-form-urlencoded");
}

// Only the title is escaped here; callers must escape any untrusted text inside `bodyHtml`.
void OAuthEndpoints::page(HttpExchange& exchange, int status, const std::string& title,
                          const std::string& bodyHtml) {
    exchange.respond(status,
                     "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                         UrlCoding::htmlEscape(title) + "</title></head>\n<body>\n<h1>" +
                         UrlCoding::htmlEscape(title) + "</h1>\n" + bodyHtml + "</body></html>\n",
                     "text/html; charset=utf-8");
}

// Checks run in order: the method must be POST, answered with an Allow header otherwise; then the
// query must parse; then the body is read within the cap. A non-empty body is parsed only when its
// type is form-encoded. A body of any other type is still read, but `body` stays empty.
bool OAuthEndpoints::readParameters(HttpExchange& exchange, UrlCoding::Pairs& query,
                                    UrlCoding::Pairs& body) {
    if (exchange.method() != "POST") {
        exchange.setHeader("Allow", "POST");
        problem(exchange, 405, "parameter_rejected", "oauth_problem_advice=use%20POST");
        return false;
    }
    auto parsedQuery = UrlCoding::parseForm(exchange.rawQuery());
    if (!parsedQuery) {
        problem(exchange, 400, "parameter_rejected", "oauth_problem_advice=malformed%20query");
        return false;
    }
    query = std::move(*parsedQuery);
    std::string text;
    // The Broken and Invalid results both fall to the default branch and are answered with 400.
    switch (exchange.readSmallBody(kFormLimit, text)) {
        case HttpExchange::SmallBody::Ok:
            break;
        case HttpExchange::SmallBody::TooLarge:
            problem(exchange, 413, "parameter_rejected", "oauth_problem_advice=body%20too%20large");
            return false;
        default:
            problem(exchange, 400, "parameter_rejected", "oauth_problem_advice=malformed%20body");
            return false;
    }
    if (!text.empty() && isFormType(exchange.header("Content-Type"))) {
        auto parsedBody = UrlCoding::parseForm(text);
        if (!parsedBody) {
            problem(exchange, 400, "parameter_rejected", "oauth_problem_advice=malformed%20body");
            return false;
        }
        body = std::move(*parsedBody);
    }
    return true;
}

// An injected fault for the endpoint is consulted before any parameter is read. When answerFault
// returns false, the request goes on normally. The check is recorded whether it passes or fails,
// and the failure detail is encoded into the problem body.
std::optional<OAuthCheck> OAuthEndpoints::signedTokenRequest(HttpExchange& exchange,
                                                             const std::string& endpoint,
                                                             OAuthVerifier::TokenUse tokenUse) {
    exchange.record()["endpoint"] = endpoint;
    if (auto fault = context_.faults.take(endpoint, "")) {
        if (context_.answerFault(exchange, *fault, "")) return std::nullopt;
    }
    UrlCoding::Pairs query, body;
    if (!readParameters(exchange, query, body)) return std::nullopt;
    OAuthCheck check = context_.verifier.verify(
        StandinContext::signedRequest(exchange, query, body), context_.consumers(),
        context_.requestTokens(), tokenUse, StandinContext::now());
    StandinContext::recordCheck(check, exchange.record());
    if (!check.ok()) {
        std::string extra;
        if (check.failure == OAuthFailure::ParameterAbsent) {
            extra = "oauth_parameters_absent=" + UrlCoding::encode(check.detail);
        } else if (check.failure == OAuthFailure::TimestampRefused) {
            extra = "oauth_acceptable_timestamps=" + UrlCoding::encode(check.detail);
        }
        problem(exchange, StandinContext::problemStatus(check), StandinContext::problemName(check),
                extra);
        return std::nullopt;
    }
    return check;
}

// TokenUse::Forbidden means the signed request must carry no token.
void OAuthEndpoints::requestToken(HttpExchange& exchange) {
    auto checked =
        signedTokenRequest(exchange, "oauth.getRequestToken", OAuthVerifier::TokenUse::Forbidden);
    if (!checked) return;
    const OAuthCheck& check = *checked;
    std::string key = Crypto::randomKey(32);
    std::string secret = Crypto::randomKey(40);
    {
        auto guard = context_.state.lock();
        Value& root = context_.state.root();
        // Stored with State "pending" until the authorize page decides; "Created" starts the
        // lifetime that the other steps check.
        Value token = {{"Key", key},         {"Secret", secret},
                       {"Type", "request"},  {"Consumer", check.consumerKey()},
                       {"State", "pending"}, {"Created", StandinContext::now()}};
        // With autoApprove the token is approved at once for the first account, with Full access
        // and Modify permission.
        if (context_.options.autoApprove) {
            token["State"] = "approved";
            token["AccountID"] = root["Accounts"][0]["id"];
            token["Access"] = "Full";
            token["Permissions"] = "Modify";
        }
        root["Tokens"].push_back(token);
        std::string error;
        // The lock is still held, so the last entry in Tokens is the one pushed above, and erasing
        // it undoes the change.
        if (!context_.state.save(error)) {
            root["Tokens"].erase(root["Tokens"].size() - 1);
            exchange.respond(500, "oauth_problem=system_error",
                             "application/x-www-form-urlencoded");
            return;
        }
    }
    // The token is recorded and returned only after it was saved.
    exchange.record()["token"] = key;
    exchange.respond(200, "oauth_token=" + key + "&oauth_token_secret=" + secret,
                     "application/x-www-form-urlencoded");
}

// The injected fault is consulted first; then POST goes to decide, GET to showApproval, and any
// other method gets 405.
void OAuthEndpoints::authorize(HttpExchange& exchange) {
    exchange.record()["endpoint"] = "oauth.authorize";
    if (auto fault = context_.faults.take("oauth.authorize", "")) {
        if (context_.answerFault(exchange, *fault, "")) return;
    }
    if (exchange.method() == "POST") {
        decide(exchange);
        return;
    }
    if (exchange.method() != "GET") {
        exchange.setHeader("Allow", "GET, POST");
        page(exchange, 405, "Method not allowed", "<p>Use GET or POST.</p>\n");
        return;
    }
    auto query = UrlCoding::parseForm(exchange.rawQuery());
    if (!query) {
        page(exchange, 400, "Bad request", "<p>The address is not properly encoded.</p>\n");
        return;
    }
    showApproval(exchange, *query);
}

// A name given twice is refused. An absent Access or Permissions defaults to Public or Read, but
// one given empty fails validation. For example, "Access=" gets 400, unlike in decide, where an
// empty value takes the default.
void OAuthEndpoints::showApproval(HttpExchange& exchange, const UrlCoding::Pairs& query) {
    for (const char* name : {"oauth_token", "Access", "Permissions"}) {
        if (countOf(query, name) > 1) {
            page(exchange, 400, "Bad request", std::string("<p>") + name + " given twice.</p>\n");
            return;
        }
    }
    std::string key = valueOf(query, "oauth_token");
    std::string access = countOf(query, "Access") ? valueOf(query, "Access") : "Public";
    std::string permissions =
        countOf(query, "Permissions") ? valueOf(query, "Permissions") : "Read";
    if (key.empty()) {
        page(exchange, 400, "Bad request", "<p>oauth_token is missing.</p>\n");
        return;
    }
    if (!validAccess(access) || !validPermissions(permissions)) {
        page(exchange, 400, "Bad request",
             "<p>Access must be Public or Full; Permissions Read, Add or Modify.</p>\n");
        return;
    }
    exchange.record()["token"] = key;
    // The lock is held until the page is answered, so the token cannot change while it is read.
    auto guard = context_.state.lock();
    Value& root = context_.state.root();
    Value* token = context_.state.token(key);
    if (!token || (*token)["Type"] != "request") {
        page(exchange, 404, "Unknown request token",
             "<p>This authorisation request is unknown.</p>\n");
        return;
    }
    // A token expires only once Created + kRequestTokenLifetime falls below now; at exactly that
    // sum it is still accepted.
    if ((*token)["Created"].get<int64_t>() + kRequestTokenLifetime < StandinContext::now()) {
        page(exchange, 410, "Request expired", "<p>This authorisation request has expired.</p>\n");
        return;
    }
    std::string state = (*token)["State"];
    // An approved token gets the Access and Permissions the application asked for; the result of
    // save is not checked. The state is still "approved", so the next check shows a notice instead
    // of the form.
    if (state == "approved" && context_.options.autoApprove) {
        // Approved in advance; the page still settles what the application asked for.
        (*token)["Access"] = access;
        (*token)["Permissions"] = permissions;
        std::string error;
        context_.state.save(error);
    }
    if (state != "pending") {
        page(exchange, 200, "Authorisation " + state,
             "<p>This request was " + UrlCoding::htmlEscape(state) +
                 ". You may return to the application.</p>\n");
        return;
    }
    // The account id is written with dump(), so a numeric id appears as plain digits; names and
    // nicknames are escaped.
    std::string accounts;
    for (const auto& account : root["Accounts"]) {
        accounts += "<option value=\"" + account["id"].dump() + "\">" +
                    UrlCoding::htmlEscape(account["Name"].get<std::string>() + " (" +
                                          account["NickName"].get<std::string>() + ")") +
                    "</option>\n";
    }
    // Access and Permissions are inserted without escaping; the checks above have limited them to
    // fixed words.
    std::string hidden =
        "<input type=\"hidden\" name=\"oauth_token\" value=\"" + UrlCoding::htmlEscape(key) +
        "\">\n<input type=\"hidden\" name=\"Access\" value=\"" + access +
        "\">\n<input type=\"hidden\" name=\"Permissions\" value=\"" + permissions + "\">\n";
    // Both forms post back to the same address with the same hidden fields. The Decision value of
    // the pressed button selects approve or deny in decide.
    page(exchange, 200, "Authorize application",
         "<p>An application asks for <b>" + access + "</b> access with <b>" + permissions +
             "</b> permission to your photos.</p>\n"
             "<form id=\"approve\" method=\"post\" action=\"/services/oauth/authorize.mg\">\n" +
             hidden + "<label>Account <select name=\"Account\">\n" + accounts +
             "</select></label>\n"
             "<button type=\"submit\" name=\"Decision\" value=\"approve\">Approve</button>\n"
             "</form>\n"
             "<form id=\"deny\" method=\"post\" action=\"/services/oauth/authorize.mg\">\n" +
             hidden +
             "<button type=\"submit\" name=\"Decision\" value=\"deny\">Deny</button>\n"
             "</form>\n");
}

// The form must be read in full, parse, and be declared form-encoded. A name given twice is
// refused. An empty or absent Access or Permissions defaults to Public or Read.
void OAuthEndpoints::decide(HttpExchange& exchange) {
    std::string text;
    if (exchange.readSmallBody(kFormLimit, text) != HttpExchange::SmallBody::Ok) {
        page(exchange, 400, "Bad request", "<p>The form could not be read.</p>\n");
        return;
    }
    auto form = UrlCoding::parseForm(text);
    if (!form || !isFormType(exchange.header("Content-Type"))) {
        page(exchange, 400, "Bad request", "<p>The form is not properly encoded.</p>\n");
        return;
    }
    for (const char* name : {"oauth_token", "Access", "Permissions", "Account", "Decision"}) {
        if (countOf(*form, name) > 1) {
            page(exchange, 400, "Bad request", std::string("<p>") + name + " given twice.</p>\n");
            return;
        }
    }
    std::string key = valueOf(*form, "oauth_token");
    std::string decision = valueOf(*form, "Decision");
    std::string access = valueOf(*form, "Access");
    std::string permissions = valueOf(*form, "Permissions");
    std::string accountText = valueOf(*form, "Account");
    if (decision != "approve" && decision != "deny") {
        page(exchange, 400, "Bad request", "<p>Decision must be approve or deny.</p>\n");
        return;
    }
    if (access.empty()) access = "Public";
    if (permissions.empty()) permissions = "Read";
    if (!validAccess(access) || !validPermissions(permissions)) {
        page(exchange, 400, "Bad request", "<p>Unknown access or permissions.</p>\n");
        return;
    }
    exchange.record()["token"] = key;
    auto guard = context_.state.lock();
    Value& root = context_.state.root();
    Value* token = context_.state.token(key);
    if (!token || (*token)["Type"] != "request") {
        page(exchange, 404, "Unknown request token", "<p>This request is unknown.</p>\n");
        return;
    }
    // The state is checked before expiry, so an already decided token answers 409 even after it
    // has expired.
    if ((*token)["State"] != "pending") {
        page(exchange, 409, "Already decided",
             "<p>This request was already " +
                 UrlCoding::htmlEscape((*token)["State"].get<std::string>()) + ".</p>\n");
        return;
    }
    if ((*token)["Created"].get<int64_t>() + kRequestTokenLifetime < StandinContext::now()) {
        page(exchange, 410, "Request expired", "<p>This authorisation request has expired.</p>\n");
        return;
    }
    // Copied so that a failed save can restore the token unchanged.
    Value before = *token;
    if (decision == "approve") {
        // Without an Account field, or with an empty one, the first account is used.
        uint64_t accountId = root["Accounts"][0]["id"].get<uint64_t>();
        if (!accountText.empty()) {
            // A value of at most 19 digits stays below 2^64, so stoull cannot overflow. For
            // example, 9999999999999999999 fits in 64 bits. The id must also name an existing
            // account.
            bool digits = accountText.size() <= 19 &&
                          std::all_of(accountText.begin(), accountText.end(),
                                      [](unsigned char c) { return std::isdigit(c); });
            if (!digits || !context_.state.account(std::stoull(accountText))) {
                page(exchange, 400, "Bad request", "<p>Unknown account.</p>\n");
                return;
            }
            accountId = std::stoull(accountText);
        }
        (*token)["State"] = "approved";
        (*token)["AccountID"] = accountId;
        (*token)["Access"] = access;
        (*token)["Permissions"] = permissions;
    } else {
        (*token)["State"] = "denied";
    }
    std::string error;
    // The token pointer is still valid because the lock has been held throughout, so the copy is
    // put back through it.
    if (!context_.state.save(error)) {
        *token = before;
        page(exchange, 500, "System error", "<p>" + UrlCoding::htmlEscape(error) + "</p>\n");
        return;
    }
    exchange.record()["decision"] = decision;
    page(exchange, 200, decision == "approve" ? "Access approved" : "Access denied",
         "<p>You may return to the application.</p>\n");
}

// TokenUse::Required means the request must be signed with a request token. The verifier runs
// before the lock is taken, so the token is looked up again here and may be gone. Expiry is
// checked before the state, so an expired token answers token_expired whatever its state.
void OAuthEndpoints::accessToken(HttpExchange& exchange) {
    auto checked =
        signedTokenRequest(exchange, "oauth.getAccessToken", OAuthVerifier::TokenUse::Required);
    if (!checked) return;
    const OAuthCheck& check = *checked;
    auto guard = context_.state.lock();
    Value& root = context_.state.root();
    Value* request = context_.state.token(check.tokenKey());
    if (!request) {
        problem(exchange, 401, "token_rejected");
        return;
    }
    std::string state = (*request)["State"];
    if ((*request)["Created"].get<int64_t>() + kRequestTokenLifetime < StandinContext::now()) {
        problem(exchange, 401, "token_expired");
        return;
    }
    if (state == "pending") {
        problem(exchange, 401, "permission_unknown");
        return;
    }
    if (state == "denied") {
        problem(exchange, 401, "permission_denied");
        return;
    }
    // Any other state, such as "used", is refused, so each request token yields at most one access
    // token.
    if (state != "approved") {
        problem(exchange, 401, "token_used");
        return;
    }
    std::string key = Crypto::randomKey(32);
    std::string secret = Crypto::randomKey(40);
    Value before = *request;
    (*request)["State"] = "used";
    // The new access token takes its account, access and permissions from the approved request
    // token.
    root["Tokens"].push_back({{"Key", key},
                              {"Secret", secret},
                              {"Type", "access"},
                              {"Consumer", check.consumerKey()},
                              {"AccountID", before["AccountID"]},
                              {"Access", before["Access"]},
                              {"Permissions", before["Permissions"]},
                              {"State", "active"},
                              {"Created", StandinContext::now()}});
    std::string error;
    if (!context_.state.save(error)) {
        // The pushed token is erased, and the request token is looked up again by key instead of
        // through `request`. If the request token is stored in root["Tokens"], push_back may have
        // moved it.
        root["Tokens"].erase(root["Tokens"].size() - 1);
        *context_.state.token(check.tokenKey()) = before;
        exchange.respond(500, "oauth_problem=system_error", "application/x-www-form-urlencoded");
        return;
    }
    // The new token is recorded and returned only after the save has succeeded.
    exchange.record()["token"] = key;
    exchange.respond(200, "oauth_token=" + key + "&oauth_token_secret=" + secret,
                     "application/x-www-form-urlencoded");
}

}  // namespace kestrin
