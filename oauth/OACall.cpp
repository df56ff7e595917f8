/*
 * Drives one signed call through an OADataFetcher. perform builds and starts the request, and the
 * fetcher's two handlers store the ticket. They then either hand the body to the finish handler or
 * go to failed, which chooses how the delegate hears of the failure. The fetcher and both handlers
 * live in the call and capture this, so the call must stay alive until a handler has run.
 */
#include "oauth/OACall.h"

#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace kestrin {

OACall::OACall(std::string url, std::optional<std::string> method,
               std::vector<OARequestParameter> parameters)
    : url_(std::move(url)), method_(std::move(method)), parameters_(std::move(parameters)) {}

OACall::OACall(std::string url, std::vector<OARequestParameter> parameters,
               std::map<std::string, OAAttachment> files)
    : url_(std::move(url)),
      method_("POST"),
      parameters_(std::move(parameters)),
      files_(std::move(files)) {}

void OACall::perform(std::shared_ptr<OAConsumer> consumer, std::shared_ptr<OAToken> token,
                     std::optional<std::string> realm, Delegate* delegate,
                     FinishHandler didFinish) {
    delegate_ = delegate;
    didFinish_ = std::move(didFinish);
    auto request = std::make_shared<OAMutableURLRequest>(url_, std::move(consumer),
                                                         std::move(token), std::move(realm));
    if (method_) request->setHTTPMethod(*method_);
    if (!parameters_.empty()) request->setParameters(parameters_);
    // A new fetcher replaces any earlier one; destroying the old one cancels a fetch it still has
    // running.
    fetcher_ = std::make_unique<OADataFetcher>();
    fetcher_->fetchDataWithRequest(
        request,
        [this](const OAServiceTicket& ticket, const std::string& data) {
            ticket_ = ticket;
            if (!ticket.didSucceed()) {
                failed(ticket, nullptr);
                return;
            }
            // Runs a copy of the handler, so the handler may reset or replace didFinish_ while it
            // runs; the ticket's own body is preferred over the data passed along.
            if (auto finish = didFinish_) finish(*this, ticket.body().value_or(data));
        },
        [this](const OAServiceTicket& ticket, const KError& error) {
            ticket_ = ticket;
            failed(ticket, &error);
        });
}

void OACall::failed(const OAServiceTicket& ticket, const KError* error) {
    const std::string body = ticket.body().value_or("");
    SystemLog::write(format("error body: %@", body));
    if (!delegate_) return;
    // A parsable OAuth problem in the body wins over a transport error. Only when neither applies
    // is the HTTP status turned into an error, with code 0 when no response arrived.
    if (auto problem = OAProblem::problemWithResponseBody(body)) {
        delegate_->callFailedWithProblem(*this, *problem);
        return;
    }
    if (error) {
        delegate_->callFailedWithError(*this, *error);
        return;
    }
    const int status = ticket.response() ? ticket.response()->statusCode() : 0;
    Value info = Value::object();
    info[kLocalizedDescriptionKey] = format("The service answered with HTTP status %d.", status);
    delegate_->callFailedWithError(*this, KError(kErrorDomain, status, std::move(info)));
}

}  // namespace kestrin
