#pragma once

#include "logging/Log.h"
#include "platform/KError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>
#include <QWidget>

namespace kestrin {

class AlertPresenter;
class OperationQueue;

// Asks the maker's web site whether a newer version of the plug-in exists and, if so, offers to
// open the download page, to remind the user later or to skip that version for good.
//
// The feed is an XML document:
//   <Version major="1" minor="8" build="0" beta="2"/>  numbers; beta only for a pre-release
//   <title>..</title> <pubDate>..</pubDate>             character data
//   <description><![CDATA[..]]></description>          the release notes
//   <download url="http://.."/>                         the download page
//
// Everything but the download runs on the UI thread; the feed is fetched on a thread of the
// checker's own, and the answer comes back to the UI thread for parsing and the alert. The
// checker must be owned by a std::shared_ptr.
class VXKestrinUpdateChecker : public std::enable_shared_from_this<VXKestrinUpdateChecker> {
  public:
    L4_LOGGABLE_ROOT(VXKestrinUpdateChecker)

    // The feed's path on the maker's web server, and the whole default address.
    static constexpr const char* kFeedPath = "/downloads/KestrinProVersion.xml";
    static constexpr const char* kMakerHost = "www.kestrin-plugin.com";
    static constexpr std::chrono::seconds kDefaultTimeout{60};
    // A real feed is a few hundred bytes; more than this is not read.
    static constexpr size_t kMaxFeedSize = 4 << 20;

    using Attributes = std::map<std::string, std::string, std::less<>>;

    static std::shared_ptr<VXKestrinUpdateChecker> sharedUpdateChecker();
    // Releases the shared instance (a download under way is abandoned); the next
    // sharedUpdateChecker() creates a new one.
    static void cleanup();

    // $KESTRIN_UPDATE_URL when set, else "http://" kMakerHost kFeedPath.
    static std::string defaultRequestURL();

    explicit VXKestrinUpdateChecker(std::string requestURL = defaultRequestURL());
    ~VXKestrinUpdateChecker();
    VXKestrinUpdateChecker(const VXKestrinUpdateChecker&) = delete;
    VXKestrinUpdateChecker& operator=(const VXKestrinUpdateChecker&) = delete;

    // Queues checkNow() on the UI thread and returns at once. The sender is not used.
    void checkForUpdates(const void* sender = nullptr);
    // One complete check: fetch, parse, compare and, when there is a newer version, the alert.
    // Returns once the download has started; isChecking() is true until the check has ended.
    void checkNow();
    bool isChecking() const { return checking_; }

    const std::string& requestURL() const { return requestURL_; }

    // The plug-in's own version: the one set below, else the project's version. (The bundle's
    // "CFBundleShortVersionString" is to be set here once the bundle carries it.)
    const std::string& currentVersion();
    void setCurrentVersion(std::string version) { currentVersion_ = std::move(version); }
    // The running version is a beta ("1.7.2b3").
    bool isBeta();

    bool wantBetaVersions() const { return wantBetaVersions_; }
    void setWantBetaVersions(bool want) { wantBetaVersions_ = want; }
    const std::optional<std::string>& url() const { return url_; }
    void setUrl(std::optional<std::string> url) { url_ = std::move(url); }

    // How long a download may take in all (the feed's time-out).
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // Where the alerts go; by default AlertPresenter::standard() over the parent window.
    void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
    // The export window the alerts belong to (not owned).
    void setParentWindow(QWidget* window);

    // What the last feed said.
    std::int64_t majorNumber() const { return major_; }
    std::int64_t minorNumber() const { return minor_; }
    std::int64_t buildNumber() const { return build_; }
    std::int64_t betaBuild() const { return betaBuild_; }
    const std::optional<std::string>& versionString() const { return versionString_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& versionDate() const { return versionDate_; }
    const std::optional<std::string>& details() const { return details_; }
    bool isSkipping() const { return skip_; }

    // Clears what the last feed said (not the wish for betas).
    void reset();
    // Runs the document through the parser callbacks. A document that is not well-formed stops
    // the parse where it breaks and keeps what was read before; false then.
    bool parseFeed(std::string_view document);
    // Whether the version read from the feed is newer than the running one.
    bool isUpdateAvailable();
    // Offers the version read from the feed, unless the user chose to skip it.
    void notifyUpdate();

    // Parser callbacks, in document order.
    void parserDidStartElement(std::string_view elementName, const Attributes& attributes);
    void parserDidEndElement(std::string_view elementName);
    void parserFoundCharacters(std::string_view characters);
    void parserFoundCDATA(std::string_view data);

  private:
    struct FetchResult {
        std::string body;
        std::optional<KError> error;
        int statusCode = 0;
        bool truncated = false;  // longer than kMaxFeedSize: only the start was kept
    };
    // Lets a new check or the destructor end a download under way.
    struct FetchControl;

    // On the fetch thread: the feed, or why it could not be had.
    static FetchResult fetch(const std::string& url, std::chrono::milliseconds timeout,
                             FetchControl& control, unsigned generation);
    // Back on the UI thread with the answer of check number `generation` (nothing when the
    // download failed in a way already logged).
    void fetchFinished(unsigned generation, std::optional<FetchResult> result);
    void showError(const KError& error);
    AlertPresenter& presenter();

    const std::string requestURL_;
    std::optional<std::string> currentVersion_;
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    std::shared_ptr<AlertPresenter> presenter_;
    QPointer<QWidget> parentWindow_;
    bool checking_ = false;
    unsigned generation_ = 0;  // the check whose answer is awaited

    bool wantBetaVersions_ = false;
    bool skip_ = false;
    int currentToken_ = 0;
    std::int64_t major_ = 0;
    std::int64_t minor_ = 0;
    std::int64_t build_ = 0;
    std::int64_t betaBuild_ = 0;
    std::optional<std::string> versionString_;
    std::optional<std::string> title_;
    std::optional<std::string> versionDate_;
    std::optional<std::string> details_;
    std::optional<std::string> url_;
    std::string cdata_;
    bool inCdata_ = false;

    // Downloads run one at a time, on a thread of their own.
    std::shared_ptr<FetchControl> fetchControl_;
    std::unique_ptr<OperationQueue> fetchQueue_;
};

}  // namespace kestrin
