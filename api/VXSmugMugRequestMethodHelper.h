#pragma once

#include "api/VXKestrinUploadResponseDelegate.h"
#include "api/VXSmugmugResponse.h"
#include "logging/Log.h"
#include "platform/HttpRequest.h"
#include "platform/HttpResponse.h"
#include "platform/KError.h"
#include "platform/URLConnectionDelegate.h"
#include "platform/Value.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

class OAMutableURLRequest;
class URLConnection;
class VXSmugMugExportImage;
class VXSmugmugSession;

// Posted while a request body is sent, on the connection's thread; object: the request helper
// (VXSmugMugRequestMethodHelper*); user info: the two totals below (integers).
inline constexpr const char* ImageDataSentNotification = "ImageDataSentNotification";
inline constexpr const char* kImageTotalBytesWritten = "ImageTotalBytesWritten";
inline constexpr const char* kImageTotalBytes = "ImageTotalBytes";

// One call to the service's JSON API: builds the query, signs the request with the session's
// consumer and access token, sends it and parses the answer. One instance serves one request
// and is used by one thread at a time.
//
// An asynchronous request delivers its events on the run loop of the thread that started it; the
// instance is the connection's delegate and must stay alive until uploadComplete() is true (its
// destructor cancels a connection still running, on the thread that started it).
class VXSmugMugRequestMethodHelper : public URLConnectionDelegate {
  public:
    L4_LOGGABLE_ROOT(VXSmugMugRequestMethodHelper)

    static constexpr const char* kApiPath = "/services/api/json/1.3.0/";
    static constexpr const char* kUserAgent = "KestrinPro/1.7";
    // Status codes of the plug-in's errors for an HTTP failure status.
    static constexpr int kSynchronousHttpFailureCode = 99;
    static constexpr int kAsynchronousHttpFailureCode = 61;
    // Largest API answer accepted: ten thousand galleries take about 3 MiB. An answer parses to
    // several times its size, so a larger one fails as a transport failure instead.
    static constexpr size_t kMaximumAnswerSize = 4u << 20;
    // Seconds an API call may take in all; the 10-second time-out only counts idle time.
    static constexpr double kCallDeadline = 60.0;

    // The session is kept; the delegate is not owned and must outlive the request.
    explicit VXSmugMugRequestMethodHelper(std::shared_ptr<VXSmugmugSession> session,
                                          VXKestrinUploadResponseDelegate* delegate = nullptr);
    ~VXSmugMugRequestMethodHelper() override;
    VXSmugMugRequestMethodHelper(const VXSmugMugRequestMethodHelper&) = delete;
    VXSmugMugRequestMethodHelper& operator=(const VXSmugMugRequestMethodHelper&) = delete;

    // Plain HTTP to the API host. Blocks for up to the 10-second idle time-out and at most
    // callDeadline() in all. Absent after a transport failure (its error in `error`), which
    // includes an answer cut short or larger than kMaximumAnswerSize; after an HTTP failure status
    // the parsed answer, with error 99 carrying the answer's text. A refusal inside a 2xx answer
    // leaves `error` alone.
    std::optional<VXSmugmugResponse> makeSynchronousRequest(const std::string& method,
                                                            const std::optional<Value>& arguments,
                                                            ErrorOut error);
    // The same over HTTPS to the secure API host.
    std::optional<VXSmugmugResponse> makeSecureSynchronousRequest(
        const std::string& method, const std::optional<Value>& arguments, ErrorOut error);
    // Asynchronous variants: the outcome arrives through the connection events.
    void makeRequest(const std::string& method, const std::optional<Value>& arguments);
    void makeSecureRequest(const std::string& method, const std::optional<Value>& arguments);

    // The image upload: a signed PUT of the exported file to the upload host, with the image's
    // metadata in "X-Smug-" headers. Returns at once; the outcome arrives through the connection
    // events on this thread's run loop, which the caller keeps running until uploadComplete():
    // the delegate hears uploadComplete (a 2xx answer) or updateFailed (an HTTP failure status,
    // code 61; a broken transfer or an end without an answer, with uploadFailed() set; a request
    // that cannot be built, such as an unreadable file). `arguments` is not read.
    void uploadImageRequest(const VXSmugMugExportImage& image, bool replaceExisting,
                            const std::optional<Value>& arguments);
    // The same upload, blocking: the connection runs on a thread of its own while the caller
    // waits. The answer, or absent; `error` gets the request's error, or code 61 after a broken
    // transfer. No movie rule here: every name gets the JPEG suffix and "Content-Type" is "none".
    std::optional<VXSmugmugResponse> uploadImageSynchronousRequest(
        const VXSmugMugExportImage& image, bool replaceExisting,
        const std::optional<Value>& arguments, ErrorOut error);

    // "<scheme>://<host>/services/api/json/1.3.0/?<query>": the API host for "http", the secure
    // API host for any other scheme.
    std::string buildURL(const std::string& scheme, const std::string& method,
                         const std::optional<Value>& arguments);
    // "method=smugmug.albums.get&Title=My%20Trip&CategoryID=5": keys as they are, strings
    // encoded, numbers in decimal. Makes a fresh nonce and time stamp for the request.
    std::string buildQuery(const std::string& method, const std::optional<Value>& arguments);
    // Everything but letters, digits, "-_.!~*'()" and ";/:@$," percent-encoded as UTF-8.
    static std::string encodeString(const std::string& text);

    const std::shared_ptr<VXSmugmugSession>& session() const { return session_; }
    VXKestrinUploadResponseDelegate* delegate() const { return delegate_; }
    const std::shared_ptr<URLConnection>& connection() const { return connection_; }
    const std::optional<std::string>& receivedData() const { return receivedData_; }
    void setReceivedData(std::optional<std::string> data) { receivedData_ = std::move(data); }
    const std::optional<KError>& requestError() const { return requestError_; }
    void setRequestError(std::optional<KError> error) { requestError_ = std::move(error); }
    const std::optional<VXSmugmugResponse>& response() const { return response_; }
    void setResponse(std::optional<VXSmugmugResponse> r) { response_ = std::move(r); }
    const std::optional<HttpResponse>& urlResponse() const { return urlResponse_; }
    bool uploadComplete() const { return uploadComplete_; }
    void setUploadComplete(bool done) { uploadComplete_ = done; }
    bool uploadFailed() const { return uploadFailed_; }
    void setUploadFailed(bool failed) { uploadFailed_ = failed; }
    // The overall deadline of this instance's API calls (kCallDeadline unless changed).
    double callDeadline() const { return callDeadline_; }
    void setCallDeadline(double seconds) { callDeadline_ = seconds; }
    // The largest answer this instance's API calls accept (kMaximumAnswerSize unless changed).
    size_t maximumAnswerSize() const { return maximumAnswerSize_; }
    void setMaximumAnswerSize(size_t bytes) { maximumAnswerSize_ = bytes; }
    // Body bytes of the upload that left this machine, as the transport last told.
    int64_t bodyBytesSent() const { return bodyBytesSent_; }
    // Whether the whole body left: after that, a broken exchange may have been stored.
    bool bodyFullySent() const {
        return bodyBytesExpected_ > 0 && bodyBytesSent_ >= bodyBytesExpected_;
    }
    const std::string& nonce() const { return nonce_; }
    const std::string& timestamp() const { return timestamp_; }

    // URLConnectionDelegate
    void didReceiveResponse(URLConnection& connection, const HttpResponse& response) override;
    void didReceiveData(URLConnection& connection, std::string_view data) override;
    void didSendBodyData(URLConnection& connection, int64_t bytesWritten, int64_t totalBytesWritten,
                         int64_t totalBytesExpectedToWrite) override;
    void didFailWithError(URLConnection& connection, const KError& error) override;
    void connectionDidFinishLoading(URLConnection& connection) override;

  protected:
    // A request for the address signed by the session's consumer and access token; with
    // `ownNonce` it carries the nonce and time stamp that buildQuery made.
    std::shared_ptr<OAMutableURLRequest> newSignedRequest(const std::string& url, bool ownNonce);
    // Opens the connection with this instance as its delegate and an empty receivedData.
    void startConnection(const HttpRequest& request);

  private:
    std::optional<VXSmugmugResponse> synchronousRequest(bool secure, const std::string& method,
                                                        const std::optional<Value>& arguments,
                                                        ErrorOut error);
    void asynchronousRequest(bool secure, const std::string& method,
                             const std::optional<Value>& arguments);
    void finishLoading();

    std::shared_ptr<VXSmugmugSession> session_;
    VXKestrinUploadResponseDelegate* delegate_;  // not owned
    std::shared_ptr<URLConnection> connection_;
    std::optional<std::string> receivedData_;
    std::optional<KError> requestError_;
    std::optional<VXSmugmugResponse> response_;
    std::optional<HttpResponse> urlResponse_;
    std::atomic<bool> uploadFailed_{false};
    std::atomic<bool> uploadComplete_{false};
    std::string nonce_;
    std::string timestamp_;
    double callDeadline_ = kCallDeadline;
    size_t maximumAnswerSize_ = kMaximumAnswerSize;
    std::atomic<int64_t> bodyBytesSent_{0};
    std::atomic<int64_t> bodyBytesExpected_{0};
};

}  // namespace kestrin
