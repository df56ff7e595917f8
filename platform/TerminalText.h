// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// Text from outside (names from the service, paths and metadata from files) made safe to print
// on a terminal: control characters cannot move the cursor, retitle the window or clear it.
class TerminalText {
  public:
    enum class Lines { Escaped, Kept };

    // C0 controls and DEL as C escapes ("\t", "\n", "\x1b"), C1 controls (U+0080..U+009F) and
    // bytes that are not UTF-8 as "\xNN" per byte; printable UTF-8 stays as it is.
    //   "Paris\x1b]0;pwned\x07" => "Paris\x1b]0;pwned\x07" written with backslashes
    //   "Zürich"                => "Zürich"
    // With Lines::Kept, line feeds stay line feeds (for texts that are meant to span lines).
    static std::string escaped(std::string_view text, Lines lines = Lines::Escaped);
};

}  // namespace kestrin
