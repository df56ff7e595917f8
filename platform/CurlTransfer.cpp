/*
 * Sets up one libcurl easy handle for an HttpRequest and turns libcurl's callbacks into calls on
 * an Events object. configure resets the handle and sets every option, pointing each callback at
 * the State, which keeps what they share: the body stream, the header list, the response head
 * being parsed, byte counts and pace limits. While the transfer runs, the callbacks report to
 * Events and can end it; afterwards errorForResult turns the CURLcode into an error, preferring a
 * reason State recorded. A PEM file named by KESTRIN_CA_FILE can add certificate authorities to
 * curl's store for each connection.
 */
#include "platform/CurlTransfer.h"

#include "platform/CurlHandles.h"
#include "platform/URLError.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrin {

namespace {

// The largest number of redirects followed for one request.
constexpr long kMaxRedirects = 16;

// The certificates of the extra CA file named by KESTRIN_CA_FILE, read once per path.
class ExtraTrust {
  public:
    explicit ExtraTrust(std::string path) : path_(std::move(path)) {}
    ~ExtraTrust() {
        for (X509* cert : certs_) X509_free(cert);
    }
    ExtraTrust(const ExtraTrust&) = delete;
    ExtraTrust& operator=(const ExtraTrust&) = delete;

    const std::string& path() const { return path_; }
    const std::vector<X509*>& certs() const { return certs_; }

    // Reads PEM certificates until a read fails and returns true only when at least one was read;
    // they stay owned by this object and are freed with it.
    bool load() {
        BIO* bio = BIO_new_file(path_.c_str(), "r");
        if (!bio) {
            ERR_clear_error();
            return false;
        }
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            certs_.push_back(cert);
        ERR_clear_error();  // the end of the file reads as an error
        BIO_free(bio);
        return !certs_.empty();
    }

  private:
    std::string path_;
    std::vector<X509*> certs_;
};

// Null when KESTRIN_CA_FILE is unset or empty. The result is cached for its path, so a changed
// variable loads the new file; a file with no certificate caches null, so it is read and warned
// about again on each later call. Returning a shared pointer lets a running transfer keep its
// certificates after the cache is replaced.
std::shared_ptr<const ExtraTrust> extraTrust() {
    const char* env = std::getenv("KESTRIN_CA_FILE");
    if (!env || !*env) return nullptr;
    static std::mutex mutex;
    static std::shared_ptr<const ExtraTrust> cached;
    std::lock_guard lock(mutex);
    if (cached && cached->path() == env) return cached;
    auto trust = std::make_shared<ExtraTrust>(env);
    if (!trust->load()) {
        L4_WARN_TO(CurlTransfer::l4Logger(),
                   "KESTRIN_CA_FILE %@ holds no readable PEM certificate; only the system's "
                   "certificate authorities are trusted",
                   std::string(env));
        trust.reset();
    }
    cached = trust;
    return cached;
}

// Adds the extra CA to the store curl has already filled with the system's authorities.
CURLcode addExtraTrust(CURL*, void* sslContext, void* userData) {
    // userData is the ExtraTrust held in State::trust, which keeps it alive while the transfer
    // connects.
    auto* trust = static_cast<const ExtraTrust*>(userData);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (X509* cert : trust->certs()) X509_STORE_add_cert(store, cert);
    ERR_clear_error();  // "already in the store" is not a failure
    return CURLE_OK;
}

// Whether curl's own certificate bundle (on Debian, from ca-certificates) is there to be read.
bool systemBundleReadable(CURL* easy) {
    char* path = nullptr;
    // CURLINFO_CAINFO gives the default CA bundle path built into curl.
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) != CURLE_OK || !path) return false;
    return ::access(path, R_OK) == 0;
}

// Strips spaces, tabs, CR and LF from both ends: " text/plain\r\n" becomes "text/plain".
std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' ||
                     text[e - 1] == '\n'))
        --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace

// Its address is the user data of every callback, so it sits behind a unique_ptr and must stay
// alive while the handle runs.
struct CurlTransfer::State {
    // CurlTransfer only configures this handle; nothing here cleans it up.
    CURL* easy = nullptr;
    Events* events = nullptr;
    // curl uses the header list by pointer, so State owns it until the next configure or its own
    // end.
    CurlSlist headerList;
    std::unique_ptr<HttpBody::Stream> body;
    std::shared_ptr<const ExtraTrust> trust;
    std::string url;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Response head being read.
    bool inHead = false;
    HttpHeaders headHeaders;
    std::string lastHeaderName;

    // The body's size in bytes, checked by policePace and passed with each progress report.
    int64_t bodySize = 0;
    // The upload total already reported, so progress goes out as differences.
    int64_t lastUploaded = 0;

    // The body's pace and the answer's deadline, policed from the progress callback.
    using Clock = std::chrono::steady_clock;
    double minimumSendRate = 0;
    double sendRateWindow = 0;
    double answerDeadline = 0;
    Clock::time_point windowStart;
    int64_t windowStartBytes = 0;
    std::optional<Clock::time_point> bodySentAt;
    std::string stalled;  // why the transfer was ended for want of progress

    // Bytes of the current answer's body, and the most that are accepted (0: any number).
    size_t received = 0;
    size_t maximumResponseSize = 0;
    bool tooLarge = false;

    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    static size_t onRead(char* buffer, size_t size, size_t count, void* user);
    static int onSeek(void* user, curl_off_t offset, int origin);
    static int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                          curl_off_t ulNow);

    void endOfHead();
    // False when the body crawls or the answer is overdue: the transfer ends with `stalled`.
    bool policePace(int64_t sent);
};

// curl calls this once per header line, status line and blank line included; returning anything
// but n fails the transfer, as it does here when Events asks to abort.
size_t CurlTransfer::State::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t n = size * count;
    if (s->events->transferShouldAbort()) return 0;
    std::string_view line(data, n);
    // Each status line starts a new response, as after a 1xx answer or a followed redirect, so the
    // head and the body count start over.
    if (line.substr(0, 5) == "HTTP/") {
        s->inHead = true;
        s->received = 0;
        s->headHeaders = HttpHeaders();
        s->lastHeaderName.clear();
        return n;
    }
    if (!s->inHead) return n;  // trailers after a chunked body
    if (line == "\r\n" || line == "\n") {
        s->inHead = false;
        s->endOfHead();
        return n;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !s->lastHeaderName.empty()) {
        // An obsolete folded continuation line belongs to the previous field.
        auto previous = s->headHeaders.get(s->lastHeaderName).value_or("");
        s->headHeaders.set(s->lastHeaderName, previous + " " + trim(line));
        return n;
    }
    auto colon = line.find(':');
    // A line without a colon is skipped.
    if (colon == std::string_view::npos) return n;
    std::string name = trim(line.substr(0, colon));
    // "Content-Type:  text/plain\r\n" adds Content-Type with the value "text/plain".
    s->headHeaders.add(name, trim(line.substr(colon + 1)));
    s->lastHeaderName = name;
    return n;
}

// Only the final head reaches Events: informational heads, and redirect heads curl will follow
// because FOLLOWLOCATION is set, are skipped. The URL is the effective one after redirects,
// falling back to the requested one.
void CurlTransfer::State::endOfHead() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return;  // informational: the real head follows
    // curl follows every 3xx that names a Location and skips its body.
    if (status >= 300 && status < 400 && headHeaders.contains("Location")) return;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    events->transferReceivedResponse(
        HttpResponse(effective ? effective : url, static_cast<int>(status), headHeaders));
}

size_t CurlTransfer::State::onWrite(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    if (s->events->transferShouldAbort()) return 0;
    const size_t n = size * count;
    // Comparing with the room left instead of adding keeps the sum from overflowing, and received
    // never exceeds the maximum. With a maximum of 1000, 900 received and a 200-byte chunk, 200 >
    // 100 sets tooLarge and ends the transfer.
    if (s->maximumResponseSize != 0 && n > s->maximumResponseSize - s->received) {
        s->tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    s->received += n;
    s->events->transferReceivedData(data, n);
    return n;
}

size_t CurlTransfer::State::onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    if (s->events->transferShouldAbort()) return CURL_READFUNC_ABORT;
    auto n = s->body->read(buffer, size * count);
    // A stream that cannot read gives nullopt; the abort ends curl with CURLE_ABORTED_BY_CALLBACK,
    // and errorForResult then reports the stream's own error.
    if (!n) return CURL_READFUNC_ABORT;
    return *n;
}

int CurlTransfer::State::onSeek(void* user, curl_off_t offset, int origin) {
    auto* s = static_cast<State*>(user);
    // Only a rewind to the start is supported, asked for when curl must send the body again;
    // lastUploaded restarts so later progress counts from zero. Any other seek tells curl it
    // cannot resend.
    if (origin == SEEK_SET && offset == 0 && s->body->rewind()) {
        s->lastUploaded = 0;
        return CURL_SEEKFUNC_OK;
    }
    return CURL_SEEKFUNC_CANTSEEK;
}

int CurlTransfer::State::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t,
                                    curl_off_t ulNow) {
    auto* s = static_cast<State*>(user);
    if (s->events->transferShouldAbort()) return 1;
    // Only growth is reported, as the bytes sent since the last report together with the running
    // total and body size.
    if (ulNow > s->lastUploaded) {
        int64_t delta = ulNow - s->lastUploaded;
        s->lastUploaded = ulNow;
        s->events->transferSentBodyData(delta, ulNow, s->bodySize);
    }
    // A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, and `stalled` then says
    // why.
    return s->policePace(ulNow) ? 0 : 1;
}

// While the body is going out, the bytes moved are checked once per window of sendRateWindow
// seconds; once sent reaches bodySize, the answer's clock starts. With a minimum of 1000 bytes per
// second over a 30-second window, fewer than 30000 bytes sent since the window began ends the
// upload; otherwise a new window starts at this call. The first window starts in configure, so it
// includes connecting.
bool CurlTransfer::State::policePace(int64_t sent) {
    if (minimumSendRate <= 0 && answerDeadline <= 0) return true;
    const auto now = Clock::now();
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    if (sent < bodySize) {
        if (minimumSendRate <= 0 || seconds(now - windowStart) < sendRateWindow) return true;
        const double moved = static_cast<double>(sent - windowStartBytes);
        if (moved < minimumSendRate * sendRateWindow) {
            stalled = "The upload stalled: " + std::to_string(static_cast<int64_t>(moved)) +
                      " bytes went out in the last " + std::to_string(std::lround(sendRateWindow)) +
                      " seconds.";
            return false;
        }
        windowStart = now;
        windowStartBytes = sent;
        return true;
    }
    // The answer's clock starts at the first check after the body's last byte.
    if (!bodySentAt) bodySentAt = now;
    if (answerDeadline > 0 && seconds(now - *bodySentAt) > answerDeadline) {
        stalled = "No answer came within " + std::to_string(std::lround(answerDeadline)) +
                  " seconds of the upload's last byte.";
        return false;
    }
    return true;
}

// The progress callback may not run after the last bytes go out, so this reports the rest from
// curl's own upload count; nothing is reported when that count is not above lastUploaded.
void CurlTransfer::reportFinalUploadProgress() {
    State& s = *state_;
    curl_off_t sent = 0;
    if (curl_easy_getinfo(s.easy, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return;
    if (sent > s.lastUploaded) {
        const int64_t delta = sent - s.lastUploaded;
        s.lastUploaded = sent;
        s.events->transferSentBodyData(delta, sent, s.bodySize);
    }
}

// Events is kept by pointer and must outlive the transfer.
CurlTransfer::CurlTransfer(void* easy, Events& events) : state_(std::make_unique<State>()) {
    state_->easy = static_cast<CURL*>(easy);
    state_->events = &events;
}

CurlTransfer::~CurlTransfer() = default;

bool CurlTransfer::configure(const HttpRequest& request, ErrorOut error) {
    State& s = *state_;
    CURL* easy = s.easy;
    s.url = request.url();
    s.errorBuffer[0] = '\0';
    // An invalid request fails before curl_easy_reset, leaving the handle's previous options in
    // place.
    if (auto problem = request.validationProblem()) {
        setError(error, URLError::make(URLError::kInvalidRequest, request.url(), *problem));
        return false;
    }

    // Dropping every option of an earlier request lets the same handle be reused.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str());
    // Both the first request and every redirect are limited to HTTP and HTTPS.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps curl from using signals for its time-outs, as a multi-threaded process needs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.errorBuffer);
    // An empty string makes curl offer every encoding it supports and decode the answer itself.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

    // The time-out counts time without progress, as the platform's URL loading does: connecting,
    // or no byte moving either way for that long.
    double seconds = request.timeoutInterval() > 0 ? request.timeoutInterval()
                                                   : HttpRequest::kDefaultTimeoutInterval;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(seconds * 1000));
    s.minimumSendRate = request.minimumSendRate();
    // The window is at least one second.
    s.sendRateWindow = std::max(1.0, request.sendRateWindow());
    s.answerDeadline = request.answerDeadline();
    s.windowStart = State::Clock::now();
    s.windowStartBytes = 0;
    s.bodySentAt.reset();
    s.stalled.clear();
    s.lastUploaded = 0;
    // An upload policed by its pace waits for its answer as long as the deadline allows, so its
    // idle rule only backs the policing up. Either way the rule keeps curl's once-a-second
    // check running, which is what calls the policing while a socket blocks.
    double idle = seconds;
    // With a 60-second time-out, a 30-second window and a 600-second answer deadline, the idle
    // limit is 660 seconds; with no pace rule it stays 60. curl ends the transfer when under 1
    // byte per second moves for that long.
    if (s.minimumSendRate > 0 || s.answerDeadline > 0)
        idle = std::max({seconds, s.sendRateWindow, s.answerDeadline}) + 60;
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, std::lround(std::ceil(idle))));
    // The send-speed cap is set only when positive; the total time-out below is at least 1 ms
    // because curl reads 0 as no limit.
    if (request.maximumSendSpeed() > 0)
        curl_easy_setopt(easy, CURLOPT_MAX_SEND_SPEED_LARGE,
                         static_cast<curl_off_t>(request.maximumSendSpeed()));
    // A server that sends a byte now and then is never idle: the whole exchange has a limit too.
    if (request.totalTimeoutInterval() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         std::max(1L, std::lround(request.totalTimeoutInterval() * 1000)));
    s.maximumResponseSize = request.maximumResponseSize();
    s.received = 0;
    s.tooLarge = false;
    // curl then also refuses an answer whose announced length is too large, with
    // CURLE_FILESIZE_EXCEEDED; onWrite catches answers that announce no length.
    if (s.maximumResponseSize != 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(s.maximumResponseSize));

    // Both the peer's certificate and its host name are verified.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    s.trust = extraTrust();
    if (s.trust) {
        // curl refuses every HTTPS call when its bundle is missing, even though the extra CA
        // would verify the peer: then that CA is trusted alone.
        if (!systemBundleReadable(easy)) curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addExtraTrust);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraTrust*>(s.trust.get()));
    }

    // Header fields. The transport frames the body itself, so a Content-Length of the caller's
    // is replaced by the real one.
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
        if (HttpHeaders::namesEqual(name, "Content-Length")) continue;
        // An empty value is written "Name;", curl's form for sending a field with no value;
        // "Name:" would instead remove a field curl adds itself.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(list, line.c_str());
        // The partial list is freed before throwing.
        if (!grown) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = grown;
    }
    s.headerList.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    const std::string& method = request.HTTPMethod();
    const HttpBody& body = request.HTTPBody();
    // GET and HEAD never send a body, even when the request holds one.
    const bool sendsBody = method != "GET" && method != "HEAD" && !body.isEmpty();
    if (sendsBody) {
        s.body = body.open(error);
        if (!s.body) return false;
        auto size = body.size();
        if (!size) {
            setError(error, URLError::make(URLError::kCannotOpenFile, request.url(),
                                           "The size of the request body cannot be read."));
            return false;
        }
        s.bodySize = static_cast<int64_t>(*size);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &State::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &s);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &State::onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &s);
        // POST is fed from the read callback with its size given ahead; every other method uploads
        // as PUT, renamed through CUSTOMREQUEST when it is not PUT, as for "PATCH".
        if (method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*size));
        } else {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*size));
            if (method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // An empty POST sends a zero length without any read callback.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else if (method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
        // An empty stream for the read callback, so the upload reads nothing rather than curl's
        // default input, stdin.
        s.body = HttpBody().open(nullptr);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &State::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &s);
    } else {
        // Other methods without a body, such as DELETE, only rename the request.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &State::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);
    // Turns on the xferinfo callback that upload progress and pace policing rely on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    return true;
}

// The reasons State recorded are checked before curl's code, since each ends the transfer with a
// general code: a stall reads as a time-out with its message, an oversized answer as a data-length
// error, and an aborted or failed read as the body stream's error when it has one. Otherwise the
// error comes from the CURLcode and the text in curl's error buffer.
KError CurlTransfer::errorForResult(int curlCode) const {
    const State& s = *state_;
    if (!s.stalled.empty()) return URLError::make(URLError::kTimedOut, s.url, s.stalled);
    if (s.tooLarge || curlCode == CURLE_FILESIZE_EXCEEDED)
        return URLError::make(
            URLError::kDataLengthExceedsMaximum, s.url,
            "The answer is larger than " + std::to_string(s.maximumResponseSize) + " bytes.");
    if ((curlCode == CURLE_ABORTED_BY_CALLBACK || curlCode == CURLE_READ_ERROR) && s.body) {
        if (auto bodyError = s.body->error()) return *bodyError;
    }
    return URLError::fromCurlCode(curlCode, s.url, s.errorBuffer);
}

}  // namespace kestrin
