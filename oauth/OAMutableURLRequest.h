#pragma once

#include "oauth/OAConsumer.h"
#include "oauth/OARequestParameter.h"
#include "oauth/OASignatureProviding.h"
#include "oauth/OAToken.h"
#include "platform/HttpRequest.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// An HTTP request signed with OAuth 1.0: prepare() computes the signature over method, address
// and parameters and writes the "Authorization" header.
class OAMutableURLRequest : public HttpRequest {
  public:
    static constexpr double kTimeoutInterval = 10.0;
    static constexpr const char* kVersion = "1.0";

    // A missing token becomes the empty token, a missing realm "", a missing provider HMAC-SHA1;
    // the local cache is ignored and the time-out is ten seconds. Makes a fresh time stamp and
    // nonce.
    OAMutableURLRequest(std::string url, std::shared_ptr<OAConsumer> consumer,
                        std::shared_ptr<OAToken> token = nullptr,
                        std::optional<std::string> realm = std::nullopt,
                        std::shared_ptr<OASignatureProviding> signatureProvider = nullptr);
    // The same with the given nonce and time stamp.
    OAMutableURLRequest(std::string url, std::shared_ptr<OAConsumer> consumer,
                        std::shared_ptr<OAToken> token, std::optional<std::string> realm,
                        std::shared_ptr<OASignatureProviding> signatureProvider, std::string nonce,
                        std::string timestamp);

    // Signs and sets "Authorization". Call once method, address and (for a form) body are final.
    void prepare();

    const std::shared_ptr<OAConsumer>& consumer() const { return consumer_; }
    const std::shared_ptr<OAToken>& token() const { return token_; }
    const std::string& realm() const { return realm_; }
    const std::shared_ptr<OASignatureProviding>& signatureProvider() const {
        return signatureProvider_;
    }
    const std::string& signature() const { return signature_; }
    const std::string& nonce() const { return nonce_; }
    const std::string& timestamp() const { return timestamp_; }

    // RFC 5849 section 3.4.1: method, encoded address without query, encoded sorted parameters.
    std::string signatureBaseString() const;
    static std::string generateTimestamp();
    static std::string generateNonce();

    // The request's own parameters (query of a GET or DELETE, form body otherwise).
    std::optional<std::vector<OARequestParameter>> parameters() const;
    void setParameters(const std::vector<OARequestParameter>& parameters);
    bool isMultipart() const;

    // "<OAMutableURLRequest: GET url>": never a secret, nor the header fields.
    std::string description() const override;

  private:
    std::shared_ptr<OAConsumer> consumer_;
    std::shared_ptr<OAToken> token_;
    std::string realm_;
    std::shared_ptr<OASignatureProviding> signatureProvider_;
    std::string timestamp_;
    std::string nonce_;
    std::string signature_;
};

}  // namespace kestrin
