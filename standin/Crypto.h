#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {

// The few published algorithms the stand-in needs, all from libcrypto.
class Crypto {
  public:
    // HMAC-SHA1 of text keyed by key, in Base64 (28 characters).
    static std::string hmacSha1Base64(std::string_view key, std::string_view text);
    // MD5 as 32 lower-case hexadecimal digits.
    static std::string md5Hex(std::string_view data);
    static std::string toHex(const unsigned char* bytes, size_t length);
    // Random text of the given length drawn from the alphabet (cryptographic randomness).
    static std::string randomString(size_t length, std::string_view alphabet);
    static std::string randomKey(size_t length);  // letters and digits
    // Compares without leaking where the first difference is.
    static bool constantTimeEquals(std::string_view a, std::string_view b);
};

}  // namespace kestrin
