#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// Percent-encodings of UTF-8 text; every escaped byte is written as "%" and two upper-case hex
// digits.

// RFC 3986 / RFC 5849 section 3.6: only A-Z a-z 0-9 - . _ ~ stay as they are.
//   "a &=~*" => "a%20%26%3D~%2A"
std::string encodedURLParameterString(std::string_view text);

// Keeps letters, digits, the RFC 2396 marks - _ . ! ~ * ' ( ) and ; / : @ $ , and escapes the
// rest, "?", "=", "&", "+" and "%" among them.
//   "a &=~*" => "a%20%26%3D~*"
std::string encodedURLString(std::string_view text);

// Every "%" followed by two hex digits becomes that byte; "+" stays "+".
//   "a%20b+c%2" => "a b+c%2"
std::string decodedURLString(std::string_view text);

}  // namespace kestrin
