/*
 * Reads the Content-Length of a response head and builds its log text.
 */
#include "platform/HttpResponse.h"

#include <charconv>

namespace kestrin {

int64_t HttpResponse::expectedContentLength() const {
    auto text = headers_.get("Content-Length");
    if (!text) return -1;
    int64_t n = -1;
    auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    // Text after the digits, a leading '+' or space, overflow or a negative number all give -1:
    // for "12abc" parsing stops at 'a', so ptr falls short of the end.
    if (ec != std::errc() || ptr != text->data() + text->size() || n < 0) return -1;
    return n;
}

std::string HttpResponse::description() const {
    return "<HttpResponse: " + url_ + " status " + std::to_string(statusCode_) + " headers " +
           headers_.description() + ">";
}

}  // namespace kestrin
