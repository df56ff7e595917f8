#pragma once

#include "oauth/OASignatureProviding.h"

namespace kestrin {

// HMAC (RFC 2104) with SHA-1 keyed by the secret's UTF-8 bytes; the 20-byte digest in Base64
// (RFC 4648), always 28 characters ending in "=".
class OAHMAC_SHA1SignatureProvider : public OASignatureProviding {
  public:
    std::string name() const override { return "HMAC-SHA1"; }
    std::string signClearText(const std::string& text, const std::string& secret) const override;
};

}  // namespace kestrin
