/*
 * Implements the request's constructor, its check before sending and its log text.
 * validationProblem walks the method and then every header field in order, and answers the first
 * problem it finds as a sentence, so a caller can refuse the request before anything is written.
 */
#include "platform/HttpRequest.h"

namespace kestrin {

namespace {

// RFC 9110 token characters.
bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // (c | 0x20) folds ASCII upper case onto lower case, so one range test covers both: 'G' (0x47)
    // becomes 'g' (0x67), while '[' (0x5B) becomes '{' (0x7B) and stays outside the range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

HttpRequest::HttpRequest(std::string url, CachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), timeoutInterval_(timeoutInterval), cachePolicy_(cachePolicy) {}

// The order is an empty method, then the method's characters, then each field's name and value.
// The first failure returns, so fields after it are not examined.
std::optional<std::string> HttpRequest::validationProblem() const {
    if (method_.empty()) return std::string("The HTTP method is empty.");
    for (unsigned char c : method_)
        if (!isTokenChar(c)) return "The HTTP method \"" + method_ + "\" is not a valid token.";
    for (const auto& [name, value] : headers_.fields()) {
        if (name.empty()) return std::string("A header field has an empty name.");
        for (unsigned char c : name)
            if (!isTokenChar(c))
                return "The header field name \"" + name +
                       "\" contains a character that is not "
                       "allowed in a field name.";
        for (unsigned char c : value) {
            if (c == '\r' || c == '\n')
                return "The value of header field \"" + name +
                       "\" contains a line break (CR or LF); the request was not sent.";
            // Tab is the only control character a value may hold, and DEL (0x7f) is refused as
            // well; CR and LF were caught above with their own message.
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return "The value of header field \"" + name +
                       "\" contains a control character; the request was not sent.";
        }
    }
    return std::nullopt;
}

std::string HttpRequest::description() const {
    return "<HttpRequest: " + method_ + " " + url_ + ">";
}

}  // namespace kestrin
