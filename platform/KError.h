#pragma once

#include "platform/Value.h"

#include <optional>
#include <string>

namespace kestrin {

// User-info key of the sentence that describes the failure to the user.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

struct KError {
    std::string domain;
    int code = 0;
    Value userInfo = Value::object();

    KError() = default;
    KError(std::string domain, int code, Value userInfo = Value::object())
        : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}

    // The localised description from the user info, or a generic text naming domain and code.
    std::string localizedDescription() const;
    // Text for "%@": domain, code and user info.
    std::string description() const;
};

// An error out-parameter: nullptr means "not given"; an empty optional means "given, still empty".
using ErrorOut = std::optional<KError>*;

// Stores the error only when the caller gave an out-parameter.
inline void setError(ErrorOut out, KError error) {
    if (out) *out = std::move(error);
}

std::string describe(const KError& error);

}  // namespace kestrin
