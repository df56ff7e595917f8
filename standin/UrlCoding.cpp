/*
 * Provides percent-encoding and decoding, form-body parsing and building, UTF-8 validation, a
 * control-character check and HTML escaping, each working on a string view and keeping no state.
 * decode() and parseForm() return nothing on a malformed escape, so the whole input can be
 * rejected. formEncode() produces text that parseForm() reads back into the same pairs.
 */
#include "standin/UrlCoding.h"

#include <cstdint>

namespace kestrin {

namespace {

// Returns the value of one hexadecimal digit of either case, or -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The RFC 3986 unreserved set: the only bytes encode() leaves as they are.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> UrlCoding::decode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A '%' needs two more characters: "%4" at the end of the text, or "%G1", makes the
            // whole decode fail.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // Any byte can result, including NUL or invalid UTF-8; isUtf8() and
            // hasControlCharacters() are separate checks.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string UrlCoding::encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Every other byte becomes '%' and two upper-case hex digits: a space gives "%20",
            // never '+', and '+' gives "%2B".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::optional<UrlCoding::Pairs> UrlCoding::parseForm(std::string_view text) {
    Pairs pairs;
    size_t start = 0;
    // The '<=' lets the piece after the last '&' be read. An empty text or a trailing '&' yields
    // an empty piece, which is skipped, as are the empty pieces of "a=1&&b=2".
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            size_t equals = piece.find('=');
            // A piece without '=' is a name with an empty value; only the first '=' splits, so
            // "a=b=c" gives name "a" and value "b=c".
            std::string_view name = piece.substr(0, equals);
            std::string_view value =
                equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            auto decodedName = decode(name, true);
            auto decodedValue = decode(value, true);
            if (!decodedName || !decodedValue) return std::nullopt;
            // Duplicate names are kept, in order of appearance.
            pairs.emplace_back(std::move(*decodedName), std::move(*decodedValue));
        }
        start = end + 1;
    }
    return pairs;
}

std::string UrlCoding::formEncode(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += encode(name);
        // Every pair gets '=', even with an empty value. encode() escapes '&', '=' and '+', so
        // parseForm() recovers the same pairs.
        out.push_back('=');
        out += encode(value);
    }
    return out;
}

bool UrlCoding::isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t codePoint = 0;
        // The lead byte gives the sequence length and its payload bits. Stray continuation bytes
        // (0x80 to 0xBF) and 0xF8 to 0xFF fall to the last branch.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            length = 2;
            codePoint = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            codePoint = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Examples: C0 80 decodes to 0, below 0x80, so it is overlong; ED A0 80 is 0xD800, a
        // surrogate; F4 90 80 80 is 0x110000, past the limit.
        if (codePoint < smallest[length] || codePoint > 0x10ffff ||
            (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool UrlCoding::hasControlCharacters(std::string_view text) {
    for (unsigned char c : text) {
        // Only ASCII controls and DEL count; bytes from 0x80 up, including UTF-8 sequences, are
        // not flagged.
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::string UrlCoding::htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each character is looked at once, so the entities produced are not escaped again within
        // one call; escaping the output a second time turns "&amp;" into "&amp;amp;".
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace kestrin
