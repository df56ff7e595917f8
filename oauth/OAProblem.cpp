/*
 * Maps the OAuth problem names to small integer codes, each code being the name's index in one
 * fixed list. The named factories build each code directly. initWithResponseBody finds the
 * "oauth_problem" piece of a form-encoded answer and looks its value up by name.
 */
#include "oauth/OAProblem.h"

#include "platform/Format.h"

#include <algorithm>

namespace kestrin {

const std::vector<std::string>& OAProblem::problems() {
    static const std::vector<std::string> list = {"signature_method_rejected",
                                                  "parameter_absent",
                                                  "version_rejected",
                                                  "consumer_key_unknown",
                                                  "token_rejected",
                                                  "signature_invalid",
                                                  "nonce_used",
                                                  "timestamp_refused",
                                                  "token_expired",
                                                  "token_not_renewable"};
    return list;
}

std::optional<OAProblem> OAProblem::initWithProblem(const std::string& problem) {
    const auto& list = problems();
    auto it = std::find(list.begin(), list.end(), problem);
    if (it == list.end()) return std::nullopt;
    // The code is the list index, e.g. "nonce_used" gives 6.
    return OAProblem(static_cast<int>(it - list.begin()));
}

std::optional<OAProblem> OAProblem::initWithResponseBody(const std::string& body) {
    const std::string prefix = "oauth_problem=";
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string_view piece(body.data() + start, end - start);
        // The first piece carrying the prefix decides the result. Its value is not
        // percent-decoded, and an unknown value returns none without checking any later pieces.
        if (piece.substr(0, prefix.size()) == prefix)
            return initWithProblem(std::string(piece.substr(prefix.size())));
        start = end + 1;
    }
    return std::nullopt;
}

std::string OAProblem::description() const {
    return format("OAuth Problem: %@", problem());
}

}  // namespace kestrin
