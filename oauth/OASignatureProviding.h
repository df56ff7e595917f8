#pragma once

#include <string>

namespace kestrin {

// A signature method of OAuth 1.0.
class OASignatureProviding {
  public:
    virtual ~OASignatureProviding() = default;
    // The oauth_signature_method value.
    virtual std::string name() const = 0;
    virtual std::string signClearText(const std::string& text, const std::string& secret) const = 0;
};

}  // namespace kestrin
