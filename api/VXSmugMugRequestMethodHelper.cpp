/*
 * Builds signed API calls and runs them either blocking or through connection events, including
 * image uploads. buildQuery sets nonce_ and timestamp_, which newSignedRequest uses for secure
 * calls, so the URL must be built first. The connection's events fill urlResponse_ and
 * receivedData_ and, at the end, set response_, requestError_, uploadFailed_ and uploadComplete_.
 * The delegate hears the outcome, and uploadImageSynchronousRequest reads these fields after its
 * connection thread has stopped.
 */
#include "api/VXSmugMugRequestMethodHelper.h"

#include "api/ServiceHosts.h"
#include "api/UploadRequestBuilder.h"
#include "api/VXSmugMugExportImage.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"
#include "oauth/OAMutableURLRequest.h"
#include "oauth/OAURLEncodingAdditions.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/SystemLog.h"
#include "platform/URLConnection.h"
#include "platform/URLError.h"
#include "platform/Uuid.h"

#include <ctime>
#include <thread>

namespace kestrin {

namespace {

bool isSuccess(int status) {
    // Only 200 through 299 count as success.
    return status >= 200 && status <= 299;
}

// The body as text, or absent when it is not UTF-8 (such bytes cannot travel in a user info).
std::optional<std::string> utf8Text(const std::string& bytes) {
    // Traced with "é", bytes 0xc3 0xa9: the length is 2 and cp starts at 0x03, then becomes (0x03
    // << 6) | 0x29 = 0xe9, which is not below 0x80, so it is accepted. The pair 0xc0 0x80 gives 0,
    // which is overlong and rejected.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t cp = 0, smallest = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2, cp = c & 0x1f, smallest = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, cp = c & 0x0f, smallest = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, cp = c & 0x07, smallest = 0x10000;
        } else {
            // A stray continuation byte, or a lead byte for five or more bytes, ends the check.
            return std::nullopt;
        }
        // A sequence cut off by the end of the body is rejected.
        if (n - i < length) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
        if (cp < smallest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
        i += length;
    }
    return bytes;
}

// "12345" numbers and booleans as they are written; strings encoded; anything else as its
// encoded JSON text, so that no value can add a parameter of its own.
std::string argumentText(const Value& value) {
    // The string "a b" is sent encoded, 5 goes as "5" and true as "true". An array goes as its
    // encoded JSON text.
    if (value.is_string())
        return VXSmugMugRequestMethodHelper::encodeString(value.get_ref<const std::string&>());
    if (value.is_number() || value.is_boolean()) return value.dump();
    return VXSmugMugRequestMethodHelper::encodeString(value.dump());
}

// The start of an answer's text for a log line.
std::optional<std::string> excerpt(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return textExcerpt(*text);
}

}  // namespace

VXSmugMugRequestMethodHelper::VXSmugMugRequestMethodHelper(
    std::shared_ptr<VXSmugmugSession> session, VXKestrinUploadResponseDelegate* delegate)
    : session_(std::move(session)), delegate_(delegate) {}

VXSmugMugRequestMethodHelper::~VXSmugMugRequestMethodHelper() {
    // A connection still running is cancelled as the helper goes.
    if (connection_) connection_->cancel();
}

std::string VXSmugMugRequestMethodHelper::encodeString(const std::string& text) {
    return encodedURLString(text);
}

// Each call makes a new nonce and timestamp. Method "m" with {"AlbumID": 5} gives
// "method=m&AlbumID=5".
std::string VXSmugMugRequestMethodHelper::buildQuery(const std::string& method,
                                                     const std::optional<Value>& arguments) {
    std::string query;
    query.reserve(512);
    query += "method=";
    query += encodeString(method);
    query += "&";
    nonce_ = makeUuidString();
    timestamp_ = std::to_string(static_cast<long long>(std::time(nullptr)));
    if (arguments && arguments->is_object()) {
        for (const auto& [key, value] : arguments->items()) {
            query += key;
            query += "=";
            query += argumentText(value);
            query += "&";
        }
    }
    // This drops the trailing "&", so a call with no arguments ends in "method=m".
    if (!query.empty() && query.back() == '&') query.pop_back();
    return query;
}

std::string VXSmugMugRequestMethodHelper::buildURL(const std::string& scheme,
                                                   const std::string& method,
                                                   const std::optional<Value>& arguments) {
    std::string query = buildQuery(method, arguments);
    // Only the exact scheme "http" picks the plain host; any other takes the secure one.
    const std::string host =
        scheme == "http" ? ServiceHosts::apiHost() : ServiceHosts::secureApiHost();
    return scheme + "://" + host + kApiPath + "?" + query;
}

std::shared_ptr<OAMutableURLRequest> VXSmugMugRequestMethodHelper::newSignedRequest(
    const std::string& url, bool ownNonce) {
    // The signature reuses the nonce and timestamp that the latest buildQuery made.
    if (ownNonce)
        return std::make_shared<OAMutableURLRequest>(url, session_->consumer(),
                                                     session_->accessToken(), std::nullopt, nullptr,
                                                     nonce_, timestamp_);
    return std::make_shared<OAMutableURLRequest>(url, session_->consumer(),
                                                 session_->accessToken());
}

std::optional<VXSmugmugResponse> VXSmugMugRequestMethodHelper::makeSynchronousRequest(
    const std::string& method, const std::optional<Value>& arguments, ErrorOut error) {
    return synchronousRequest(false, method, arguments, error);
}

std::optional<VXSmugmugResponse> VXSmugMugRequestMethodHelper::makeSecureSynchronousRequest(
    const std::string& method, const std::optional<Value>& arguments, ErrorOut error) {
    return synchronousRequest(true, method, arguments, error);
}

std::optional<VXSmugmugResponse> VXSmugMugRequestMethodHelper::synchronousRequest(
    bool secure, const std::string& method, const std::optional<Value>& arguments, ErrorOut error) {
    const std::string url = buildURL(secure ? "https" : "http", method, arguments);
    // Secure calls sign with their own nonce, so buildURL must come first.
    auto request = newSignedRequest(url, secure);
    request->setHTTPMethod("GET");
    request->setValue(kUserAgent, "User-Agent");
    request->setMaximumResponseSize(maximumAnswerSize_);
    request->setTotalTimeoutInterval(callDeadline_);
    request->prepare();
    // Secure calls log only the query; plain ones log the header fields.
    if (secure)
        L4_DEBUG("Request %@ %@", request, url.substr(url.find('?') + 1));
    else
        L4_DEBUG("Make request %@ %@", request, request->allHTTPHeaderFields());

    HttpResult result = URLConnection::sendSynchronousRequest(*request);
    // A transport error reaches the caller before the status is looked at.
    if (result.error && error) *error = result.error;

    std::optional<VXSmugmugResponse> response;
    std::optional<std::string> text;
    try {
        const int status = result.statusCode();
        // A head followed by a broken, cut or oversized body is no answer: parsing what came
        // would read an outage as the service's verdict.
        if (result.response && !result.error && isSuccess(status)) {
            // A body that is not UTF-8 is parsed as empty text.
            text = utf8Text(result.body);
            if (!secure) L4_DEBUG("Text: %@", excerpt(text));
            response = VXSmugmugResponse::fromText(text.value_or(std::string()));
            L4_DEBUG("JSON: %@", *response);
            if (!response->isOk()) {
                L4_WARN("Request failed: %@", excerpt(text));
                if (!secure) SystemLog::write(format("Request failed: %@", excerpt(text)));
            }
            return response;
        }
        // Statuses of 300 and above return the parsed answer and also set
        // kSynchronousHttpFailureCode, with the start of the body as the message.
        if (result.response && !result.error && status >= 300) {
            text = utf8Text(result.body);
            response = VXSmugmugResponse::fromText(text.value_or(std::string()));
            L4_DEBUG("Error: %@ %@", request, excerpt(text));
            if (error) {
                Value userInfo = Value::object();
                if (text && !text->empty())
                    userInfo[KestrinSmugMugErrorMessage] = textExcerpt(*text);
                *error = KError(KestrinErrorDomain, kSynchronousHttpFailureCode, userInfo);
            }
            return response;
        }
        // No answer at all, or an informational status only.
        if (result.error) {
            L4_INFO("Request failed %@", *result.error);
            if (!secure) SystemLog::write(format("Request failed %@", *result.error));
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Request failed %@", e.what());
        if (!secure) SystemLog::write(format("Request failed %@ %@", e.what(), excerpt(text)));
        // Whatever answer was parsed before the throw is returned.
        return response;
    }
}

void VXSmugMugRequestMethodHelper::makeRequest(const std::string& method,
                                               const std::optional<Value>& arguments) {
    asynchronousRequest(false, method, arguments);
}

void VXSmugMugRequestMethodHelper::makeSecureRequest(const std::string& method,
                                                     const std::optional<Value>& arguments) {
    asynchronousRequest(true, method, arguments);
}

void VXSmugMugRequestMethodHelper::asynchronousRequest(bool secure, const std::string& method,
                                                       const std::optional<Value>& arguments) {
    const std::string url = buildURL(secure ? "https" : "http", method, arguments);
    auto request = newSignedRequest(url, secure);
    request->setHTTPMethod("GET");
    request->setValue(kUserAgent, "User-Agent");
    request->setMaximumResponseSize(maximumAnswerSize_);
    request->setTotalTimeoutInterval(callDeadline_);
    request->prepare();
    // The answer comes back through the delegate events, not as a return value.
    startConnection(*request);
}

void VXSmugMugRequestMethodHelper::uploadImageRequest(const VXSmugMugExportImage& image,
                                                      bool replaceExisting,
                                                      const std::optional<Value>&) {
    std::optional<KError> refused;
    auto request = UploadRequestBuilder::build(
        image, replaceExisting, session_->consumer(), session_->accessToken(),
        UploadRequestBuilder::Variant::Asynchronous, &refused);
    // The flags are cleared so that an earlier upload's end is not read as this one's.
    uploadComplete_ = false;
    uploadFailed_ = false;
    bodyBytesSent_ = 0;
    bodyBytesExpected_ = 0;
    if (!request) {
        // Nothing could be sent (an unreadable file, a name no header may carry); sending it
        // again would not help, so this is no transfer failure.
        requestError_ = refused.value_or(
            KError(KestrinErrorDomain, kAsynchronousHttpFailureCode,
                   {{kLocalizedDescriptionKey, "The upload request could not be made."}}));
        L4_WARN("Cannot upload %@: %@", image.versionName(), *requestError_);
        try {
            if (delegate_) delegate_->updateFailed(*requestError_);
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
        }
        // Marking the upload complete lets anything waiting on the flag stop.
        uploadComplete_ = true;
        return;
    }
    L4_INFO("Sending request %@ %@", request->url(), request);
    L4_DEBUG("Header fields : %@", request->allHTTPHeaderFields());
    startConnection(*request);
}

std::optional<VXSmugmugResponse> VXSmugMugRequestMethodHelper::uploadImageSynchronousRequest(
    const VXSmugMugExportImage& image, bool replaceExisting, const std::optional<Value>&,
    ErrorOut error) {
    std::optional<KError> refused;
    auto request = UploadRequestBuilder::build(image, replaceExisting, session_->consumer(),
                                               session_->accessToken(),
                                               UploadRequestBuilder::Variant::Blocking, &refused);
    // If the builder gave no reason, the error out-parameter is left as it was.
    if (!request) {
        if (refused) {
            L4_DEBUG("Passing on the error %@", *refused);
            setError(error, *refused);
        }
        return std::nullopt;
    }
    // These flags are cleared before the connection thread starts, since its run loop waits on
    // uploadComplete_.
    uploadComplete_ = false;
    uploadFailed_ = false;
    L4_INFO("Sending request %@ %@", request->url(), request);
    L4_DEBUG("Header fields : %@", request->allHTTPHeaderFields());

    // The connection's events need a run loop that is turning: the one of a thread of our own,
    // since this thread only waits. The thread ends with the request.
    std::thread connectionThread([this, request] {
        startConnection(*request);
        // The loop turns until a connection event or a refusal sets uploadComplete_.
        RunLoop::current().runUntil([this] { return uploadComplete_.load(); });
    });
    // The calling thread blocks here until the upload has ended.
    connectionThread.join();

    // response_ is whatever finishLoading left.
    std::optional<VXSmugmugResponse> result = response_;
    // A stored error wins; a bare broken transfer gets only kAsynchronousHttpFailureCode.
    if (requestError_ && error) {
        L4_DEBUG("Passing on the error %@", *requestError_);
        *error = *requestError_;
    } else if (uploadFailed_ && error) {
        *error = KError(KestrinErrorDomain, kAsynchronousHttpFailureCode);
    }
    if (result && !result->isOk()) {
        SystemLog::write(
            format("Upload failed header fields : %@ %@", request, request->allHTTPHeaderFields()));
        L4_WARN("Upload failed header fields : %@", request->allHTTPHeaderFields());
    }
    return result;
}

void VXSmugMugRequestMethodHelper::startConnection(const HttpRequest& request) {
    // Any earlier connection is cancelled, and the buffer becomes present and empty.
    if (connection_) connection_->cancel();
    receivedData_ = std::string();
    connection_ = URLConnection::start(request, this);
    if (!connection_) L4_WARN("Failed to make connection %@", request);
}

void VXSmugMugRequestMethodHelper::didReceiveResponse(URLConnection&,
                                                      const HttpResponse& response) {
    L4_DEBUG("Received response %@", response);
    urlResponse_ = response;
    receivedData_ = std::string();  // a new head: the bytes so far belonged to the old one
}

void VXSmugMugRequestMethodHelper::didReceiveData(URLConnection&, std::string_view data) {
    // The buffer may be absent after a failure, so it is made again.
    if (!receivedData_) receivedData_ = std::string();
    receivedData_->append(data);
}

void VXSmugMugRequestMethodHelper::didSendBodyData(URLConnection&, int64_t,
                                                   int64_t totalBytesWritten,
                                                   int64_t totalBytesExpectedToWrite) {
    L4_DEBUG("Sent %d of %d bytes", totalBytesWritten, totalBytesExpectedToWrite);
    // The totals are kept and posted so that progress can be shown.
    bodyBytesSent_ = totalBytesWritten;
    bodyBytesExpected_ = totalBytesExpectedToWrite;
    NotificationCenter::defaultCenter().post(ImageDataSentNotification, this,
                                             Value{{kImageTotalBytesWritten, totalBytesWritten},
                                                   {kImageTotalBytes, totalBytesExpectedToWrite}});
}

void VXSmugMugRequestMethodHelper::didFailWithError(URLConnection&, const KError& error) {
    receivedData_.reset();
    requestError_ = error;
    // The failing URL is logged when the error carries one, otherwise a null Value.
    const Value& failing =
        error.userInfo.is_object() && error.userInfo.contains(URLError::kFailingURLStringKey)
            ? error.userInfo[URLError::kFailingURLStringKey]
            : Value();
    L4_WARN("Connection failed! Error - %@ %@", error.localizedDescription(), failing);
    SystemLog::write(
        format("Connection failed! Error - %@ %@", error.localizedDescription(), failing));
    auto keep = connection_;  // this event may be the connection's last reference
    connection_.reset();
    // Whatever the delegate does, the request must end: its creator waits for the flags.
    try {
        if (delegate_) delegate_->updateFailed(*requestError_);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
    // The flags are set only after the delegate has heard of the failure.
    uploadFailed_ = true;
    uploadComplete_ = true;
}

void VXSmugMugRequestMethodHelper::connectionDidFinishLoading(URLConnection&) {
    // The copy keeps the connection alive through this call.
    auto keep = connection_;
    connection_.reset();
    try {
        finishLoading();
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Error handling upload response %@ %@", e.what(),
                          excerpt(receivedData_));
    }
    // The upload is marked complete even if handling the answer threw.
    uploadComplete_ = true;
}

void VXSmugMugRequestMethodHelper::finishLoading() {
    std::optional<std::string> text = utf8Text(receivedData_.value_or(std::string()));
    // Without a head the status is 0, which falls through to the last case.
    const int status = urlResponse_ ? urlResponse_->statusCode() : 0;
    if (urlResponse_ && isSuccess(status)) {
        response_ = VXSmugmugResponse::fromText(text.value_or(std::string()));
        L4_DEBUG("JSON: %@", *response_);
        // The delegate is told of success, with the parsed answer.
        if (delegate_) delegate_->uploadComplete(*response_);
        return;
    }
    // A refusal sets requestError_ but leaves uploadFailed_ false, unlike the no-answer case
    // below.
    if (urlResponse_ && status >= 300) {
        response_ = VXSmugmugResponse::fromText(text.value_or(std::string()));
        L4_DEBUG("Error: %@", excerpt(text));
        Value userInfo = Value::object();
        // The message is the start of the body, when that body is UTF-8.
        if (text) userInfo[kLocalizedDescriptionKey] = textExcerpt(*text);
        requestError_ = KError(KestrinErrorDomain, kAsynchronousHttpFailureCode, userInfo);
        if (delegate_) delegate_->updateFailed(*requestError_);
        return;
    }
    // The transfer ended without a final answer: tell the delegate rather than leave it waiting,
    // and count it as a broken transfer, which an upload may try again.
    requestError_ = KError(KestrinErrorDomain, kAsynchronousHttpFailureCode,
                           {{kLocalizedDescriptionKey, "SmugMug sent no answer."}});
    uploadFailed_ = true;
    L4_WARN("No answer from SmugMug (status %d)", status);
    if (delegate_) delegate_->updateFailed(*requestError_);
}

}  // namespace kestrin
