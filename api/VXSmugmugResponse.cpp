/*
 * Wraps one parsed service answer, classifies it by its "stat" field as ok, failed or neither, and
 * keeps the whole dictionary for later reads. The constructor does all of the classifying;
 * fromText only parses the text and hands the result to it. The key readers look into the kept
 * dictionary, and takeObjectForKey moves a value out of it. errorMessageForCode maps the service's
 * numeric codes to user text and fills the formatted rows from message().
 */
#include "api/VXSmugmugResponse.h"

#include "api/ValueReading.h"
#include "platform/Localization.h"

#include <utility>

namespace kestrin {

VXSmugmugResponse::VXSmugmugResponse(Value dictionary) {
    // Input that is not a dictionary leaves stat neither, error code 0 and the data null.
    if (!dictionary.is_object()) return;
    // The data is moved in before anything else is read, because integerForKey reads
    // responseData_.
    responseData_ = std::move(dictionary);
    const Value& data = responseData_;
    method_ = readString(data, "method");
    const Value& stat = valueForKey(data, "stat");
    // A "stat" other than "ok" or "fail", or none at all, leaves the response neither with error
    // code 0.
    if (stat == "ok") {
        stat_ = StatOk;
    } else if (stat == "fail") {
        stat_ = StatFail;
        L4_INFO("Request failed : %@", valueExcerpt(data));
        // A failure carries its code under "errorCode", or under "code" when "errorCode" is
        // missing.
        errorCode_ = integerForKey(data.contains("errorCode") ? "errorCode" : "code");
    }
}

VXSmugmugResponse VXSmugmugResponse::fromText(const std::string& text) {
    return VXSmugmugResponse(parseJson(text));
}

std::optional<std::string> VXSmugmugResponse::message() const {
    const Value& m = valueForKey(responseData_, "message");
    if (m.is_string()) return m.get<std::string>();
    return std::nullopt;
}

const Value& VXSmugmugResponse::objectForKey(const std::string& key) const {
    return valueForKey(responseData_, key.c_str());
}

Value VXSmugmugResponse::takeObjectForKey(const std::string& key) {
    if (!responseData_.is_object()) return nullptr;
    auto it = responseData_.find(key);
    if (it == responseData_.end()) return nullptr;
    // Later reads of this key see null.
    return std::exchange(*it, nullptr);
}

int32_t VXSmugmugResponse::integerForKey(const std::string& key) const {
    return static_cast<int32_t>(readInt32(responseData_, key.c_str()));
}

std::string VXSmugmugResponse::description() const {
    // Log lines and error records show the start of an answer, never all of it.
    return responseData_.is_null() ? std::string("(null)") : valueExcerpt(responseData_);
}

std::string VXSmugmugResponse::errorMessageForCode(int32_t code) const {
    struct Row {
        int32_t code;
        const char* text;
        bool formatted;
    };
    static constexpr Row rows[] = {
        {1, "Invalid login details", false},
        {3, "The current session has expired", false},
        {4, "Invalid user (%@)", true},
        {16, "Invalid value (%@)", true},
        {18, "Invalid API key, please report.", false},
        {22, "A required parameter was missing (%@), please report.", true},
        {30, "The request timestamp expired (%@), please report.", true},
        {32, "The customer key is invalid (%@).", true},
        {33, "The authentication nonce is invalid (%@).", true},
        {35, "The signature is invalid (%@).", true},
        {36, "The access token in invalid (revoked?) (%@).", true},
        {37, "The signature method is unsupported (%@).", true},
        {38, "The oauth version is unsupported (%@).", true},
        {98, "SmugMug is currently unavailable.", false},
        {99, "SmugMug is currently read-only, please try later.", false},
    };
    // Rows are searched in order. The text is localized before formatting, so a translation keeps
    // its %@. For example, code 16 with no message gives "Invalid value (code 16)".
    for (const Row& row : rows) {
        if (row.code != code) continue;
        std::string text = localized(row.text);
        if (!row.formatted) return text;
        // Without a message from the service the parentheses would stay empty: show the code.
        auto msg = message();
        return format(text, msg ? *msg : "code " + std::to_string(code));
    }
    return localized("Unexpected error returned by SmugMug.");
}

}  // namespace kestrin
