/*
 * Builds an error's two texts: the sentence for the user and the full form with domain, code and
 * user info.
 */
#include "platform/KError.h"

namespace kestrin {

std::string KError::localizedDescription() const {
    // User info that is not an object, or whose description entry is not a string, falls back to
    // the generic sentence; domain D and code 7 give "(D error 7.)".
    if (userInfo.is_object()) {
        auto it = userInfo.find(kLocalizedDescriptionKey);
        if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
    }
    return "The operation couldn't be completed. (" + domain + " error " + std::to_string(code) +
           ".)";
}

std::string KError::description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) +
           " UserInfo=" + valueText(userInfo);
}

std::string describe(const KError& error) {
    return error.description();
}

}  // namespace kestrin
