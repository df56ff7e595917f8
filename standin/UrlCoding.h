#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin {

// Percent-encoding as the service reads and writes it, strict about malformed input.
class UrlCoding {
  public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // "a%20b" => "a b"; "a+b" => "a b" only when plusIsSpace; "%zz" or a trailing "%" => nullopt.
    static std::optional<std::string> decode(std::string_view text, bool plusIsSpace);

    // RFC 3986 unreserved characters stay, every other byte becomes "%XX" with upper-case digits.
    static std::string encode(std::string_view text);

    // "a=1&b=x%20y&c" => {a,1} {b,"x y"} {c,""}; empty pieces are skipped; nullopt on a bad escape.
    static std::optional<Pairs> parseForm(std::string_view text);

    // {a,1} {b,"x y"} => "a=1&b=x%20y"
    static std::string formEncode(const Pairs& pairs);

    static bool isUtf8(std::string_view text);
    // Any byte below 0x20 or 0x7f.
    static bool hasControlCharacters(std::string_view text);
    static std::string htmlEscape(std::string_view text);
};

}  // namespace kestrin
