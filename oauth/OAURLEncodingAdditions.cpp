/*
 * Percent-encodes text under two keep-rules through one shared encoder, and turns "%XY" escapes
 * back into bytes. Each byte is tested on its own, so a multi-byte UTF-8 character is escaped byte
 * by byte.
 */
#include "oauth/OAURLEncodingAdditions.h"

#include <cstring>

namespace kestrin {

namespace {

bool isAlphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

template <typename Keep>
std::string percentEncode(std::string_view text, Keep keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Three bytes per input byte is the size when every byte is escaped.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble then low nibble: a space, 0x20, becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string encodedURLParameterString(std::string_view text) {
    return percentEncode(text, [](unsigned char c) {
        return isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

std::string encodedURLString(std::string_view text) {
    return percentEncode(text, [](unsigned char c) {
        // strchr also matches the string's terminating NUL, so without the c != 0 test a zero byte
        // would be kept instead of becoming "%00".
        return isAlphanumeric(c) || (c != 0 && std::strchr("-_.!~*'();/:@$,", c) != nullptr);
    });
}

std::string decodedURLString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters after the "%"; a "%" too near the end, or followed
        // by a non-hex digit, is copied as it is, so "%4G" stays "%4G".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace kestrin
