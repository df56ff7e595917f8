/*
 * Runs VXKestrinUpdateChecker against a LoopbackServer serving a version feed, and in the last
 * test against the standin process. Each test registers its GET handler for the feed path before
 * start(), which starts the server and builds a checker for its URL reporting version 1.7.2.
 * check() starts a check, waits for it to begin on the UI run loop, then waits for it to end. The
 * fixture's recording presenter keeps the alerts and returns a chosen answer, and its $BROWSER
 * script logs each address it is asked to open.
 */
#include "UpdateCheckerFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StandinProcess.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

using kestrin::AlertResponse;
using kestrin::RunLoop;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFeedPath = "/downloads/KestrinProVersion.xml";

// Builds one RSS item holding the given Version element and a fixed download address. extra is
// placed after the download element, inside the item.
std::string feed(const std::string& version, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?>\n<rss><channel><item><title>Kestrin</title>" + version +
           "<download url=\"http://example.invalid/download\"/>" + extra +
           "</item></channel></rss>\n";
}

// A check against a loopback server playing the maker's web site.
class UpdateFetchTest : public UpdateCheckerFixture {
  protected:
    // The body, type and status are captured by value, so the handler keeps them after serve
    // returns. hits_ counts the requests that reached the server.
    void serve(std::string body, std::string type = "text/xml", int status = 200) {
        server_.http().Get(kFeedPath, [this, body, type, status](const httplib::Request&,
                                                                 httplib::Response& response) {
            ++hits_;
            response.status = status;
            response.set_content(body, type.c_str());
        });
    }
    // The server is started before its URL is taken for the checker.
    std::shared_ptr<kestrin::VXKestrinUpdateChecker> start() {
        server_.start();
        auto checker = makeChecker(server_.url(kFeedPath));
        checker->setCurrentVersion("1.7.2");
        return checker;
    }
    // Runs one check to its end, as the preferences sheet's button would start it.
    void check(kestrin::VXKestrinUpdateChecker& checker) {
        checker.checkForUpdates();
        // checkForUpdates only queues the check, so the test first waits for it to start. Waiting
        // straight away for isChecking to be false would pass before any request was made.
        ASSERT_TRUE(RunLoop::current().runUntil([&] { return checker.isChecking(); }, 5s));
        ASSERT_TRUE(waitForCheck(checker));
    }

    // Atomic because server handlers run on the server's own threads while the test thread reads
    // them.
    std::atomic<int> hits_{0};
    // Set by the test to end the endless chunked feed, so its provider stops writing.
    std::atomic<bool> feedEnds_{false};
    // Last, so that it stops before what its handlers use goes away.
    kestrin::test::LoopbackServer server_;
};

}  // namespace

TEST_F(UpdateFetchTest, OffersTheNewerVersionAndOpensItsPage) {
    serve(feed(R"(<Version major="1" minor="8" build="0"/>)"));
    auto checker = start();
    // Default is the answer for "Show Details", and with it the checker opens the feed's download
    // address through $BROWSER.
    presenter_->answer = AlertResponse::Default;

    checker->checkForUpdates();
    EXPECT_FALSE(checker->isChecking());  // only queued
    EXPECT_EQ(hits_, 0);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return checker->isChecking(); }, 5s));
    ASSERT_TRUE(waitForCheck(*checker));

    EXPECT_EQ(hits_, 1);
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    EXPECT_EQ(presenter_->alerts[0].informativeText,
              "There is an update available, running 1.7.2, new version 1.8.0");
    EXPECT_EQ(opened(), "http://example.invalid/download\n");
}

TEST_F(UpdateFetchTest, BetasCountWhenWantedOrWhenRunningOne) {
    serve(feed(R"(<Version major="1" minor="7" build="2" beta="4"/>)"));
    auto checker = start();

    // A release does not see betas unless the user wants them.
    check(*checker);
    // The feed offers 1.7.2 beta 4 against a running 1.7.2 release. versionString stays "1.7.2"
    // and no alert appears. Running 1.7.2b3, the beta is newer and is offered; running 1.7.1 with
    // betas wanted, it is offered as well.
    EXPECT_EQ(checker->versionString(), "1.7.2");
    EXPECT_TRUE(presenter_->alerts.empty());

    checker->setCurrentVersion("1.7.2b3");
    check(*checker);
    EXPECT_EQ(checker->versionString(), "1.7.2b4");
    EXPECT_EQ(presenter_->alerts.size(), 1u);

    checker->setCurrentVersion("1.7.1");
    preferences()->setWantBetaUpdates(true);
    check(*checker);
    EXPECT_EQ(checker->versionString(), "1.7.2b4");
    EXPECT_EQ(presenter_->alerts.size(), 2u);
}

TEST_F(UpdateFetchTest, NetworkErrorIsShownAsAnAlert) {
    server_.start();
    const std::string url = server_.url(kFeedPath);
    // The server is started just to get a usable URL and then stopped, so the check meets a closed
    // port.
    server_.stop();  // nobody listens there any more
    auto checker = makeChecker(url);
    check(*checker);
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    const auto& alert = presenter_->alerts[0];
    EXPECT_FALSE(alert.title.empty());
    // The network-error alert names the URL it tried and has only its default button. No address
    // is opened.
    EXPECT_NE(alert.informativeText.find(url), std::string::npos) << alert.informativeText;
    EXPECT_TRUE(alert.alternateButton.empty());
    EXPECT_TRUE(alert.otherButton.empty());
    EXPECT_EQ(opened(200ms), "");
}

TEST_F(UpdateFetchTest, FeedThatNeverEndsTimesOut) {
    server_.http().Get(kFeedPath, [this](const httplib::Request&, httplib::Response& response) {
        // Writes one space every 20 ms, so the connection is never idle and only the overall 700
        // ms limit can end the check. Setting feedEnds_ afterwards lets the provider return false
        // and the response finish.
        response.set_chunked_content_provider("text/xml", [this](size_t, httplib::DataSink& sink) {
            // A byte now and then: never idle long enough for an idle time-out.
            std::this_thread::sleep_for(20ms);
            return !feedEnds_ && sink.write(" ", 1);
        });
    });
    auto checker = start();
    checker->setTimeout(700ms);
    const auto started = std::chrono::steady_clock::now();
    check(*checker);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    feedEnds_ = true;
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    EXPECT_NE(presenter_->alerts[0].title.find("timed out"), std::string::npos)
        << presenter_->alerts[0].title;
}

TEST_F(UpdateFetchTest, SilentServerTimesOut) {
    server_.http().Get(kFeedPath, [&](const httplib::Request&, httplib::Response& response) {
        // Blocks until released, well past the 500 ms limit, so the check must time out before any
        // feed arrives and must not take the 9.0.0 version.
        server_.waitForRelease(30s);
        response.set_content(feed(R"(<Version major="9" minor="0" build="0"/>)"), "text/xml");
    });
    auto checker = start();
    checker->setTimeout(500ms);
    check(*checker);
    // Releasing lets the still-blocked handler finish before the server stops.
    server_.release();
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    EXPECT_NE(presenter_->alerts[0].title.find("timed out"), std::string::npos)
        << presenter_->alerts[0].title;
    EXPECT_FALSE(checker->versionString());
}

TEST_F(UpdateFetchTest, HugeFeedIsCutAndWhatWasReadCounts) {
    serve(feed(R"(<Version major="1" minor="8" build="0"/>)",
               "<description><![CDATA[" + std::string(6 << 20, 'x') + "]]></description>"));
    auto checker = start();
    check(*checker);
    EXPECT_EQ(checker->versionString(), "1.8.0");
    EXPECT_FALSE(checker->details());  // beyond the part that was read
    EXPECT_EQ(presenter_->alerts.size(), 1u);
}

TEST_F(UpdateFetchTest, WebPagesAndEmptyAnswersOfferNothing) {
    int answer = 0;
    server_.http().Get(kFeedPath, [&](const httplib::Request&, httplib::Response& response) {
        // answer picks a different reply per request: a 404 HTML page, an empty XML body, then an
        // HTML page with status 200. None of the three may yield a version or an alert.
        switch (answer++) {
            case 0:
                response.status = 404;
                response.set_content("<html><body><h1>Not Found</h1><br></body></html>",
                                     "text/html");
                break;
            case 1:
                response.set_content("", "text/xml");
                break;
            default:
                response.set_content("<!DOCTYPE html><html><p>Moved<p>elsewhere</html>",
                                     "text/html");
                break;
        }
    });
    auto checker = start();
    for (int i = 0; i < 3; ++i) {
        check(*checker);
        EXPECT_FALSE(checker->versionString());
    }
    EXPECT_TRUE(presenter_->alerts.empty());
}

TEST_F(UpdateFetchTest, CleanupAbandonsADownloadUnderWay) {
    std::atomic<bool> asked{false};
    server_.http().Get(kFeedPath, [&](const httplib::Request&, httplib::Response& response) {
        asked = true;
        server_.waitForRelease(30s);
        response.set_content(feed(R"(<Version major="9" minor="0" build="0"/>)"), "text/xml");
    });
    server_.start();
    ::setenv("KESTRIN_UPDATE_URL", server_.url(kFeedPath).c_str(), 1);
    // The shared checker takes its URL from KESTRIN_UPDATE_URL. The loop waits up to 2000 × 5 ms
    // for the request to reach the server.
    auto shared = kestrin::VXKestrinUpdateChecker::sharedUpdateChecker();
    shared->setAlertPresenter(presenter_);
    shared->checkNow();
    for (int i = 0; i < 2000 && !asked; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(asked);

    const auto started = std::chrono::steady_clock::now();
    // cleanup and dropping the last owner must finish within 5 s even though the handler is still
    // blocked.
    kestrin::VXKestrinUpdateChecker::cleanup();
    shared.reset();  // the last owner: the checker goes away with its download
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    server_.release();
    // The always-false predicate just runs the loop for 300 ms, so a late result would have time
    // to raise an alert, and none may.
    RunLoop::current().runUntil([] { return false; }, 300ms);
    EXPECT_TRUE(presenter_->alerts.empty());
}

TEST_F(UpdateFetchTest, NewCheckReplacesOneStillWaiting) {
    std::atomic<int> asked{0};
    server_.http().Get(kFeedPath, [&](const httplib::Request&, httplib::Response& response) {
        // The first request blocks until released. A second checkNow must drop the waiting one and
        // finish from the second answer, raising exactly one alert.
        if (++asked == 1) server_.waitForRelease(30s);  // the first answer never comes in time
        response.set_content(feed(R"(<Version major="1" minor="8" build="0"/>)"), "text/xml");
    });
    auto checker = start();
    checker->checkNow();
    for (int i = 0; i < 2000 && asked == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(asked, 1);

    const auto started = std::chrono::steady_clock::now();
    checker->checkNow();
    ASSERT_TRUE(waitForCheck(*checker));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(presenter_->alerts.size(), 1u);
    server_.release();
}

// --- against the stand-in ------------------------------------------------------------------

TEST_F(UpdateFetchTest, StandinServesTheFeedAndItsFaultsBecomeAlerts) {
    // Starts the standin process with its own data folder under root_, and writes the feed into
    // that folder's downloads directory.
    kestrin::test::StandinProcess standin(KESTRIN_STANDIN_BINARY, root_ / "standin");
    std::string problem;
    ASSERT_TRUE(standin.start(problem)) << problem;
    std::filesystem::create_directories(standin.dataDirectory() / "downloads");
    std::ofstream(standin.dataDirectory() / "downloads" / "KestrinProVersion.xml")
        << feed(R"(<Version major="1" minor="8" build="0" beta="1"/>)");

    auto checker = makeChecker(standin.url(kFeedPath));
    checker->setCurrentVersion("1.7.2b3");
    // Other is the answer for "Skip Version". The preferences record 1.8.0b1 as skipped, so the
    // second check of the same feed shows nothing.
    presenter_->answer = AlertResponse::Other;
    check(*checker);
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    EXPECT_EQ(presenter_->alerts[0].informativeText,
              "There is an update available, running 1.7.2b3, new version 1.8.0b1");
    EXPECT_EQ(preferences()->lastSkipVersion(), "1.8.0b1");

    // Skipped: the same feed shows nothing now.
    check(*checker);
    EXPECT_EQ(presenter_->alerts.size(), 1u);

    // The connection breaks off before an answer: a network error, shown to the user.
    httplib::Client control("127.0.0.1", standin.port());
    // Adds a fault rule through the standin's control endpoint. After it, the check ends in a
    // network-error alert naming the feed URL, and no address is opened.
    auto added = control.Post("/_standin/faults", R"({"match":"update","drop":0,"times":"always"})",
                              "application/json");
    ASSERT_TRUE(added && added->status == 200) << (added ? added->body : "no answer");
    check(*checker);
    ASSERT_EQ(presenter_->alerts.size(), 2u);
    EXPECT_NE(presenter_->alerts[1].informativeText.find(standin.url(kFeedPath)),
              std::string::npos);
    EXPECT_EQ(opened(200ms), "");
}
