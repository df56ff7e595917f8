// Token and consumer secrets must never reach a log line, an exception text or an error message.
// Everything the OAuth client and the transport say is captured here with logging at DEBUG.

#include "logging/L4Level.h"
#include "logging/L4Logger.h"
#include "oauth/OADataFetcher.h"
#include "oauth/OAPlaintextSignatureProvider.h"
#include "oauth/OAToken.h"
#include "platform/FileKeychain.h"
#include "platform/PreferenceDomain.h"
#include "platform/RunLoop.h"
#include "platform/SystemLog.h"
#include "platform/Uuid.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

using namespace kestrin;
using kestrin::logging::L4Level;
using kestrin::logging::L4Logger;

namespace {

const std::string kTokenSecret = "tok3n-s3cret-value-5f1e";
const std::string kConsumerSecret = "c0nsumer-s3cret-value-9a7b";

TEST(SecretsNeverLogged, SigningStoringLoadingAndFetching) {
    auto recorder = std::make_shared<logging::test::RecordingAppender>();
    L4Logger* root = L4Logger::rootLogger();
    root->setLevel(L4Level::debug());
    root->addAppender(recorder);
    std::vector<std::string> said;  // system log lines, error texts, descriptions
    SystemLog::setSink([&](const std::string& line) { said.push_back(line); });

    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-leak-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    auto consumer = std::make_shared<OAConsumer>("ckey", kConsumerSecret);
    auto token =
        OAToken::initWithHTTPResponseBody("oauth_token=tkey&oauth_token_secret=" + kTokenSecret);
    said.push_back(token->description());
    said.push_back(consumer->description());

    test::LoopbackServer server;
    server.http().Get("/api", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content("oauth_problem=signature_invalid", "text/plain");
    });
    server.start();

    // Signing and fetching, with both providers, synchronously and asynchronously.
    for (bool plaintext : {false, true}) {
        auto request = std::make_shared<OAMutableURLRequest>(
            server.url("/api?method=x"), consumer, token, std::nullopt,
            plaintext ? std::make_shared<OAPlaintextSignatureProvider>() : nullptr);
        OADataFetcher fetcher;
        fetcher.fetchDataWithSynchronousRequest(
            request,
            [&](const OAServiceTicket& t, const std::string&) { said.push_back(t.description()); },
            [&](const OAServiceTicket&, const KError& e) { said.push_back(e.description()); });
        said.push_back(request->description());
        said.push_back(request->allHTTPHeaderFields().description());
        bool done = false;
        OADataFetcher async;
        async.fetchDataWithRequest(
            request, [&](const OAServiceTicket&, const std::string&) { done = true; },
            [&](const OAServiceTicket&, const KError&) { done = true; });
        RunLoop::current().runUntil([&] { return done; }, std::chrono::seconds(10));
    }
    // A refused request and a transport failure.
    auto bad = std::make_shared<OAMutableURLRequest>("http://127.0.0.1:1/", consumer, token);
    bad->setValue("x\r\ny", "X-Bad");
    OADataFetcher fetcher;
    fetcher.fetchDataWithSynchronousRequest(
        bad, [](const OAServiceTicket&, const std::string&) {},
        [&](const OAServiceTicket&, const KError& e) { said.push_back(e.description()); });

    // Storing and loading: keychain (also an unreadable one) and preferences.
    FileKeychain keychain(dir / "credentials");
    ASSERT_EQ(token->storeInKeychain(&keychain, "KestrinForAperture", "joe"), 0);
    ASSERT_TRUE(
        OAToken::initWithKeychainUsingAppName("KestrinForAperture", "joe", "tkey", &keychain));
    PreferenceDomain domain("com.kestrin.LeakTest");
    ASSERT_TRUE(token->storeInUserDefaultsWithServiceProviderName("P", "X", &domain, &keychain));
    ASSERT_TRUE(
        OAToken::initWithUserDefaultsUsingServiceProviderName("P", "X", &domain, &keychain));
    ::chmod((dir / "credentials").c_str(), 0644);
    EXPECT_FALSE(
        OAToken::initWithKeychainUsingAppName("KestrinForAperture", "joe", "tkey", &keychain));

    root->removeAppender(recorder);
    root->setLevel(L4Level::warn());
    SystemLog::setSink(nullptr);
    std::filesystem::remove_all(dir);

    auto records = recorder->records();
    // The capture is real: the fetcher's own line came through.
    bool sawFetcher = false;
    for (const auto& r : records) {
        sawFetcher |= r.message.rfind("Send synchronous request", 0) == 0;
        said.push_back(r.message);
        if (r.exception) said.push_back(*r.exception);
    }
    EXPECT_TRUE(sawFetcher);
    for (const auto& line : said) {
        EXPECT_EQ(line.find(kTokenSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(kConsumerSecret), std::string::npos) << line;
    }
}

}  // namespace
