/*
 * Holds the result of a fetch. body() returns the data as text only after isValidUtf8 accepts its
 * byte structure, and description() summarises the request, the status and the outcome.
 */
#include "oauth/OAServiceTicket.h"

namespace kestrin {

namespace {

bool isValidUtf8(const std::string& text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        // The lead byte fixes how many continuation bytes follow: 0xxxxxxx needs 0, 110xxxxx 1,
        // 1110xxxx 2 and 11110xxx 3. A stray continuation byte or 0xF8 and above is rejected.
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if ((c & 0xF8) == 0xF0)
            extra = 3;
        else
            return false;
        // A sequence cut off by the end of the text fails, e.g. a lone "\xC3" needs 1 extra byte
        // with 0 left.
        if (extra > n - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> OAServiceTicket::body() const {
    if (!data_ || !isValidUtf8(*data_)) return std::nullopt;
    return data_;
}

std::string OAServiceTicket::description() const {
    // Status 0 stands in the text when there is no response.
    return "<OAServiceTicket " + (request_ ? request_->description() : std::string("(null)")) +
           " status " + std::to_string(response_ ? response_->statusCode() : 0) +
           (didSucceed_ ? " succeeded>" : " failed>");
}

}  // namespace kestrin
