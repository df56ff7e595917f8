#pragma once

#include "logging/Log.h"
#include "oauth/OAAttachment.h"
#include "oauth/OAConsumer.h"
#include "oauth/OADataFetcher.h"
#include "oauth/OAProblem.h"
#include "oauth/OARequestParameter.h"
#include "oauth/OAServiceTicket.h"
#include "oauth/OAToken.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// A one-shot signed call: builds the request, fetches it asynchronously on the calling thread's
// run loop and reports the body, the service's OAuth problem or the error.
class OACall {
  public:
    L4_LOGGABLE_ROOT(OACall)

    class Delegate {
      public:
        virtual ~Delegate() = default;
        virtual void callFailedWithError(OACall& call, const KError& error) = 0;
        virtual void callFailedWithProblem(OACall& call, const OAProblem& problem) = 0;
    };
    using FinishHandler = std::function<void(OACall& call, const std::string& body)>;

    // Error domain of a call whose answer had a failure status but named no OAuth problem.
    static constexpr const char* kErrorDomain = "OACallErrorDomain";

    OACall() = default;
    explicit OACall(std::string url, std::optional<std::string> method = std::nullopt,
                    std::vector<OARequestParameter> parameters = {});
    // With parameters and files the method is "POST". The files are kept, not sent.
    OACall(std::string url, std::vector<OARequestParameter> parameters,
           std::map<std::string, OAAttachment> files);

    // The delegate is not owned and must outlive the call; so must this call itself.
    void perform(std::shared_ptr<OAConsumer> consumer, std::shared_ptr<OAToken> token,
                 std::optional<std::string> realm, Delegate* delegate, FinishHandler didFinish);

    const std::string& url() const { return url_; }
    const std::optional<std::string>& method() const { return method_; }
    const std::vector<OARequestParameter>& parameters() const { return parameters_; }
    const std::map<std::string, OAAttachment>& files() const { return files_; }
    const std::optional<OAServiceTicket>& ticket() const { return ticket_; }

  private:
    void failed(const OAServiceTicket& ticket, const KError* error);

    std::string url_;
    std::optional<std::string> method_;
    std::vector<OARequestParameter> parameters_;
    std::map<std::string, OAAttachment> files_;
    std::optional<OAServiceTicket> ticket_;
    std::unique_ptr<OADataFetcher> fetcher_;
    Delegate* delegate_ = nullptr;
    FinishHandler didFinish_;
};

}  // namespace kestrin
