/*
 * Serves the control interface under /_standin to loopback clients only, routing each request by
 * path and HTTP method to the fault list, the request recorder, the saved service state, token
 * creation and request-token approval, image file lookup and a body sink. JSON bodies all come
 * through readJson, and every change to the service state is made under the state lock and
 * followed by save. createToken and approve put back what they changed when save fails, before
 * answering 500.
 */
#include "standin/ControlEndpoint.h"

#include "standin/ApiMethods.h"
#include "standin/Crypto.h"
#include "standin/OAuthEndpoints.h"

#include <cctype>

namespace kestrin {

namespace {

// 1 << 20 is 1,048,576 bytes; readJson answers 413 for anything longer.
constexpr size_t kJsonLimit = 1 << 20;

// Only 1 to 19 ASCII digits pass, so stoull cannot overflow: the largest such number,
// 9,999,999,999,999,999,999, is below 2^64 (about 1.8e19). "007" gives 7, while "+5", "-1" and "
// 5" are refused.
bool parseId(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    out = std::stoull(text);
    return true;
}

}  // namespace

ControlEndpoint::ControlEndpoint(StandinContext& context) : context_(context) {}

// Every error answer is a JSON object with a single "error" member, sent with the given status.
void ControlEndpoint::error(HttpExchange& exchange, int status, const std::string& message) {
    exchange.respondJson(status, {{"error", message}});
}

// On false the answer has already been sent, so callers must return without responding again. An
// empty body counts as {}, and malformed JSON (parsed without exceptions, so it comes back
// discarded) or a top-level array, string or number gets 400.
bool ControlEndpoint::readJson(HttpExchange& exchange, Value& out) {
    std::string text;
    auto outcome = exchange.readSmallBody(kJsonLimit, text);
    if (outcome == HttpExchange::SmallBody::TooLarge) {
        error(exchange, 413, "the body is too large");
        return false;
    }
    if (outcome != HttpExchange::SmallBody::Ok) {
        error(exchange, 400, "the body could not be read");
        return false;
    }
    out = text.empty() ? Value::object() : Value::parse(text, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        error(exchange, 400, "the body must be a JSON object");
        return false;
    }
    return true;
}

// The caller must hold the state lock, and the returned pointer points into the state tree. A null
// reference means the first account. A string matches Name or NickName and an unsigned number
// matches id, with the first match winning. "Account": 3 is parsed as unsigned and can match, but
// -1 or 3.0 never does and yields nullptr.
Value* ControlEndpoint::findAccount(const Value& reference) {
    Value& accounts = context_.state.root()["Accounts"];
    if (reference.is_null()) return &accounts[0];
    for (auto& account : accounts) {
        if ((reference.is_number_unsigned() && account["id"] == reference) ||
            (reference.is_string() &&
             (account["Name"] == reference || account["NickName"] == reference))) {
            return &account;
        }
    }
    return nullptr;
}

void ControlEndpoint::handle(HttpExchange& exchange) {
    // Checked before any routing, so a remote client gets 403 even for the health path.
    if (!exchange.fromLoopback()) {
        error(exchange, 403, "the control interface serves loopback clients only");
        return;
    }
    const std::string& path = exchange.rawPath();
    const std::string& method = exchange.method();
    // A query that cannot be parsed is treated as having no parameters.
    auto query = UrlCoding::parseForm(exchange.rawQuery()).value_or(UrlCoding::Pairs());
    auto queryValue = [&](const std::string& name) {
        for (const auto& [key, value] : query) {
            if (key == name) return value;
        }
        return std::string();
    };
    auto notAllowed = [&](const char* allow) {
        exchange.setHeader("Allow", allow);
        error(exchange, 405, std::string("use ") + allow);
    };

    if (path == "/_standin/health" || path == "/_standin/" || path == "/_standin") {
        exchange.respondJson(200, {{"ok", true}, {"help", "kestrin-standin --help"}});
        return;
    }
    if (path == "/_standin/faults") {
        if (method == "GET") {
            exchange.respondJson(200, {{"Faults", context_.faults.list()}});
        } else if (method == "POST") {
            Value spec;
            if (!readJson(exchange, spec)) return;
            std::string message;
            auto id = context_.faults.add(spec, message);
            if (!id) {
                error(exchange, 400, message);
                return;
            }
            exchange.respondJson(200, {{"id", *id}});
        } else if (method == "DELETE") {
            context_.faults.clear();
            exchange.respondJson(200, {{"ok", true}});
        } else {
            notAllowed("GET, POST, DELETE");
        }
        return;
    }
    // "/_standin/faults/" is 17 characters, so substr(17) is the id: "/_standin/faults/12" removes
    // fault 12. The method is checked first, so a GET here is 405 even when the id is bad.
    if (path.rfind("/_standin/faults/", 0) == 0) {
        uint64_t id = 0;
        if (method != "DELETE") return notAllowed("DELETE");
        if (!parseId(path.substr(17), id) || !context_.faults.remove(id)) {
            error(exchange, 404, "no such fault");
            return;
        }
        exchange.respondJson(200, {{"ok", true}});
        return;
    }
    if (path == "/_standin/requests") {
        if (method == "GET") {
            uint64_t since = 0;
            // A missing or invalid since leaves it at 0.
            parseId(queryValue("since"), since);
            exchange.respondJson(200, {{"Requests", context_.recorder.list(since)}});
        } else if (method == "DELETE") {
            context_.recorder.clear();
            exchange.respondJson(200, {{"ok", true}});
        } else {
            notAllowed("GET, DELETE");
        }
        return;
    }
    if (path == "/_standin/state") {
        if (method != "GET") return notAllowed("GET");
        Value dump;
        {
            auto guard = context_.state.lock();
            dump = context_.state.root();
        }
        if (queryValue("secrets") != "1") {
            for (auto& token : dump["Tokens"]) token["Secret"] = "(hidden)";
        }
        exchange.respondJson(200, dump);
        return;
    }
    if (path == "/_standin/tokens") {
        if (method != "POST") return notAllowed("POST");
        createToken(exchange);
        return;
    }
    // Same 17-character prefix length as the faults route; the rest is percent-decoded to get the
    // token key.
    if (path.rfind("/_standin/tokens/", 0) == 0) {
        if (method != "DELETE") return notAllowed("DELETE");
        auto key = UrlCoding::decode(path.substr(17), false).value_or("");
        auto guard = context_.state.lock();
        Value* token = context_.state.token(key);
        if (!token) {
            error(exchange, 404, "no such token");
            return;
        }
        (*token)["State"] = "revoked";
        std::string message;
        if (!context_.state.save(message)) {
            error(exchange, 500, message);
            return;
        }
        exchange.respondJson(200, {{"ok", true}});
        return;
    }
    if (path == "/_standin/approve") {
        if (method != "POST") return notAllowed("POST");
        approve(exchange);
        return;
    }
    if (path == "/_standin/ids") {
        if (method != "POST") return notAllowed("POST");
        Value spec;
        if (!readJson(exchange, spec)) return;
        auto guard = context_.state.lock();
        // Kinds are handled in the object's key order. The first value that is not an unsigned
        // integer, or that setNextId refuses, ends the request with 400, using setNextId's message
        // when it gave one.
        for (const auto& [kind, value] : spec.items()) {
            std::string message;
            if (!value.is_number_unsigned() ||
                !context_.state.setNextId(kind, value.get<uint64_t>(), message)) {
                error(exchange, 400,
                      message.empty() ? kind + " needs a positive integer" : message);
                return;
            }
        }
        std::string message;
        if (!context_.state.save(message)) {
            error(exchange, 500, message);
            return;
        }
        exchange.respondJson(200, {{"NextIDs", context_.state.root()["NextIDs"]}});
        return;
    }
    // Every account's Images is searched, so if two accounts hold the same id the later account's
    // file wins. The lock is dropped before the file is sent, and File is taken relative to the
    // data directory.
    if (path.rfind("/_standin/images/", 0) == 0) {
        if (method != "GET") return notAllowed("GET");
        uint64_t id = 0;
        std::string file;
        if (parseId(path.substr(17), id)) {
            auto guard = context_.state.lock();
            for (auto& account : context_.state.root()["Accounts"]) {
                if (Value* image = ServiceState::byId(account["Images"], id)) {
                    file = image->value("File", "");
                }
            }
        }
        if (file.empty()) {
            error(exchange, 404, "no such image");
            return;
        }
        if (!exchange.respondFile(context_.state.dataDirectory() / file,
                                  "application/octet-stream")) {
            error(exchange, 500, "the image file cannot be read");
        }
        return;
    }
    if (path == "/_standin/discard") {
        if (method != "PUT" && method != "POST") return notAllowed("PUT, POST");
        uint64_t bytes = 0;
        // The body is read to its end and thrown away, counting bytes. A failed read answers 400
        // with the count so far.
        bool ok = exchange.readBody([&](const char*, size_t size) {
            bytes += size;
            return true;
        });
        exchange.respondJson(ok ? 200 : 400, {{"bytes", bytes}});
        return;
    }
    error(exchange, 404, "no such control endpoint (see kestrin-standin --help)");
}

// Access and Permissions default to Full and Modify and are checked before the lock is taken. The
// new token is an active access token bound to the configured consumer key, and its key and secret
// are returned once in the answer.
void ControlEndpoint::createToken(HttpExchange& exchange) {
    Value spec;
    if (!readJson(exchange, spec)) return;
    std::string access = spec.value("Access", "Full");
    std::string permissions = spec.value("Permissions", "Modify");
    if ((access != "Public" && access != "Full") || ApiMethods::permissionLevel(permissions) < 0) {
        error(exchange, 400, "Access is Public or Full; Permissions Read, Add or Modify");
        return;
    }
    auto guard = context_.state.lock();
    Value* account = findAccount(spec.contains("Account") ? spec["Account"] : Value());
    if (!account) {
        error(exchange, 404, "no such account");
        return;
    }
    std::string key = Crypto::randomKey(32);
    std::string secret = Crypto::randomKey(40);
    Value& tokens = context_.state.root()["Tokens"];
    tokens.push_back({{"Key", key},
                      {"Secret", secret},
                      {"Type", "access"},
                      {"Consumer", context_.options.consumerKey},
                      {"AccountID", (*account)["id"]},
                      {"Access", access},
                      {"Permissions", permissions},
                      {"State", "active"},
                      {"Created", StandinContext::now()}});
    std::string message;
    if (!context_.state.save(message)) {
        // The lock has been held since push_back, so the token added above is still the last
        // element.
        tokens.erase(tokens.size() - 1);
        error(exchange, 500, message);
        return;
    }
    exchange.respondJson(200, {{"oauth_token", key},
                               {"oauth_token_secret", secret},
                               {"Account", (*account)["id"]},
                               {"Name", (*account)["Name"]}});
}

// Only a pending request token can be decided, and a token in any other state gets 409 naming that
// state. Access and Permissions are validated even when Deny is true, but a denial leaves the
// token's AccountID, Access and Permissions as they were.
void ControlEndpoint::approve(HttpExchange& exchange) {
    Value spec;
    if (!readJson(exchange, spec)) return;
    std::string key = spec.value("oauth_token", "");
    bool deny = spec.value("Deny", false);
    std::string access = spec.value("Access", "Full");
    std::string permissions = spec.value("Permissions", "Modify");
    if ((access != "Public" && access != "Full") || ApiMethods::permissionLevel(permissions) < 0) {
        error(exchange, 400, "Access is Public or Full; Permissions Read, Add or Modify");
        return;
    }
    auto guard = context_.state.lock();
    Value* token = context_.state.token(key);
    if (!token || (*token)["Type"] != "request") {
        error(exchange, 404, "no such request token");
        return;
    }
    if ((*token)["State"] != "pending") {
        error(exchange, 409, "the request token is " + (*token)["State"].get<std::string>());
        return;
    }
    Value* account = findAccount(spec.contains("Account") ? spec["Account"] : Value());
    if (!account) {
        error(exchange, 404, "no such account");
        return;
    }
    // The whole token is copied so that a failed save can restore both the state and the granted
    // fields together.
    Value before = *token;
    (*token)["State"] = deny ? "denied" : "approved";
    if (!deny) {
        (*token)["AccountID"] = (*account)["id"];
        (*token)["Access"] = access;
        (*token)["Permissions"] = permissions;
    }
    std::string message;
    if (!context_.state.save(message)) {
        *token = before;
        error(exchange, 500, message);
        return;
    }
    exchange.respondJson(200, {{"ok", true}, {"State", (*token)["State"]}});
}

}  // namespace kestrin
