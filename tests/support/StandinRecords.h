#pragma once

// What kestrin-standin holds and was sent, for tests that check what a creation made: the
// records of an account and the arguments of the API calls it received.

#include "platform/Value.h"
#include "support/ServiceStandin.h"

#include <cstdint>
#include <map>
#include <string>

namespace kestrin::test {

// The stand-in's record of the account with that name (its galleries, categories, share groups).
inline Value standinAccount(ServiceStandin& standin, const std::string& name = "Kestrin Tester") {
    const Value state = standin.control("GET", "state");
    for (const auto& account : state["Accounts"])
        if (account.value("Name", "") == name) return account;
    return Value();
}

// The element of a list of records with that "id", or null.
inline Value recordWithId(const Value& list, uint64_t id) {
    if (!list.is_array()) return Value();
    for (const auto& item : list)
        if (item.value("id", uint64_t(0)) == id) return item;
    return Value();
}

inline std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// "/services/api/json/1.3.0/?method=m&A=1" => {"method": "m", "A": "1"}
inline std::map<std::string, std::string> queryArguments(const std::string& target) {
    std::map<std::string, std::string> arguments;
    const auto question = target.find('?');
    if (question == std::string::npos) return arguments;
    std::string query = target.substr(question + 1);
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const auto equals = pair.find('=');
        if (!pair.empty())
            arguments[percentDecoded(pair.substr(0, equals))] =
                equals == std::string::npos ? "" : percentDecoded(pair.substr(equals + 1));
        at = end + 1;
    }
    return arguments;
}

// The arguments of the last call of an API method since the sequence number, without the OAuth
// ones; empty when there was none.
inline std::map<std::string, std::string> lastCall(ServiceStandin& standin, uint64_t since,
                                                   const std::string& method) {
    std::map<std::string, std::string> found;
    for (const auto& request : standin.requests(since)) {
        auto arguments = queryArguments(request.value("target", ""));
        if (arguments["method"] != method) continue;
        for (auto it = arguments.begin(); it != arguments.end();)
            it = it->first.rfind("oauth_", 0) == 0 ? arguments.erase(it) : std::next(it);
        found = arguments;
    }
    return found;
}

}  // namespace kestrin::test
