/*
 * Signs text with HMAC-SHA1 through OpenSSL and returns the digest in Base64.
 */
#include "oauth/OAHMAC_SHA1SignatureProvider.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kestrin {

std::string OAHMAC_SHA1SignatureProvider::signClearText(const std::string& text,
                                                        const std::string& secret) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    // Room for the largest digest in Base64 (four characters per three bytes, rounded up) plus the
    // terminating NUL that EVP_EncodeBlock writes. The count it returns leaves out the NUL, so the
    // NUL is not in the result.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
}

}  // namespace kestrin
