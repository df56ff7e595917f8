/*
 * Drives the HTTP client against a loopback server whose routes echo, redirect, stall, fail and
 * count uploads. Blocking sends return an HttpResult holding a response and body or a KError;
 * asynchronous connections report to a delegate through the starting thread's run loop, which each
 * test spins until the Recorder sees an outcome. Further tests cover header validation, timeouts
 * and upload deadlines, speed limits, cancellation from another thread, exceptions thrown by a
 * delegate, connection reuse, refused connections, and TLS verification with an extra certificate
 * authority named by KESTRIN_CA_FILE.
 */
#include "platform/CurlMultiSource.h"
#include "platform/RunLoop.h"
#include "platform/URLConnection.h"
#include "platform/URLError.h"
#include "platform/Uuid.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace kestrin;
using namespace std::chrono_literals;
using kestrin::test::LoopbackServer;

namespace {

// Records every event with the thread it arrived on.
struct Recorder : URLConnectionDelegate {
    std::vector<std::string> events;
    std::vector<HttpResponse> responses;
    std::string body;
    std::vector<int64_t> sentTotals;
    int64_t expected = -1;
    std::optional<KError> error;
    bool done = false;
    std::set<std::thread::id> threads;

    void didReceiveResponse(URLConnection&, const HttpResponse& r) override {
        threads.insert(std::this_thread::get_id());
        events.push_back("response");
        responses.push_back(r);
        // A new response clears the body, so only the bytes of the last response remain.
        body.clear();
    }
    void didReceiveData(URLConnection&, std::string_view d) override {
        threads.insert(std::this_thread::get_id());
        // Consecutive data callbacks collapse into one data event, so events records the order of
        // phases rather than the number of chunks.
        if (events.empty() || events.back() != "data") events.push_back("data");
        body.append(d);
    }
    // Keeps every running total so tests can check that they only grow and end at the body size;
    // exp is the expected total the connection reports.
    void didSendBodyData(URLConnection&, int64_t, int64_t total, int64_t exp) override {
        threads.insert(std::this_thread::get_id());
        sentTotals.push_back(total);
        expected = exp;
    }
    void didFailWithError(URLConnection&, const KError& e) override {
        threads.insert(std::this_thread::get_id());
        events.push_back("fail");
        error = e;
        // Both outcomes set done, which runUntilDone polls.
        done = true;
    }
    void connectionDidFinishLoading(URLConnection&) override {
        threads.insert(std::this_thread::get_id());
        events.push_back("finish");
        done = true;
    }
};

void runUntilDone(Recorder& r) {
    // Spins this thread's run loop, where asynchronous callbacks arrive, until an outcome or 20
    // seconds; running out of time fails the test as no outcome.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return r.done; }, 20s)) << "no outcome";
}

std::filesystem::path scratchDirectory() {
    // Falls back to /tmp when TMPDIR is unset; the UUID gives each call its own folder.
    auto dir = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
               ("kestrin-http-" + makeUuidString());
    std::filesystem::create_directories(dir);
    return dir;
}

class URLConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.http().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Echo-Agent", req.get_header_value("User-Agent"));
            // Echoes the client's port, so tests can tell whether two requests shared a
            // connection.
            res.set_header("X-Port", std::to_string(req.remote_port));
            res.set_content("hello world", "text/plain");
        });
        server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // Reports the Content-Length the server actually received.
            res.set_header("X-Length", req.get_header_value("Content-Length"));
            res.set_content(req.body, "application/octet-stream");
        });
        server.http().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/hello");
            res.set_content("this body belongs to the redirect", "text/plain");
        });
        // Counts arrivals, then waits through waitForRelease for up to five seconds before
        // answering.
        server.http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            ++slowRequests;
            server.waitForRelease(5s);
            res.set_content("late", "text/plain");
        });
        server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"stat\":\"fail\"}", "application/json");
        });
        // Reads the body in chunks and answers with its length and byte sum, so the client can
        // check every byte arrived.
        server.http().Put("/upload", [this](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& read) {
            uint64_t received = 0, sum = 0;
            read([&](const char* data, size_t n) {
                received += n;
                for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(data[i]);
                return true;
            });
            uploadHeaders = req.headers;
            res.set_content(std::to_string(received) + " " + std::to_string(sum), "text/plain");
        });
        // Reads the whole body, then waits before answering, so the upload completes but its
        // answer comes late.
        server.http().Put("/swallow", [this](const httplib::Request&, httplib::Response& res,
                                             const httplib::ContentReader& read) {
            read([](const char*, size_t) { return true; });
            server.waitForRelease(10s);
            res.set_content("late", "text/plain");
        });
        // Never reads the body, so a large upload cannot complete.
        server.http().Put("/ignore", [this](const httplib::Request&, httplib::Response& res,
                                            const httplib::ContentReader&) {
            server.waitForRelease(10s);
            res.set_content("never read", "text/plain");
        });
        server.start();
    }

    LoopbackServer server;
    std::atomic<int> slowRequests{0};
    httplib::Headers uploadHeaders;
};

TEST_F(URLConnectionTest, BlockingSendReturnsStatusHeadersAndBody) {
    HttpRequest request(server.url("/hello"));
    // setValue takes the value first and the header name second.
    request.setValue("KestrinPro/1.7", "user-agent");
    HttpResult result = URLConnection::sendSynchronousRequest(request);
    ASSERT_TRUE(result) << result.error->description();
    EXPECT_EQ(result.statusCode(), 200);
    EXPECT_EQ(result.body, "hello world");
    // Header names are matched without regard to case, as the lookups with x-echo-agent and
    // CONTENT-TYPE show.
    EXPECT_EQ(result.response->allHeaderFields().get("x-echo-agent"), "KestrinPro/1.7");
    EXPECT_EQ(result.response->allHeaderFields().get("CONTENT-TYPE"), "text/plain");

    // An HTTP failure status is an answer, not a transport error.
    HttpResult missing = URLConnection::sendSynchronousRequest(HttpRequest(server.url("/missing")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.statusCode(), 404);
    EXPECT_EQ(missing.body, "{\"stat\":\"fail\"}");
}

TEST_F(URLConnectionTest, BodyIsFramedByTheTransportNotByTheCaller) {
    HttpRequest request(server.url("/echo"));
    request.setHTTPMethod("POST");
    request.setHTTPBody(HttpBody::fromBytes("a=1&b=2"));
    request.setValue("999", "Content-Length");  // wrong: must not reach the wire
    HttpResult result = URLConnection::sendSynchronousRequest(request);
    ASSERT_TRUE(result) << result.error->description();
    EXPECT_EQ(result.body, "a=1&b=2");
    // The server received Content-Length 7, the length of a=1&b=2, not 999.
    EXPECT_EQ(result.response->allHeaderFields().get("X-Length"), "7");
}

TEST_F(URLConnectionTest, HeaderValuesWithLineBreaksAreRefusedAndNeverSent) {
    // This route fails the test if any refused request reaches it.
    server.http().Get("/count", [](const httplib::Request&, httplib::Response&) {
        ADD_FAILURE() << "a refused request reached the server";
    });
    // CR, LF or any other control character in a value fails the request with kInvalidRequest, and
    // the error names the header.
    for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb", "a\x01b"}) {
        HttpRequest request(server.url("/count"));
        request.setValue(value, "X-Smug-Caption");
        HttpResult result = URLConnection::sendSynchronousRequest(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error->code, URLError::kInvalidRequest);
        EXPECT_NE(result.error->localizedDescription().find("X-Smug-Caption"), std::string::npos)
            << result.error->localizedDescription();
    }
    // Same refusal for a NUL inside the value (a std::string may hold one).
    HttpRequest withNul(server.url("/count"));
    withNul.setValue(std::string("a\0b", 3), "X-Smug-Title");
    EXPECT_FALSE(URLConnection::sendSynchronousRequest(withNul));

    // The asynchronous path refuses in the same way, reporting through didFailWithError on the run
    // loop.
    HttpRequest request(server.url("/count"));
    request.setValue("ok\r\nX-Injected: 1", "X-Smug-Title");
    Recorder recorder;
    auto connection = URLConnection::start(request, &recorder);
    runUntilDone(recorder);
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->code, URLError::kInvalidRequest);
    EXPECT_NE(recorder.error->localizedDescription().find("line break"), std::string::npos);
}

TEST_F(URLConnectionTest, TimeOutIsHonoured) {
    HttpRequest request(server.url("/slow"));
    // With a one-second timeout against /slow, the failure must arrive between 0.9 and 4 seconds
    // after the start.
    request.setTimeoutInterval(1);
    auto started = std::chrono::steady_clock::now();
    HttpResult result = URLConnection::sendSynchronousRequest(request);
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->code, URLError::kTimedOut) << result.error->description();
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 4s);

    Recorder recorder;
    auto connection = URLConnection::start(request, &recorder);
    runUntilDone(recorder);
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->code, URLError::kTimedOut);
    // The error's userInfo carries the URL that failed.
    EXPECT_EQ(recorder.error->userInfo[URLError::kFailingURLStringKey], server.url("/slow"));
}

// An upload ends when its body crawls or its answer is overdue, and tells how much of the body
// left: whether the server can hold the whole of it depends on that.
TEST_F(URLConnectionTest, AnUploadThatStallsOrGoesUnansweredEnds) {
    struct Case {
        const char* path;
        size_t size;
        bool wholeBodySent;
        const char* why;
    };
    // /swallow reads the 200 KiB body and holds back its answer, so the whole body is sent and the
    // answer deadline ends it; /ignore never reads the 64 MiB body, so sending stalls and the
    // minimum send rate ends it before all of it is sent.
    for (const Case& c : {Case{"/swallow", 200 * 1024, true, "No answer came"},
                          Case{"/ignore", 64u << 20, false, "The upload stalled"}}) {
        SCOPED_TRACE(c.path);
        HttpRequest request(server.url(c.path));
        request.setHTTPMethod("PUT");
        request.setHTTPBody(HttpBody::fromBytes(std::string(c.size, 'x')));
        request.setMinimumSendRate(1 << 20, 1);
        request.setAnswerDeadline(1);
        Recorder recorder;
        auto connection = URLConnection::start(request, &recorder);
        runUntilDone(recorder);
        ASSERT_TRUE(recorder.error);
        EXPECT_EQ(recorder.error->code, URLError::kTimedOut) << recorder.error->description();
        EXPECT_NE(recorder.error->localizedDescription().find(c.why), std::string::npos)
            << recorder.error->localizedDescription();
        // With no progress callback at all the amount sent counts as zero.
        const int64_t sent = recorder.sentTotals.empty() ? 0 : recorder.sentTotals.back();
        EXPECT_EQ(sent == static_cast<int64_t>(c.size), c.wholeBodySent) << sent;
    }
}

TEST_F(URLConnectionTest, AnUploadKeepsToItsSpeedLimit) {
    HttpRequest request(server.url("/upload"));
    request.setHTTPMethod("PUT");
    request.setHTTPBody(HttpBody::fromBytes(std::string(768 * 1024, 'y')));
    request.setMaximumSendSpeed(256 * 1024);
    Recorder recorder;
    const auto started = std::chrono::steady_clock::now();
    auto connection = URLConnection::start(request, &recorder);
    runUntilDone(recorder);
    ASSERT_FALSE(recorder.error) << recorder.error->description();
    // Three seconds' worth at the limit: at least two must pass (curl may start with a burst).
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    // The first word of the reply is the byte count the server read, which must be the whole body.
    EXPECT_EQ(recorder.body.substr(0, recorder.body.find(' ')), std::to_string(768 * 1024));
}

TEST_F(URLConnectionTest, RedirectDeliversOnlyTheFinalHeadAndBody) {
    HttpResult result = URLConnection::sendSynchronousRequest(HttpRequest(server.url("/moved")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result.statusCode(), 200);
    EXPECT_EQ(result.body, "hello world");
    // The response's URL is the redirect target, not the URL that was requested.
    EXPECT_EQ(result.response->url(), server.url("/hello"));

    Recorder recorder;
    auto connection = URLConnection::start(HttpRequest(server.url("/moved")), &recorder);
    runUntilDone(recorder);
    // The 302's own head and body never reach the delegate: one response, one run of data, one
    // finish.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(recorder.body, "hello world");
}

TEST_F(URLConnectionTest, AsyncUploadFromFileReportsProgressOnTheStartingThread) {
    auto dir = scratchDirectory();
    // 8 MiB plus 123 bytes leaves a partial last block, and each byte is its offset times 7, so
    // the server's sum checks every byte's position.
    const uint64_t size = 8 * 1024 * 1024 + 123;
    uint64_t sum = 0;
    {
        std::ofstream out(dir / "movie.bin", std::ios::binary);
        std::string block(64 * 1024, '\0');
        for (uint64_t written = 0; written < size;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
            for (size_t i = 0; i < n; ++i) {
                block[i] = static_cast<char>((written + i) * 7);
                sum += static_cast<unsigned char>(block[i]);
            }
            out.write(block.data(), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    HttpRequest request(server.url("/upload"));
    request.setHTTPMethod("PUT");
    request.setTimeoutInterval(120);
    request.setValue("image/jpeg", "Content-Type");
    request.setHTTPBody(HttpBody::fromFile(dir / "movie.bin"));

    Recorder recorder;
    auto connection = URLConnection::start(request, &recorder);
    runUntilDone(recorder);
    ASSERT_FALSE(recorder.error) << recorder.error->description();
    EXPECT_EQ(recorder.body, std::to_string(size) + " " + std::to_string(sum));
    ASSERT_FALSE(recorder.sentTotals.empty());
    // Progress totals only grow and end at the file size, which is also the expected total.
    EXPECT_TRUE(std::is_sorted(recorder.sentTotals.begin(), recorder.sentTotals.end()));
    EXPECT_EQ(recorder.sentTotals.back(), static_cast<int64_t>(size));
    EXPECT_EQ(recorder.expected, static_cast<int64_t>(size));
    // Every delegate call, upload progress included, arrived on this thread, the one that started
    // the connection.
    EXPECT_EQ(recorder.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(recorder.events.back(), "finish");
    std::filesystem::remove_all(dir);
}

TEST_F(URLConnectionTest, MissingBodyFileFailsTheConnection) {
    HttpRequest request(server.url("/upload"));
    request.setHTTPMethod("PUT");
    request.setHTTPBody(HttpBody::fromFile("/nonexistent/kestrin/movie.mov"));
    Recorder recorder;
    auto connection = URLConnection::start(request, &recorder);
    runUntilDone(recorder);
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->code, URLError::kCannotOpenFile);
}

TEST_F(URLConnectionTest, CancelFromAnotherThreadEndsTheTransferAtOnce) {
    Recorder recorder;
    auto connection = URLConnection::start(HttpRequest(server.url("/slow")), &recorder);
    // Waits until the request has reached the server, so the cancel hits a transfer in flight.
    RunLoop::current().runUntil([&] { return slowRequests > 0; }, 5s);
    ASSERT_EQ(slowRequests, 1);

    std::chrono::steady_clock::time_point cancelledAt;
    // The cancel comes from another thread 50 ms later while this thread sleeps in the run loop;
    // the loop must wake within 100 ms with no transfers left.
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancelledAt = std::chrono::steady_clock::now();
        connection->cancel();
    });
    // The loop sleeps in poll until the cancel wakes it.
    RunLoop::current().runUntil(
        [&] { return CurlMultiSource::forCurrentThread().transferCount() == 0; }, 5s);
    auto woke = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_EQ(CurlMultiSource::forCurrentThread().transferCount(), 0u);
    EXPECT_LT(woke - cancelledAt, 100ms);
    // Nothing more reaches the delegate.
    RunLoop::current().runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(connection->isCancelled());
}

TEST_F(URLConnectionTest, AnExceptionInTheDelegateStopsAtTheConnection) {
    struct Throwing : Recorder {
        // Throws after recording the response; the connection must contain the exception and still
        // deliver the data and the finish.
        void didReceiveResponse(URLConnection& c, const HttpResponse& r) override {
            Recorder::didReceiveResponse(c, r);
            throw std::runtime_error("handler failed");
        }
    } recorder;
    auto connection = URLConnection::start(HttpRequest(server.url("/hello")), &recorder);
    runUntilDone(recorder);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"response", "data", "finish"}));
}

TEST_F(URLConnectionTest, ConnectionsAreReused) {
    // Requests sent over a reused connection come from the same client port.
    auto port = [](const HttpResult& r) { return r.response->allHeaderFields().get("X-Port"); };
    HttpResult a = URLConnection::sendSynchronousRequest(HttpRequest(server.url("/hello")));
    HttpResult b = URLConnection::sendSynchronousRequest(HttpRequest(server.url("/hello")));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(port(a), port(b));

    // The same must hold for asynchronous connections started one after another on this thread.
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        Recorder recorder;
        auto connection = URLConnection::start(HttpRequest(server.url("/hello")), &recorder);
        runUntilDone(recorder);
        ASSERT_EQ(recorder.responses.size(), 1u);
        ports.push_back(recorder.responses[0].allHeaderFields().get("X-Port").value_or("?"));
    }
    EXPECT_EQ(ports[0], ports[1]);
}

TEST_F(URLConnectionTest, RefusedConnectionFails) {
    // A port that was just free: nothing listens there.
    int freePort;
    {
        // Binding to port 0 lets the system pick a free port, which getsockname then reads back.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        freePort = ntohs(address.sin_port);
        ::close(fd);
    }
    HttpRequest request("http://127.0.0.1:" + std::to_string(freePort) + "/");
    Recorder recorder;
    auto connection = URLConnection::start(request, &recorder);
    runUntilDone(recorder);
    ASSERT_TRUE(recorder.error);
    EXPECT_EQ(recorder.error->code, URLError::kCannotConnectToHost);
    // A refused connect yields only the fail event, with no response before it.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"fail"});
}

// Servers whose certificates come from a trusted authority (good), a stranger (foreign), or the
// trusted authority for another name (misnamed).
class TlsServers {
  public:
    // The certificates are written under a fresh scratch folder that the destructor removes.
    TlsServers() : dir_(scratchDirectory()), certs_(dir_) {
        certs_.makeAuthority("trusted-ca");
        certs_.makeAuthority("stranger-ca");
        certs_.makeServer("good", "trusted-ca", "DNS:localhost,IP:127.0.0.1");
        certs_.makeServer("foreign", "stranger-ca", "DNS:localhost,IP:127.0.0.1");
        certs_.makeServer("misnamed", "trusted-ca", "DNS:elsewhere.example");
    }
    ~TlsServers() { std::filesystem::remove_all(dir_); }

    std::string trustedAuthority() const { return certs_.path("trusted-ca.pem"); }

    // Starts a TLS server with the named certificate for this one request and reaches it by the
    // name localhost, so the certificate's names are checked; the server lives only for this call.
    HttpResult fetch(const std::string& name) {
        LoopbackServer server(certs_.path(name + ".pem"), certs_.path(name + ".key"));
        server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        server.start();
        HttpRequest request(server.url("/", "localhost"));
        request.setTimeoutInterval(10);
        return URLConnection::sendSynchronousRequest(request);
    }

  private:
    std::filesystem::path dir_;
    kestrin::test::TestCertificates certs_;
};

TEST(URLConnectionTls, TrustsTheExtraAuthorityAndRefusesBadCertificates) {
    TlsServers servers;
    auto fetch = [&](const std::string& name) { return servers.fetch(name); };

    // Without the extra authority even the good certificate is unknown.
    unsetenv("KESTRIN_CA_FILE");
    HttpResult unknown = fetch("good");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error->code, URLError::kServerCertificateUntrusted)
        << unknown.error->description();

    // Naming the trusted authority's file lets good through, while foreign still fails by its
    // signer and misnamed by its name.
    setenv("KESTRIN_CA_FILE", servers.trustedAuthority().c_str(), 1);
    HttpResult good = fetch("good");
    ASSERT_TRUE(good) << good.error->description();
    EXPECT_EQ(good.body, "secure");

    for (const char* bad : {"foreign", "misnamed"}) {
        HttpResult refused = fetch(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error->code, URLError::kServerCertificateUntrusted)
            << bad << ": " << refused.error->description();
    }
    // Unsetting the variable restores the environment for later tests.
    unsetenv("KESTRIN_CA_FILE");
}

// Run by the test platform_http_without_system_bundle, which hides the system's bundle: the extra
// authority then verifies alone, and no less strictly.
TEST(URLConnectionTls, ExtraAuthorityStandsAloneWithoutTheSystemBundle) {
    // Asks curl for its default CA bundle path; if that file can be read, the system bundle is not
    // hidden and the test is skipped.
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    char* bundle = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &bundle);
    const bool bundleReadable = bundle && ::access(bundle, R_OK) == 0;
    curl_easy_cleanup(easy);
    if (bundleReadable) GTEST_SKIP() << "the system's bundle is readable here";

    TlsServers servers;
    unsetenv("KESTRIN_CA_FILE");
    HttpResult untrusted = servers.fetch("good");
    ASSERT_FALSE(untrusted);
    // With no readable bundle at all, the failure is a secure-connection error rather than an
    // untrusted certificate.
    EXPECT_EQ(untrusted.error->code, URLError::kSecureConnectionFailed)
        << untrusted.error->description();

    setenv("KESTRIN_CA_FILE", servers.trustedAuthority().c_str(), 1);
    HttpResult good = servers.fetch("good");
    ASSERT_TRUE(good) << good.error->description();
    EXPECT_EQ(good.body, "secure");
    for (const char* bad : {"foreign", "misnamed"}) {
        HttpResult refused = servers.fetch(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error->code, URLError::kServerCertificateUntrusted)
            << bad << ": " << refused.error->description();
    }
    unsetenv("KESTRIN_CA_FILE");
}

}  // namespace
