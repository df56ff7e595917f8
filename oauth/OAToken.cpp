/*
 * Holds an OAuth token's key, secret, session handle, duration, attributes and flags.
 * initWithHTTPResponseBody fills these fields by name from a form-encoded answer, using
 * durationWithString for unit-suffixed durations and attributesWithString for "name:value;..."
 * text. parameters() turns the token back into the OAuth fields a signed request carries, and
 * attributeString writes the attributes back in the form attributesWithString reads.
 */
#include "oauth/OAToken.h"

#include "oauth/OAURLEncodingAdditions.h"
#include "platform/Format.h"

#include <cctype>
#include <climits>

namespace kestrin {

namespace {

// The integer at the start of a text, as a number field reads it: leading blanks, a sign, digits;
// anything else ends it. "12abc" => 12, "abc" => 0. Clamped instead of overflowing.
int64_t leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Only one sign is taken; "+-5" reads as 0 because "-" is not a digit.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // value * 10 + digit stays within INT64_MAX exactly when value <= (INT64_MAX - digit) /
        // 10. "9223372036854775808" fails this test at its last digit and clamps.
        if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    // Negating a value of at most INT64_MAX is always in range.
    return negative ? -value : value;
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

OAToken::OAToken(std::optional<std::string> key, std::optional<std::string> secret)
    : key_(std::move(key)), secret_(std::move(secret)) {}

OAToken::OAToken(std::optional<std::string> key, std::optional<std::string> secret,
                 std::optional<std::string> session, std::optional<int64_t> duration,
                 std::optional<Attributes> attributes, std::optional<Clock::time_point> created,
                 bool renewable)
    : key_(std::move(key)),
      secret_(std::move(secret)),
      session_(std::move(session)),
      duration_(duration),
      attributes_(std::move(attributes)),
      created_(created),
      renewable_(renewable) {}

std::shared_ptr<OAToken> OAToken::initWithHTTPResponseBody(const std::string& body) {
    auto token = std::make_shared<OAToken>();
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string_view piece(body.data() + start, end - start);
        // start moves before the "=" check so that a skipped piece cannot loop forever.
        start = end + 1;
        auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        std::string name(piece.substr(0, equals));
        std::string value(piece.substr(equals + 1));
        // A repeated name overwrites the earlier one, so the last occurrence wins.
        if (name == "oauth_token") {
            token->key_ = value;
        } else if (name == "oauth_token_secret") {
            token->secret_ = value;
        } else if (name == "oauth_session_handle") {
            token->session_ = value;
        } else if (name == "oauth_token_duration") {
            // created is stamped only when the duration parses, so the lifetime counts from the
            // moment of parsing. An empty value leaves both fields unset.
            if (auto seconds = durationWithString(value)) {
                token->duration_ = seconds;
                token->created_ = Clock::now();
            }
        } else if (name == "oauth_token_attributes") {
            // The value is decoded before it is split, so an encoded ";" or ":" becomes a
            // separator.
            token->attributes_ = attributesWithString(decodedURLString(value));
        } else if (name == "oauth_token_renewable") {
            std::string lower = lowercase(value);
            // Only sets the flag to true; "false" or any other value leaves the default false.
            if (lower == "true" || lower == "t") token->renewable_ = true;
        }
    }
    return token;
}

bool OAToken::isValid() const {
    // An empty key or secret counts the same as a missing one.
    return key_ && !key_->empty() && secret_ && !secret_->empty();
}

bool OAToken::isEqualToToken(const OAToken& other) const {
    // Session, duration, attributes, verifier and both flags are not compared, so tokens that
    // differ only in these are equal.
    return key_ == other.key_ && secret_ == other.secret_ && created_ == other.created_;
}

std::map<std::string, std::string> OAToken::parameters() const {
    std::map<std::string, std::string> result;
    // A token with a key sends its session handle only when marked for renewal. Duration and
    // attributes are sent only by a key-less token, as a request for what to grant. A key-less
    // token with none of these gives an empty map unless it has a verifier.
    if (key_) {
        result["oauth_token"] = *key_;
        if (forRenewal_ && session_) result["oauth_session_handle"] = *session_;
    } else {
        if (duration_) result["oauth_token_duration"] = std::to_string(*duration_);
        if (hasAttributes()) result["oauth_token_attributes"] = attributeString();
    }
    if (verifier_) result["oauth_verifier"] = *verifier_;
    return result;
}

std::optional<int64_t> OAToken::durationWithString(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const unsigned char last = static_cast<unsigned char>(text.back());
    // With a digit at the end, the whole text is read as a number: "-5" gives -5 and "12a3" gives
    // 12.
    if (std::isdigit(last)) return leadingInteger(text);
    int64_t unit = 1;
    // The unit match ignores case. M is 30 days and Y is 365 days; any other letter keeps unit 1,
    // so "5X" gives 5.
    switch (std::toupper(last)) {
        case 'H':
            unit = 3600;
            break;
        case 'D':
            unit = 86400;
            break;
        case 'W':
            unit = 604800;
            break;
        case 'M':
            unit = 2592000;
            break;
        case 'Y':
            unit = 31536000;
            break;
        default:
            break;
    }
    // A bare unit has no digits, so "H" gives 0 seconds.
    int64_t count = leadingInteger(std::string_view(text).substr(0, text.size() - 1));
    int64_t seconds = 0;
    // A product out of range clamps by the count's sign instead of wrapping.
    if (__builtin_mul_overflow(count, unit, &seconds)) return count < 0 ? INT64_MIN : INT64_MAX;
    return seconds;
}

void OAToken::setDurationWithString(const std::string& text) {
    if (auto seconds = durationWithString(text)) duration_ = seconds;
}

OAToken::Attributes OAToken::attributesWithString(const std::string& text) {
    Attributes result;
    size_t start = 0;
    while (start <= text.size()) {
        // A piece without ":" is skipped, e.g. "a:1;;b" gives only a. Repeated names keep the last
        // value.
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string_view piece(text.data() + start, end - start);
        start = end + 1;
        auto colon = piece.find(':');
        if (colon == std::string_view::npos) continue;
        // Split at the first ":" only: a value such as an address keeps its own colons.
        result[std::string(piece.substr(0, colon))] = std::string(piece.substr(colon + 1));
    }
    return result;
}

void OAToken::setAttributesWithString(const std::string& text) {
    attributes_ = attributesWithString(text);
}

void OAToken::setAttribute(const std::string& name, const std::string& value) {
    // Creates an empty map so that the first attribute can be set on a token that has none.
    if (!attributes_) attributes_.emplace();
    (*attributes_)[name] = value;
}

std::optional<std::string> OAToken::attribute(const std::string& name) const {
    if (!attributes_) return std::nullopt;
    auto it = attributes_->find(name);
    if (it == attributes_->end()) return std::nullopt;
    return it->second;
}

// Out of line: inlined after setAttributes(std::nullopt), GCC 12 at -O2 takes the empty optional's
// map for uninitialised.
bool OAToken::hasAttributes() const {
    return attributes_ && !attributes_->empty();
}

std::string OAToken::attributeString() const {
    if (!hasAttributes()) return "";
    std::string text;
    // The map iterates in name order, so {b:2, a:1} is written as "a:1;b:2" whatever order it was
    // built in.
    for (const auto& [name, value] : *attributes_) {
        if (!text.empty()) text += ';';
        text += format("%@:%@", name, value);
    }
    return text;
}

std::string OAToken::description() const {
    return format("<OAToken key: %@ secret: %@>", key_,
                  secret_ ? (secret_->empty() ? "(empty)" : "(hidden)") : "(null)");
}

}  // namespace kestrin
