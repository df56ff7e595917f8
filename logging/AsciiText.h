#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrin::logging::internal {

// Log output is ASCII: each character outside it (a whole UTF-8 sequence, or a stray byte)
// becomes one '?'. "caf\xC3\xA9" => "caf?".
inline void makeAsciiInPlace(std::string& text, size_t from = 0) {
    size_t i = from;
    // Nearly every line is plain ASCII: look at eight bytes at a time for a high bit.
    for (uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == text.size()) return;
    size_t out = i;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            text[out++] = static_cast<char>(c);
            ++i;
            continue;
        }
        text[out++] = '?';
        ++i;
        if (c >= 0xC0)  // skip the continuation bytes of this sequence
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    text.resize(out);
}

inline std::string asciiText(std::string_view text) {
    std::string out(text);
    makeAsciiInPlace(out);
    return out;
}

}  // namespace kestrin::logging::internal
