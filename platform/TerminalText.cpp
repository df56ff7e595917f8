// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TerminalText.h"

#include <cstdio>

namespace kestrin {

namespace {

void appendHex(std::string& out, unsigned char c) {
    char escaped[5];
    // Five bytes hold the four characters of "\xNN" and the terminator; for example, 0x1b becomes
    // \x1b.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
    out += escaped;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t sequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    // 0xc0 and 0xc1 could only start overlong two-byte forms, and 0xf5 and above would go past
    // U+10FFFF, so they return 0 here, as stray continuation bytes do.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    else
        return 0;
    // A sequence cut short by the end of the text counts as malformed, so its lead byte is escaped
    // alone and the next byte is looked at afresh.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    // Overlong forms, surrogates and code points above U+10FFFF.
    if (lead == 0xe0 && byte(1) < 0xa0) return 0;
    if (lead == 0xed && byte(1) > 0x9f) return 0;
    if (lead == 0xf0 && byte(1) < 0x90) return 0;
    if (lead == 0xf4 && byte(1) > 0x8f) return 0;
    return length;
}

}  // namespace

std::string TerminalText::escaped(std::string_view text, Lines lines) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Space through tilde are copied as they are; DEL (0x7f) falls through to the hex escape
        // below.
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case '\n':
                    out += lines == Lines::Kept ? "\n" : "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    appendHex(out, c);
            }
            ++at;
            continue;
        }
        const size_t length = sequenceLength(text, at);
        // U+0080..U+009F are C1 controls (CSI, OSC among them), written C2 80..C2 9F.
        const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
        // For example, C2 9B (CSI) becomes \xc2\x9b with both bytes escaped, while C2 A9 is left
        // as one character; an invalid lead byte escapes only itself.
        if (length == 0 || c1) {
            const size_t bytes = c1 ? 2 : 1;
            for (size_t i = 0; i < bytes; ++i)
                appendHex(out, static_cast<unsigned char>(text[at + i]));
            at += bytes;
            continue;
        }
        // A well-formed sequence outside the C1 range is copied whole, the lead byte together with
        // its continuation bytes.
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

}  // namespace kestrin
