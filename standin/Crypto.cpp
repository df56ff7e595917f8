/*
 * Thin wrappers over libcrypto for HMAC-SHA1 in Base64, MD5 in hex, uniformly random strings and
 * length-checked constant-time comparison. Any failing libcrypto call becomes a
 * std::runtime_error, so callers never get a partial result.
 */
#include "standin/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace kestrin {

std::string Crypto::hmacSha1Base64(std::string_view key, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
              &digestLength)) {
        throw std::runtime_error("HMAC-SHA1 failed");
    }
    // A SHA-1 digest is 20 bytes, which Base64 turns into 28 characters plus the NUL that
    // EVP_EncodeBlock writes, well inside 64.
    unsigned char encoded[64];
    int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
    return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
}

std::string Crypto::md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_md5(), nullptr)) {
        throw std::runtime_error("MD5 failed");
    }
    return toHex(digest, digestLength);
}

std::string Crypto::toHex(const unsigned char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High nibble first, so the byte 0xA5 becomes "a5".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string Crypto::randomString(size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - (256 % alphabet.size());
    // Twice the wanted length plus slack usually fills the string in one draw; when too many bytes
    // are rejected the loop draws a fresh pool.
    std::vector<unsigned char> pool(length * 2 + 16);
    while (out.size() < length) {
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
            throw std::runtime_error("no random bytes");
        }
        for (unsigned char byte : pool) {
            if (byte >= limit) continue;
            out.push_back(alphabet[byte % alphabet.size()]);
            if (out.size() == length) break;
        }
    }
    return out;
}

std::string Crypto::randomKey(size_t length) {
    return randomString(length, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

bool Crypto::constantTimeEquals(std::string_view a, std::string_view b) {
    // Only the position of a differing byte is hidden, not the lengths.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kestrin
