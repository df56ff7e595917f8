#pragma once

#include "oauth/OASignatureProviding.h"

namespace kestrin {

// The signature is the signing key itself: only ever safe over TLS.
class OAPlaintextSignatureProvider : public OASignatureProviding {
  public:
    std::string name() const override { return "PLAINTEXT"; }
    std::string signClearText(const std::string&, const std::string& secret) const override {
        return secret;
    }
};

}  // namespace kestrin
