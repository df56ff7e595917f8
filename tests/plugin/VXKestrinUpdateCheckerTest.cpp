/*
 * Drives the update checker through its feed parser and its alert flow. Each parse case sets the
 * running version and the beta wish, passes an RSS document to parseFeed, then reads back the
 * parsed version, title, date, details, download URL and whether an update is offered. The alert
 * tests take a parsed feed into notifyUpdate and check three things: the fixture presenter's
 * record of alerts, the skip-version preference, and any URL opened for each button answer. The
 * remaining tests cover two things. The shared instance fixes its feed address from the
 * environment when it is made, and a headless environment picks the console presenter.
 */
#include "UpdateCheckerFixture.h"
#include "plugin/ConsoleAlertPresenter.h"
#include "plugin/VXKestrinUpdateChecker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

using kestrin::AlertResponse;
using kestrin::VXKestrinUpdateChecker;

namespace {

// Wraps the body in an XML declaration and rss/channel/item, so a case writes only the item's
// children. The body is pasted in raw, so it may hold several elements or even malformed markup.
std::string feed(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss><channel><item>" + body +
           "</item></channel></rss>";
}

// Parses the feed as a check running `current` would, and says whether it offers the update.
struct Comparison {
    // The version string the checker is told is running, such as "1.7.2" or "1.7.2b3"; a missing
    // build part counts as 0.
    const char* current;
    const char* version;  // the Version element
    // Passed to setWantBetaVersions before parsing; when false, a beta attribute in the feed is
    // read as the release of its numbers.
    bool wantBetas;
    // Expected versionString() after the parse; "(none)" stands for an empty result, matching the
    // value_or in the test body.
    const char* versionString;
    // Expected isUpdateAvailable(): true only when the parsed version ranks above current.
    bool offered;
};

// Googletest calls this to name a failing parameter, so a failure reads like "1.7.2 vs <Version
// .../> (betas wanted)" instead of a byte dump of the struct.
void PrintTo(const Comparison& c, std::ostream* os) {
    *os << c.current << " vs " << c.version << (c.wantBetas ? " (betas wanted)" : "");
}

// Each TEST_P case gets the fixture's fresh checker and presenter plus one Comparison from the
// suites below.
class UpdateComparison : public UpdateCheckerFixture,
                         public ::testing::WithParamInterface<Comparison> {};

}  // namespace

// The current version and the beta wish are set before parseFeed because the beta wish changes how
// a Version element is read during the parse itself. Setting it afterwards would not change the
// parsed numbers.
TEST_P(UpdateComparison, OffersOnlyNewerVersions) {
    const Comparison& c = GetParam();
    checker_->setCurrentVersion(c.current);
    checker_->setWantBetaVersions(c.wantBetas);
    checker_->parseFeed(feed(c.version));
    EXPECT_EQ(checker_->versionString().value_or("(none)"), c.versionString);
    EXPECT_EQ(checker_->isUpdateAvailable(), c.offered);
}

// Comparison runs major, then minor, then build. For example, 1.7.2 against 1.6.9 stops at minor:
// 6 is less than 7, so it is not offered even though build 9 is more than 2. An equal version is
// never offered, and an empty Version element reads as 0.0.0.
INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateComparison,
    ::testing::Values(
        Comparison{"1.7.2", R"(<Version major="1" minor="7" build="3"/>)", false, "1.7.3", true},
        Comparison{"1.7.2", R"(<Version major="1" minor="7" build="2"/>)", false, "1.7.2", false},
        Comparison{"1.7.2", R"(<Version major="1" minor="6" build="9"/>)", false, "1.6.9", false},
        Comparison{"1.7.2", R"(<Version major="1" minor="8" build="0"/>)", false, "1.8.0", true},
        Comparison{"1.7.2", R"(<Version major="2" minor="0" build="0"/>)", false, "2.0.0", true},
        Comparison{"1.7.2", R"(<Version major="0" minor="9" build="9"/>)", false, "0.9.9", false},
        // A missing build number counts as 0, on either side.
        Comparison{"1.7", R"(<Version major="1" minor="7" build="0"/>)", false, "1.7.0", false},
        Comparison{"1.7", R"(<Version major="1" minor="7" build="1"/>)", false, "1.7.1", true},
        Comparison{"1.7.2", R"(<Version major="1" minor="8"/>)", false, "1.8.0", true},
        Comparison{"1.7.2", R"(<Version/>)", false, "0.0.0", false}));

// A beta ranks below the release of the same numbers and above earlier betas. So running 1.7.2b3,
// the release 1.7.2 and beta 4 are offered, while beta 3 or 2 are not.
INSTANTIATE_TEST_SUITE_P(
    Betas, UpdateComparison,
    ::testing::Values(
        // A release beats a beta of the same numbers; a later beta an earlier one.
        Comparison{"1.7.2b3", R"(<Version major="1" minor="7" build="2"/>)", true, "1.7.2", true},
        Comparison{"1.7.2b3", R"(<Version major="1" minor="7" build="2" beta="4"/>)", true,
                   "1.7.2b4", true},
        Comparison{"1.7.2b3", R"(<Version major="1" minor="7" build="2" beta="3"/>)", true,
                   "1.7.2b3", false},
        Comparison{"1.7.2b3", R"(<Version major="1" minor="7" build="2" beta="2"/>)", true,
                   "1.7.2b2", false},
        Comparison{"1.7.2b3", R"(<Version major="1" minor="7" build="1"/>)", true, "1.7.1", false},
        // Two components: "7b2" is minor 7, build 0, beta 2.
        Comparison{"1.7b2", R"(<Version major="1" minor="7" build="0"/>)", true, "1.7.0", true},
        Comparison{"1.7b2", R"(<Version major="1" minor="7" build="0" beta="3"/>)", true, "1.7.0b3",
                   true},
        Comparison{"1.7b2", R"(<Version major="1" minor="7" build="0" beta="1"/>)", true, "1.7.0b1",
                   false},
        // A beta of the release already running is older than it.
        Comparison{"1.7.2", R"(<Version major="1" minor="7" build="2" beta="5"/>)", true, "1.7.2b5",
                   false},
        Comparison{"1.7.2", R"(<Version major="1" minor="7" build="3" beta="1"/>)", true, "1.7.3b1",
                   true},
        // Unwanted betas read as the release of their numbers.
        Comparison{"1.7.2", R"(<Version major="1" minor="7" build="3" beta="1"/>)", false, "1.7.3",
                   true},
        Comparison{"1.7.2", R"(<Version major="1" minor="7" build="2" beta="9"/>)", false, "1.7.2",
                   false}));

// The expected values show how attribute text is read. Letters read as 0. " 2abc" reads as 2, and
// an empty minor reads as 0. A build of -1 stays negative and prints as "2.0.-1", which is still
// offered since the major 2 beats 1. An empty or negative beta counts as no beta. Majors too large
// either way stop at the signed 64-bit limits, so the huge positive one is offered and the huge
// negative one is not.
INSTANTIATE_TEST_SUITE_P(
    OddNumbers, UpdateComparison,
    ::testing::Values(Comparison{"1.7.2", R"(<Version major="x" minor="y" build="z" beta="w"/>)",
                                 true, "0.0.0", false},
                      Comparison{"1.7.2", R"(<Version major=" 2abc" minor="" build="-1"/>)", false,
                                 "2.0.-1", true},
                      Comparison{"1.7.2", R"(<Version major="1" minor="7" build="2" beta=""/>)",
                                 true, "1.7.2", false},
                      Comparison{"1.7.2", R"(<Version major="1" minor="7" build="2" beta="-4"/>)",
                                 true, "1.7.2", false},
                      Comparison{"1.7.2", R"(<Version major="99999999999999999999999" minor="0"/>)",
                                 false, "9223372036854775807.0.0", true},
                      Comparison{"1.7.2",
                                 R"(<Version major="-99999999999999999999999" minor="0"/>)", false,
                                 "-9223372036854775808.0.0", false}));

// parseFeed returns true for a well-formed feed. Entity references such as &amp; are decoded in
// text and in attributes. CDATA content is kept literally, including its markup and non-ASCII
// characters.
TEST_F(UpdateCheckerFixture, ReadsTheFeedsElements) {
    checker_->setWantBetaVersions(false);
    EXPECT_TRUE(checker_->parseFeed(feed(R"(
        <title>Kestrin &amp; friends 1.8</title>
        <pubDate>Mon, 02 Mar 2026</pubDate>
        <Version major="1" minor="8" build="0"/>
        <description><![CDATA[<b>Faster</b> uploads — ünïcode]]></description>
        <download url="http://example.invalid/get?a=1&amp;b=2"/>
        <other url="http://elsewhere.invalid/"><title>ignored?</title></other>)")));
    // The element has no beta and build 0, so the string has three parts and no "b" suffix.
    EXPECT_EQ(checker_->versionString(), "1.8.0");
    // The title element nested in an unknown one is still a title element.
    EXPECT_EQ(checker_->title(), "Kestrin & friends 1.8ignored?");
    // The date is handed back as the element's raw text, not parsed into a date.
    EXPECT_EQ(checker_->versionDate(), "Mon, 02 Mar 2026");
    EXPECT_EQ(checker_->details(), "<b>Faster</b> uploads — ünïcode");
    // Only the download element's url attribute is taken; the url on the unknown element is
    // ignored although it appears later.
    EXPECT_EQ(checker_->url(), "http://example.invalid/get?a=1&b=2");
}

// With betas unwanted, a beta Version does not stop the read. Elements after it still apply, so
// the second Version, 1.8.1, replaces 1.9.0, and the later title and download are the ones kept.
TEST_F(UpdateCheckerFixture, UnwantedBetaIsReadAsReleaseAndLaterElementsCount) {
    checker_->setWantBetaVersions(false);
    checker_->parseFeed(feed(R"(<Version major="1" minor="9" build="0" beta="2"/>
        <Version major="1" minor="8" build="1"/><title>Later</title>
        <download url="http://example.invalid/1.8.1"/>)"));
    // Only a wanted beta sets the skipping state; here the read went on to the end.
    EXPECT_FALSE(checker_->isSkipping());
    EXPECT_EQ(checker_->betaBuild(), 0);
    EXPECT_EQ(checker_->versionString(), "1.8.1");  // the last Version read decides
    EXPECT_EQ(checker_->title(), "Later");
    EXPECT_EQ(checker_->url(), "http://example.invalid/1.8.1");
}

// With betas wanted, the first beta Version ends the read. Its numbers are kept and everything
// after it is ignored: the 1.8.1 Version, the second title, the description and the download. A
// title read before it stays.
TEST_F(UpdateCheckerFixture, WantedBetaEndsTheRead) {
    checker_->setWantBetaVersions(true);
    checker_->parseFeed(feed(R"(<title>Beta</title><Version major="1" minor="9" build="0" beta="2"/>
        <Version major="1" minor="8" build="1"/><title>Release</title>
        <description><![CDATA[release notes]]></description>
        <download url="http://example.invalid/1.8.1"/>)"));
    EXPECT_TRUE(checker_->isSkipping());
    EXPECT_EQ(checker_->versionString(), "1.9.0b2");
    EXPECT_EQ(checker_->majorNumber(), 1);
    EXPECT_EQ(checker_->minorNumber(), 9);
    EXPECT_EQ(checker_->buildNumber(), 0);
    EXPECT_EQ(checker_->betaBuild(), 2);
    EXPECT_EQ(checker_->title(), "Beta");
    EXPECT_FALSE(checker_->details());
    EXPECT_FALSE(checker_->url());

    // A download page given before the beta stays.
    checker_->reset();
    // The download after the beta is ignored like every later element, so url() keeps the one read
    // before it.
    checker_->parseFeed(feed(R"(<download url="http://example.invalid/beta"/>
        <Version major="1" minor="9" build="0" beta="2"/><download url="http://example.invalid/x"/>)"));
    EXPECT_EQ(checker_->url(), "http://example.invalid/beta");
}

// A malformed document makes parseFeed return false. Fields filled before the error stay set, and
// isUpdateAvailable still judges them against the current version.
TEST_F(UpdateCheckerFixture, BrokenDocumentsKeepWhatWasRead) {
    checker_->setCurrentVersion("1.7.2");
    checker_->setWantBetaVersions(false);

    // The parse stops at the mismatched tag; the Version before it counts, the one after not.
    EXPECT_FALSE(checker_->parseFeed(R"(<rss><Version major="1" minor="8" build="0"/>
        <title>x</wrong><Version major="9" minor="0" build="0"/></rss>)"));
    EXPECT_EQ(checker_->versionString(), "1.8.0");
    EXPECT_TRUE(checker_->isUpdateAvailable());

    // Cut off in the middle.
    checker_->reset();
    // The input ends inside a tag name; the Version element read before the cut still yields
    // 2.0.0.
    EXPECT_FALSE(checker_->parseFeed(R"(<rss><Version major="2" minor="0" build="0"/><desc)"));
    EXPECT_EQ(checker_->versionString(), "2.0.0");

    // A web page instead of the feed: nothing to offer.
    const char* html[] = {
        "<!DOCTYPE html><html><head><title>404 Not Found</title></head>"
        "<body><p>Not here<br></body></html>",
        "<html><body><VERSION major=\"9\"/><version major=\"9\"/></body></html>",
        "",
        "\xff\xfe\x00<",
        "plain text 1.9.0",
    };
    // Each page is parsed after a reset, so nothing carries over from the earlier cases. Element
    // names match case-sensitively, so "VERSION" and "version" are not read as Version. Only the
    // parsed state is checked; the return value of parseFeed is not.
    for (const char* page : html) {
        checker_->reset();
        checker_->parseFeed(page);
        // Streaming the page into the message names the input that failed.
        EXPECT_FALSE(checker_->versionString()) << page;
        EXPECT_FALSE(checker_->isUpdateAvailable()) << page;
    }

    // Entity declarations stop the parse before anything they define is used.
    checker_->reset();
    // Because the parse stops at the DOCTYPE, neither the title using &b; nor the Version after it
    // is ever read.
    EXPECT_FALSE(checker_->parseFeed(R"(<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa">
        <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>
        <rss><title>&b;</title><Version major="3" minor="0" build="0"/></rss>)"));
    EXPECT_FALSE(checker_->title());
    EXPECT_FALSE(checker_->versionString());
}

TEST_F(UpdateCheckerFixture, LargeFeedIsReadToTheEnd) {
    checker_->setWantBetaVersions(false);
    // 6 << 20 is 6,291,456 characters. The same text fills both the CDATA description and the
    // title, and the Version after them must still be read.
    std::string notes(6 << 20, 'x');
    EXPECT_TRUE(
        checker_->parseFeed(feed("<description><![CDATA[" + notes + R"(]]></description><title>)" +
                                 notes + R"(</title><Version major="1" minor="8" build="0"/>)")));
    EXPECT_EQ(checker_->versionString(), "1.8.0");
    // Both long texts come back at full length.
    EXPECT_EQ(checker_->details()->size(), notes.size());
    EXPECT_EQ(checker_->title()->size(), notes.size());
}

// Before setCurrentVersion, the fixture's checker reports 1.7.0 and is not a beta. A "b3" suffix
// on the set version makes isBeta true.
TEST_F(UpdateCheckerFixture, CurrentVersionDefaultsToTheProjectVersion) {
    EXPECT_EQ(checker_->currentVersion(), "1.7.0");
    EXPECT_FALSE(checker_->isBeta());
    checker_->setCurrentVersion("1.7.2b3");
    EXPECT_TRUE(checker_->isBeta());
}

TEST_F(UpdateCheckerFixture, FeedAddressComesFromTheEnvironment) {
    // The default address is the maker host followed by a fixed path to the version feed.
    EXPECT_EQ(VXKestrinUpdateChecker::defaultRequestURL(), std::string("http://") +
                                                               VXKestrinUpdateChecker::kMakerHost +
                                                               "/downloads/KestrinProVersion.xml");
    ::setenv("KESTRIN_UPDATE_URL", "http://127.0.0.1:9/feed.xml", 1);
    // The expected value is the environment value, so the shared instance must first be made after
    // this setenv; its address is read then.
    EXPECT_EQ(VXKestrinUpdateChecker::sharedUpdateChecker()->requestURL(),
              "http://127.0.0.1:9/feed.xml");
    ::unsetenv("KESTRIN_UPDATE_URL");
    // The address is fixed when the shared instance is made; cleanup makes the next one anew.
    EXPECT_EQ(VXKestrinUpdateChecker::sharedUpdateChecker()->requestURL(),
              "http://127.0.0.1:9/feed.xml");
    // Holding the first pointer keeps that instance alive, so the comparison with the next one
    // compares two live objects.
    auto first = VXKestrinUpdateChecker::sharedUpdateChecker();
    VXKestrinUpdateChecker::cleanup();
    auto second = VXKestrinUpdateChecker::sharedUpdateChecker();
    EXPECT_NE(first, second);
    // The new instance reads the environment again, now unset, and falls back to the default
    // address.
    EXPECT_EQ(second->requestURL(), VXKestrinUpdateChecker::defaultRequestURL());
}

// --- offering ------------------------------------------------------------------------------

namespace {
// Prepares the checker as a check running 1.7.2 would be after reading the feed.
void readFeed(VXKestrinUpdateChecker& checker, const std::string& version, bool wantBetas) {
    // The running version is fixed at 1.7.2 for every alert test.
    checker.setCurrentVersion("1.7.2");
    // Clears the previous parse so that repeated calls within one test start from an empty state.
    checker.reset();
    checker.setWantBetaVersions(wantBetas);
    checker.parseFeed(feed(version + R"(<download url="http://example.invalid/download"/>)"));
    // An ASSERT in a helper returns only from the helper, so the calling test goes on even if no
    // update was found.
    ASSERT_TRUE(checker.isUpdateAvailable());
}
}  // namespace

// Alternate is the "Remind me later" button.
TEST_F(UpdateCheckerFixture, AlertOffersTheVersion) {
    readFeed(*checker_, R"(<Version major="1" minor="8" build="0"/>)", false);
    // The presenter records each alert it is given and answers with this preset response.
    presenter_->answer = AlertResponse::Alternate;
    checker_->notifyUpdate();
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    const auto& alert = presenter_->alerts[0];
    EXPECT_EQ(alert.title, "Update Available");
    EXPECT_EQ(alert.informativeText,
              "There is an update available, running 1.7.2, new version 1.8.0");
    EXPECT_EQ(alert.defaultButton, "Show Details");
    EXPECT_EQ(alert.alternateButton, "Remind me later");
    EXPECT_EQ(alert.otherButton, "Skip Version");

    // "Remind me later" changes nothing: the next check offers it again.
    EXPECT_FALSE(preferences()->lastSkipVersion());
    checker_->notifyUpdate();
    EXPECT_EQ(presenter_->alerts.size(), 2u);
    // The fixture's opened helper is given only 200 ms here and must report that nothing was
    // opened.
    EXPECT_EQ(opened(std::chrono::milliseconds(200)), "");
}

// Default is the "Show Details" button, which opens the feed's download URL. The helper's reading
// ends with a newline.
TEST_F(UpdateCheckerFixture, ShowDetailsOpensTheDownloadPage) {
    readFeed(*checker_, R"(<Version major="1" minor="8" build="0"/>)", false);
    presenter_->answer = AlertResponse::Default;
    checker_->notifyUpdate();
    EXPECT_EQ(opened(), "http://example.invalid/download\n");
    EXPECT_FALSE(preferences()->lastSkipVersion());
}

// Other is the "Skip Version" button. It stores the offered version string, including its beta
// suffix.
TEST_F(UpdateCheckerFixture, SkipVersionIsRememberedForThatVersionOnly) {
    readFeed(*checker_, R"(<Version major="1" minor="8" build="0" beta="2"/>)", true);
    presenter_->answer = AlertResponse::Other;
    checker_->notifyUpdate();
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    EXPECT_EQ(preferences()->lastSkipVersion(), "1.8.0b2");
    // Stored for good: a new preferences instance reads it from the file.
    kestrin::VXKestrinPreferences::cleanup();
    // A new preferences instance reads the file again, so the skip was written out, not only held
    // in memory.
    EXPECT_EQ(preferences()->lastSkipVersion(), "1.8.0b2");

    // The skipped version is not offered again ...
    readFeed(*checker_, R"(<Version major="1" minor="8" build="0" beta="2"/>)", true);
    // No new alert is shown: the parsed version equals the stored skip version, so the count stays
    // at one.
    checker_->notifyUpdate();
    EXPECT_EQ(presenter_->alerts.size(), 1u);
    // ... but the release of the same numbers and any later version are.
    readFeed(*checker_, R"(<Version major="1" minor="8" build="0" beta="2"/>)", false);
    presenter_->answer = AlertResponse::Alternate;
    checker_->notifyUpdate();
    EXPECT_EQ(presenter_->alerts.size(), 2u);
    EXPECT_EQ(preferences()->lastSkipVersion(), "1.8.0b2");
    EXPECT_EQ(opened(std::chrono::milliseconds(200)), "");
}

// The console presenter writes the alert to the given stream and brackets the default button.
// Since nobody answers, no button acts: no skip version is stored and nothing is opened.
TEST_F(UpdateCheckerFixture, HeadlessAlertIsPrintedAndNothingIsDone) {
    readFeed(*checker_, R"(<Version major="1" minor="8" build="0"/>)", false);
    std::ostringstream out;
    checker_->setAlertPresenter(std::make_shared<kestrin::ConsoleAlertPresenter>(out));
    checker_->notifyUpdate();
    EXPECT_EQ(out.str(),
              "Alert: Update Available\n"
              "  There is an update available, running 1.7.2, new version 1.8.0\n"
              "  Buttons: [Show Details], Remind me later, Skip Version (nobody to answer)\n"
              "  Download page: http://example.invalid/download\n");
    EXPECT_FALSE(preferences()->lastSkipVersion());
    EXPECT_EQ(opened(std::chrono::milliseconds(200)), "");
}

TEST_F(UpdateCheckerFixture, HeadlessEnvironmentSelectsTheConsole) {
    ::setenv("KESTRIN_HEADLESS", "1", 1);
    // isHeadless follows KESTRIN_HEADLESS: "1" reads as headless and "0" does not.
    EXPECT_TRUE(kestrin::AlertPresenter::isHeadless());
    // Given no host, the standard presenter for a headless environment is the console one.
    EXPECT_TRUE(std::dynamic_pointer_cast<kestrin::ConsoleAlertPresenter>(
        kestrin::AlertPresenter::standard(nullptr)));
    ::setenv("KESTRIN_HEADLESS", "0", 1);
    EXPECT_FALSE(kestrin::AlertPresenter::isHeadless());
    ::unsetenv("KESTRIN_HEADLESS");
}
