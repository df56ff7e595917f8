/*
 * Checks a version feed for a newer release of the plug-in and offers it to the user. checkNow, on
 * the UI thread, raises a generation number and queues a download on a one-thread queue. fetch
 * runs the transfer in that thread's run loop under a time-out and a size limit, and the result is
 * posted back to fetchFinished, which drops it if a later check has begun. expat, through
 * FeedParser, feeds the document to the checker's parser callbacks, which fill the offered
 * version's numbers, title, date, description and download link. isUpdateAvailable compares those
 * numbers with the running version, and notifyUpdate asks the user to open the download page, wait
 * or skip that version.
 */
#include "plugin/VXKestrinUpdateChecker.h"

#include "platform/HttpRequest.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"
#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"
#include "platform/URLConnection.h"
#include "platform/URLError.h"
#include "platform/UiThread.h"
#include "platform/WebBrowser.h"
#include "plugin/AlertPresenter.h"
#include "settings/VXKestrinPreferences.h"

#include <expat.h>

#include <cstdlib>
#include <exception>
#include <limits>
#include <vector>

#ifndef KESTRIN_VERSION
#error "KESTRIN_VERSION must name the project's version"
#endif

namespace kestrin {

namespace {

// Holds the one instance handed out by sharedUpdateChecker; cleanup empties it, and callers that
// still hold a pointer keep their instance alive.
std::shared_ptr<VXKestrinUpdateChecker>& sharedSlot() {
    static std::shared_ptr<VXKestrinUpdateChecker> shared;
    return shared;
}

// Reads an integer the way the feed's numbers have always been read: leading blanks, an optional
// sign, then digits up to the first other character; out-of-range values stop at the limit.
//   "12" => 12, " -3" => -3, "7b2" => 7, "abc" => 0, "" => 0, "99999999999999999999" => INT64_MAX
std::int64_t integerValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    // Only a single sign is taken, so "--3" stops at the second '-' and reads 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::uint64_t kLimit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // The bound lets value reach kLimit + 1, one past INT64_MAX, so that INT64_MIN can still
        // be read; a digit that would go further only sets overflow, and the loop keeps consuming
        // digits without changing value.
        if (value > (kLimit + 1 - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
    }
    if (negative) {
        // For "-9223372036854775808", value ends at exactly kLimit + 1, which cannot be negated as
        // an int64_t, so it is answered here as INT64_MIN.
        if (overflow || value > kLimit) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(value);
    }
    if (overflow || value > kLimit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

// Always returns at least one part, even for empty text, so parts[0] is always there for
// numbersOfVersion; adjacent separators give empty parts, e.g. "1..2" => "1", "", "2".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        // When no separator is left, npos as the length takes the rest of the text.
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

struct VersionNumbers {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t build = 0;
    std::int64_t beta = 0;
};

// "1.7.2" => 1 7 2 0; "1.7" => 1 7 0 0; "1.7.2b3" => 1 7 2 3; "1.7b2" => 1 7 0 2
VersionNumbers numbersOfVersion(std::string_view version) {
    VersionNumbers n;
    const auto parts = split(version, '.');
    n.major = integerValue(parts[0]);
    if (parts.size() > 1) n.minor = integerValue(parts[1]);
    // Any 'b' anywhere marks a beta; its number is read from just after the first 'b', and the
    // part before it still gives minor or build because integerValue stops at the 'b'.
    if (const size_t b = version.find('b'); b != std::string_view::npos) {
        if (parts.size() > 2) n.build = integerValue(parts[2]);
        n.beta = integerValue(version.substr(b + 1));
    } else if (parts.size() > 2) {
        n.build = integerValue(parts[2]);
    }
    return n;
}

// Returns a copy of the value, or nothing when the element lacks the attribute, so callers can
// tell a missing attribute from an empty one.
std::optional<std::string> attribute(const VXKestrinUpdateChecker::Attributes& attributes,
                                     std::string_view name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) return std::nullopt;
    return it->second;
}

enum Token { kNone = 0, kVersion = 1, kTitle = 2, kDescription = 3, kPubDate = 4, kDownload = 5 };

// Feeds a document to the checker's callbacks through expat. An exception thrown by a callback
// stops the parse and is rethrown once expat has returned (it must not unwind through C code).
class FeedParser {
  public:
    explicit FeedParser(VXKestrinUpdateChecker& checker)
        : checker_(checker), parser_(XML_ParserCreate("UTF-8")) {
        // XML_ParserCreate answers null when it cannot allocate, and every later expat call here
        // needs a parser.
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &FeedParser::onStart, &FeedParser::onEnd);
        XML_SetCharacterDataHandler(parser_, &FeedParser::onText);
        XML_SetCdataSectionHandler(parser_, &FeedParser::onCdataStart, &FeedParser::onCdataEnd);
        // A feed has no use for entity declarations; they are the way to inflate a document.
        XML_SetEntityDeclHandler(parser_, &FeedParser::onEntityDecl);
    }
    ~FeedParser() { XML_ParserFree(parser_); }
    FeedParser(const FeedParser&) = delete;
    FeedParser& operator=(const FeedParser&) = delete;

    // True when the whole document was well-formed; `problem` says where it broke otherwise.
    bool parse(std::string_view document, std::string& problem) {
        // The document is fed in pieces of 1 MiB so that each length fits the int that XML_Parse
        // takes.
        constexpr size_t kChunk = 1 << 20;
        size_t offset = 0;
        bool ok = true;
        // A do-while, so even an empty document gets one final call with `last` set and expat
        // reports it as not well-formed instead of the parse passing silently.
        do {
            const size_t n = std::min(kChunk, document.size() - offset);
            const bool last = offset + n == document.size();
            if (XML_Parse(parser_, document.data() + offset, static_cast<int>(n), last) !=
                XML_STATUS_OK) {
                ok = false;
                break;
            }
            offset += n;
        } while (offset < document.size());
        // A callback's exception takes precedence over the parse error it caused, since
        // XML_StopParser makes XML_Parse report failure as well.
        if (failure_) std::rethrow_exception(failure_);
        if (!ok) {
            // stopReason_ is set only by onEntityDecl; otherwise expat's own message for its error
            // code is used.
            problem =
                stopReason_.empty() ? XML_ErrorString(XML_GetErrorCode(parser_)) : stopReason_;
            problem += " at line " + std::to_string(XML_GetCurrentLineNumber(parser_));
        }
        return ok;
    }

  private:
    template <typename F>
    static void guarded(void* user, F&& f) {
        auto* self = static_cast<FeedParser*>(user);
        // After one callback has failed, any callback expat still delivers before stopping is
        // ignored, so only the first exception is kept.
        if (self->failure_) return;
        try {
            f(*self);
        } catch (...) {
            self->failure_ = std::current_exception();
            // XML_FALSE stops for good rather than suspending, so XML_Parse returns an error
            // status and parse ends its loop.
            XML_StopParser(self->parser_, XML_FALSE);
        }
    }

    static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
        guarded(user, [&](FeedParser& self) {
            VXKestrinUpdateChecker::Attributes attributes;
            // expat passes attributes as a null-terminated list of name, value pairs.
            for (size_t i = 0; atts && atts[i] && atts[i + 1]; i += 2)
                attributes.emplace(atts[i], atts[i + 1]);
            self.checker_.parserDidStartElement(name, attributes);
        });
    }
    static void XMLCALL onEnd(void* user, const XML_Char* name) {
        guarded(user, [&](FeedParser& self) { self.checker_.parserDidEndElement(name); });
    }
    static void XMLCALL onText(void* user, const XML_Char* s, int len) {
        guarded(user, [&](FeedParser& self) {
            std::string_view text(s, static_cast<size_t>(len));
            // Between the CDATA start and end events expat delivers the section's text through
            // this handler, possibly in several calls, so it is gathered here and handed over
            // whole at the section's end.
            if (self.inCdata_) {
                self.cdata_.append(text);
            } else {
                self.checker_.parserFoundCharacters(text);
            }
        });
    }
    static void XMLCALL onCdataStart(void* user) {
        guarded(user, [&](FeedParser& self) {
            self.inCdata_ = true;
            // Cleared at each section's start so the text of an earlier section is not carried
            // into the next.
            self.cdata_.clear();
        });
    }
    static void XMLCALL onCdataEnd(void* user) {
        guarded(user, [&](FeedParser& self) {
            self.inCdata_ = false;
            self.checker_.parserFoundCDATA(self.cdata_);
        });
    }
    // Not wrapped in guarded: it only records a reason and stops the parser, which cannot throw.
    static void XMLCALL onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
        auto* self = static_cast<FeedParser*>(user);
        self->stopReason_ = "entity declaration";
        XML_StopParser(self->parser_, XML_FALSE);
    }

    VXKestrinUpdateChecker& checker_;
    XML_Parser parser_;
    std::exception_ptr failure_;
    std::string stopReason_;
    bool inCdata_ = false;
    std::string cdata_;
};

}  // namespace

// --- fetching ------------------------------------------------------------------------------

// Which download is still wanted, and how to end the one under way.
struct VXKestrinUpdateChecker::FetchControl {
    // Check number `generation` begins: the download of an earlier one is no longer wanted.
    void begin(unsigned generation) {
        // The cancel function is taken out under the lock and called after it is released, so the
        // connection's cancel never runs while mutex is held.
        std::function<void()> cancel;
        {
            std::lock_guard lock(mutex);
            // Raising wanted makes isWanted false for every older generation, which ends their
            // wait in fetch and stops their results being posted.
            wanted = generation;
            cancel = std::move(cancelCurrent);
        }
        if (cancel) cancel();
    }
    // The checker goes away: no download is wanted any more.
    void abandon() {
        std::function<void()> cancel;
        {
            std::lock_guard lock(mutex);
            abandoned = true;
            cancel = std::move(cancelCurrent);
        }
        if (cancel) cancel();
    }
    // Registers how to end the download of check `generation`; false when it is not wanted.
    bool attach(unsigned generation, std::function<void()> cancel) {
        std::lock_guard lock(mutex);
        // A download that begins after its check was replaced or abandoned is not registered, so
        // begin or abandon cannot miss cancelling it.
        if (abandoned || wanted != generation) return false;
        cancelCurrent = std::move(cancel);
        return true;
    }
    // Called once the wait ends, so a later begin or abandon does not cancel a connection this
    // fetch is already closing.
    void detach() {
        std::lock_guard lock(mutex);
        cancelCurrent = nullptr;
    }
    bool isWanted(unsigned generation) {
        std::lock_guard lock(mutex);
        return !abandoned && wanted == generation;
    }

  private:
    std::mutex mutex;
    bool abandoned = false;
    unsigned wanted = 0;
    std::function<void()> cancelCurrent;
};

namespace {

// Collects the feed on the fetch thread, up to kMaxFeedSize bytes.
class FeedCollector : public URLConnectionDelegate {
  public:
    explicit FeedCollector(size_t limit) : limit_(limit) {}

    void didReceiveResponse(URLConnection&, const HttpResponse& response) override {
        // A new response starts the body over, so only the data after the last response is kept.
        statusCode = response.statusCode();
        body.clear();
    }
    void didReceiveData(URLConnection& connection, std::string_view data) override {
        // Keeps exactly limit_ bytes in total and cancels the transfer, marking it done so the
        // wait in fetch ends without an error.
        if (body.size() + data.size() > limit_) {
            body.append(data.substr(0, limit_ - body.size()));
            truncated = true;
            done = true;
            connection.cancel();
            return;
        }
        body.append(data);
    }
    // Only the failure is recorded; body and statusCode keep whatever had already arrived.
    void didFailWithError(URLConnection&, const KError& failure) override {
        error = failure;
        done = true;
    }
    void connectionDidFinishLoading(URLConnection&) override { done = true; }

    std::string body;
    std::optional<KError> error;
    int statusCode = 0;
    bool truncated = false;
    bool done = false;

  private:
    size_t limit_;
};

}  // namespace

VXKestrinUpdateChecker::FetchResult VXKestrinUpdateChecker::fetch(const std::string& url,
                                                                  std::chrono::milliseconds timeout,
                                                                  FetchControl& control,
                                                                  unsigned generation) {
    // Skips the transfer when the check was replaced before the queue reached it; the worker then
    // sees isWanted false and posts nothing.
    if (!control.isWanted(generation)) return {};
    const double seconds = std::chrono::duration<double>(timeout).count();
    HttpRequest request(url, HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData, seconds);
    auto collector = std::make_shared<FeedCollector>(kMaxFeedSize);
    auto connection = URLConnection::start(request, collector);
    FetchResult result;
    // When attach refuses, the check was replaced in the meantime: the wait is skipped and the
    // connection is cancelled straight away below.
    if (control.attach(generation, [connection] { connection->cancel(); })) {
        // The transport's time-out counts time without progress; a feed that trickles on for
        // ever must end too, so the time-out also bounds the whole download.
        RunLoop& loop = RunLoop::current();
        const bool finished = loop.runUntil(
            [&] { return collector->done || !control.isWanted(generation); }, timeout);
        control.detach();
        if (!finished) {
            // The time-out error is set first, so it wins over any error the collector records
            // while the transfer is cancelled.
            result.error = URLError::make(URLError::kTimedOut, url, "The request timed out.");
        }
    }
    // Cancelled in every case, also after a normal finish, so no transfer outlives this call.
    connection->cancel();
    // Let the loop take the ended transfer off its list before the thread moves on.
    for (int turn = 0; turn < 100 && RunLoop::current().runOnce(std::chrono::milliseconds(0));
         ++turn) {
    }
    if (!result.error) result.error = std::move(collector->error);
    result.body = std::move(collector->body);
    result.statusCode = collector->statusCode;
    result.truncated = collector->truncated;
    return result;
}

// --- shared instance -----------------------------------------------------------------------

std::shared_ptr<VXKestrinUpdateChecker> VXKestrinUpdateChecker::sharedUpdateChecker() {
    // Made on first use; the instance is held by a shared pointer, which checkNow needs for
    // weak_from_this.
    auto& shared = sharedSlot();
    if (!shared) shared = std::make_shared<VXKestrinUpdateChecker>();
    return shared;
}

void VXKestrinUpdateChecker::cleanup() {
    sharedSlot().reset();
}

std::string VXKestrinUpdateChecker::defaultRequestURL() {
    // A non-empty KESTRIN_UPDATE_URL in the environment takes the place of the built-in feed
    // address.
    if (const char* env = std::getenv("KESTRIN_UPDATE_URL"); env && *env) return env;
    return std::string("http://") + kMakerHost + kFeedPath;
}

VXKestrinUpdateChecker::VXKestrinUpdateChecker(std::string requestURL)
    : requestURL_(std::move(requestURL)),
      fetchControl_(std::make_shared<FetchControl>()),
      fetchQueue_(std::make_unique<OperationQueue>("UpdateCheckQueue", 1)) {}

VXKestrinUpdateChecker::~VXKestrinUpdateChecker() {
    // Abandoning first cancels a download that is under way, so resetting the queue does not wait
    // out the whole time-out.
    fetchControl_->abandon();
    fetchQueue_.reset();  // waits for the download thread, which ends at once now
}

void VXKestrinUpdateChecker::checkForUpdates(const void*) {
    // The argument is not used; the check always runs later on the UI thread, and not at all once
    // the checker is gone.
    std::weak_ptr<VXKestrinUpdateChecker> weak = weak_from_this();
    UiThread::post([weak] {
        if (auto self = weak.lock()) self->checkNow();
    });
}

void VXKestrinUpdateChecker::checkNow() {
    try {
        // Clears what the previous check parsed, so values from an old feed cannot count as an
        // offer.
        reset();
        // A running beta always looks for betas, even when the preference is off.
        wantBetaVersions_ = VXKestrinPreferences::sharedDefaults()->wantBetaUpdates() || isBeta();
        std::weak_ptr<VXKestrinUpdateChecker> weak = weak_from_this();
        require(!weak.expired(), "Update checker must be owned by a shared pointer");
        const unsigned generation = ++generation_;
        fetchControl_->begin(generation);
        checking_ = true;
        // The task captures copies of the URL and time-out and its own reference to the
        // FetchControl, so it reads no member of a checker that may be destroyed while it runs.
        fetchQueue_->addOperation(
            [weak, generation, control = fetchControl_, url = requestURL_, timeout = timeout_] {
                std::optional<FetchResult> result;
                try {
                    result = fetch(url, timeout, *control, generation);
                } catch (const std::exception& e) {
                    L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
                }
                // A result of a replaced or abandoned check is dropped here on the worker thread,
                // before any UI work is posted.
                if (!control->isWanted(generation)) return;
                try {
                    UiThread::post([weak, generation, result = std::move(result)]() mutable {
                        if (auto self = weak.lock())
                            self->fetchFinished(generation, std::move(result));
                    });
                } catch (const std::exception& e) {
                    L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
                }
            });
    } catch (const std::exception& e) {
        // Only set again when queuing failed; otherwise fetchFinished clears it once the result
        // arrives.
        checking_ = false;
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
}

void VXKestrinUpdateChecker::fetchFinished(unsigned generation, std::optional<FetchResult> result) {
    // A stale result is dropped without touching checking_, which belongs to the check now
    // running.
    if (generation != generation_) return;  // a later check has started since
    try {
        // No result means fetch threw; the exception was already logged on the worker thread.
        if (!result) {
            // Logged where it happened.
        } else if (result->error) {
            showError(*result->error);
        } else if (!result->body.empty()) {
            // Any body is parsed even with a status other than 200; the status is only logged.
            if (result->statusCode != 200)
                L4_DEBUG("The version feed came with status %d", result->statusCode);
            if (result->truncated)
                L4_WARN("The version feed is longer than %d bytes; only its start was read",
                        kMaxFeedSize);
            // A cut-off body usually breaks off mid-element; parseFeed then keeps what it read
            // before the break.
            parseFeed(result->body);
            if (isUpdateAvailable()) notifyUpdate();
        } else {
            L4_WARN("Unexpected error getting current version details");
        }
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
    checking_ = false;
}

// --- versions ------------------------------------------------------------------------------

const std::string& VXKestrinUpdateChecker::currentVersion() {
    // Read once from KESTRIN_VERSION, which the build must define, and kept for later calls.
    if (!currentVersion_) currentVersion_ = KESTRIN_VERSION;
    return *currentVersion_;
}

bool VXKestrinUpdateChecker::isBeta() {
    // Any 'b' in the version counts, the same test as numbersOfVersion uses.
    return currentVersion().find('b') != std::string::npos;
}

void VXKestrinUpdateChecker::reset() {
    skip_ = false;
    currentToken_ = kNone;
    // betaBuild_ must return to zero, or the first Version element of the next parse would mark
    // everything after it as skipped.
    betaBuild_ = major_ = minor_ = build_ = 0;
    title_.reset();
    versionDate_.reset();
    details_.reset();
    url_.reset();
    versionString_.reset();
}

bool VXKestrinUpdateChecker::isUpdateAvailable() {
    // versionString_ is set only when a Version element was read, so a feed without one never
    // offers an update.
    if (!versionString_) return false;
    const std::string& running = currentVersion();
    const VersionNumbers current = numbersOfVersion(running);
    const bool runningBeta = running.find('b') != std::string::npos;
    if (runningBeta) L4_DEBUG("Current version is a beta %@ %@", running, current.beta);
    L4_DEBUG("Version major %d %d, minor %d %d, build %d %d beta %d %d", major_, current.major,
             minor_, current.minor, build_, current.build, betaBuild_, current.beta);

    // Compared field by field: with 1.7.2 running, feed 1.8.0 => true at minor, feed 1.7.1 =>
    // false at build.
    if (major_ != current.major) return major_ > current.major;
    if (minor_ != current.minor) return minor_ > current.minor;
    if (build_ != current.build) return build_ > current.build;
    // Same numbers: a release beats any beta of them, and a later beta an earlier one. A beta
    // is never newer than the release of the same numbers.
    if (betaBuild_ == 0) return runningBeta;
    return runningBeta && betaBuild_ > current.beta;
}

// --- parsing -------------------------------------------------------------------------------

bool VXKestrinUpdateChecker::parseFeed(std::string_view document) {
    FeedParser parser(*this);
    std::string problem;
    // The result is only logged; whatever the callbacks stored before the break stays in place.
    if (parser.parse(document, problem)) return true;
    L4_DEBUG("Version feed is not well-formed (%@); using what was read before", problem);
    return false;
}

void VXKestrinUpdateChecker::parserDidStartElement(std::string_view elementName,
                                                   const Attributes& attributes) {
    // Once skip_ is set, later Version elements cannot overwrite the offered numbers or link.
    if (skip_) return;
    if (elementName == "Version") {
        currentToken_ = kVersion;
        // A missing attribute reads as 0, since integerValue of an empty string is 0.
        major_ = integerValue(attribute(attributes, "major").value_or(""));
        minor_ = integerValue(attribute(attributes, "minor").value_or(""));
        build_ = integerValue(attribute(attributes, "build").value_or(""));
        // Only a positive beta number names a pre-release; "0" or text is read as a release.
        const auto beta = attribute(attributes, "beta");
        const std::int64_t betaNumber = beta ? integerValue(*beta) : 0;
        // betaBuild_ stays 0 unless betas are wanted, so a user on releases is compared against
        // release numbers only.
        if (wantBetaVersions_ && betaNumber > 0) {
            betaBuild_ = betaNumber;
            // Each Version element overwrites the offer; unless a wanted beta sets skip_, the last
            // Version in the feed is the one compared.
            versionString_ = format("%ld.%ld.%ldb%ld", major_, minor_, build_, betaBuild_);
        } else {
            versionString_ = format("%ld.%ld.%ld", major_, minor_, build_);
        }
    } else if (elementName == "pubDate") {
        currentToken_ = kPubDate;
    } else if (elementName == "title") {
        currentToken_ = kTitle;
    } else if (elementName == "description") {
        currentToken_ = kDescription;
    } else if (elementName == "download") {
        currentToken_ = kDownload;
        // Without a url attribute url_ is left empty, and notifyUpdate then offers no download
        // page.
        url_ = attribute(attributes, "url");
        L4_INFO("Download URL %@", url_);
    }
}

void VXKestrinUpdateChecker::parserDidEndElement(std::string_view elementName) {
    // Cleared at the end of any element, so text after a nested element within a title or pubDate
    // is not collected.
    currentToken_ = kNone;
    // Once a wanted beta has been read, the rest of the feed is about older versions.
    if (elementName == "Version") skip_ = betaBuild_ > 0;
}

void VXKestrinUpdateChecker::parserFoundCharacters(std::string_view characters) {
    if (skip_) return;
    if (currentToken_ == kTitle) {
        // Text is appended because expat may split one element's text over several calls; several
        // title elements are joined into one string.
        if (!title_) title_.emplace();
        title_->append(characters);
    } else if (currentToken_ == kPubDate) {
        if (!versionDate_) versionDate_.emplace();
        versionDate_->append(characters);
    }
}

void VXKestrinUpdateChecker::parserFoundCDATA(std::string_view data) {
    // Description text is only taken from a CDATA section; plain text inside description is
    // ignored, and a later section replaces an earlier one.
    if (skip_ || currentToken_ != kDescription) return;
    details_ = std::string(data);
    L4_DEBUG("Details %@", details_);
}

// --- offering ------------------------------------------------------------------------------

void VXKestrinUpdateChecker::setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    presenter_ = std::move(presenter);
}

void VXKestrinUpdateChecker::setParentWindow(QWidget* window) {
    parentWindow_ = window;
}

AlertPresenter& VXKestrinUpdateChecker::presenter() {
    // Made on first use over the parent window known at that moment; the QPointer gives null if
    // that window is already gone. A later setParentWindow does not change a presenter already
    // made.
    if (!presenter_) presenter_ = AlertPresenter::standard(parentWindow_.data());
    return *presenter_;
}

void VXKestrinUpdateChecker::notifyUpdate() {
    if (!versionString_) return;
    L4_INFO("There is an update available, running %@, new version %@ (%@)", currentVersion(),
            versionString_, details_);
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // A version the user chose to skip is not offered again; a later version string differs and
    // is.
    if (preferences->lastSkipVersion() == versionString_) return;

    AlertRequest alert;
    alert.title = localized("Update Available");
    alert.informativeText =
        format(localized("There is an update available, running %@, new version %@"),
               currentVersion(), versionString_);
    alert.defaultButton = localized("Show Details");
    alert.alternateButton = localized("Remind me later");
    alert.otherButton = localized("Skip Version");
    // Gives the link as text for when no one can answer the alert.
    if (url_) alert.unattendedText = format(localized("Download page: %@"), url_);

    switch (presenter().runModal(alert)) {
        case AlertResponse::Default:
            L4_INFO("Show details");
            // Shows details by opening the download page in the browser; with no link, or when the
            // browser cannot be opened, it is only logged.
            if (!url_ || !WebBrowser::openURL(*url_))
                L4_WARN("Could not open the download page %@", url_);
            break;
        case AlertResponse::Other:
            L4_INFO("Skip this version");
            preferences->setLastSkipVersion(versionString_);
            break;
        case AlertResponse::Alternate:
        case AlertResponse::Unattended:
            break;
    }
}

void VXKestrinUpdateChecker::showError(const KError& error) {
    AlertRequest alert;
    // The error's own description becomes the title, and the text names the feed address that
    // failed.
    alert.title = error.localizedDescription();
    alert.informativeText =
        format(localized("The update information at %@ could not be read."), requestURL_);
    presenter().runModal(alert);
}

}  // namespace kestrin
