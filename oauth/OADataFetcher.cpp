/*
 * Sends a signed request either blocking or on the run loop, collecting the response head and body
 * through the connection delegate callbacks. Each path builds an OAServiceTicket and calls one of
 * the two stored handlers. A status below 400 counts as success. A transport error goes to the
 * fail handler.
 */
#include "oauth/OADataFetcher.h"

namespace kestrin {

namespace {
// Fills in only the limits the caller left unset: a zero size and a non-positive total time-out
// get the class defaults, while other values are kept.
void limit(OAMutableURLRequest& request) {
    if (request.maximumResponseSize() == 0)
        request.setMaximumResponseSize(OADataFetcher::kMaximumAnswerSize);
    if (request.totalTimeoutInterval() <= 0)
        request.setTotalTimeoutInterval(OADataFetcher::kDeadline);
}
}  // namespace

OADataFetcher::~OADataFetcher() {
    if (connection_) connection_->cancel();
}

void OADataFetcher::fetchDataWithSynchronousRequest(std::shared_ptr<OAMutableURLRequest> request,
                                                    FinishHandler didFinish, FailHandler didFail) {
    request_ = std::move(request);
    didFinish_ = std::move(didFinish);
    didFail_ = std::move(didFail);
    limit(*request_);
    request_->prepare();
    L4_INFO("Send synchronous request %@", request_);

    HttpResult result = URLConnection::sendSynchronousRequest(*request_);
    response_ = result.response;
    if (result.error) {
        // After a transport error the ticket carries no body and is never marked as succeeded.
        OAServiceTicket ticket(request_, response_, std::nullopt, false);
        if (auto fail = didFail_) fail(ticket, *result.error);
        return;
    }
    OAServiceTicket ticket(request_, response_, result.body, succeeded());
    if (auto finish = didFinish_) finish(ticket, result.body);
}

void OADataFetcher::fetchDataWithRequest(std::shared_ptr<OAMutableURLRequest> request,
                                         FinishHandler didFinish, FailHandler didFail) {
    // Cancels a fetch already running, so its callbacks cannot mix into this one, and clears the
    // head and body it left behind.
    if (connection_) connection_->cancel();
    request_ = std::move(request);
    didFinish_ = std::move(didFinish);
    didFail_ = std::move(didFail);
    response_.reset();
    responseData_.clear();
    limit(*request_);
    request_->prepare();
    connection_ = URLConnection::start(*request_, this);
}

void OADataFetcher::didReceiveResponse(URLConnection&, const HttpResponse& response) {
    response_ = response;
    responseData_.clear();  // the body so far belonged to an earlier head
}

void OADataFetcher::didReceiveData(URLConnection&, std::string_view data) {
    responseData_.append(data);
}

// The handlers may release this fetcher: they get copies, and nothing is touched after them.
void OADataFetcher::didFailWithError(URLConnection&, const KError& error) {
    // Drops the connection before the handler runs, so the destructor has nothing left to cancel
    // even if the handler releases the fetcher.
    connection_.reset();
    OAServiceTicket ticket(request_, response_, responseData_, false);
    if (auto fail = didFail_) fail(ticket, error);
}

void OADataFetcher::connectionDidFinishLoading(URLConnection&) {
    // Dropped before the handler for the same reason as in didFailWithError.
    connection_.reset();
    OAServiceTicket ticket(request_, response_, responseData_, succeeded());
    if (auto finish = didFinish_) finish(ticket, *ticket.data());
}

}  // namespace kestrin
