/*
 * Tests for the OAuth data fetcher and for OACall against a local HTTP server. The fixture
 * registers four routes before starting the server: a request-token route that records the
 * Authorization header, an access-token route that answers 401 with an OAuth problem, a form route
 * that records the body, and a route that answers 500. Each fetch reports into an Outcome through
 * the finish and fail handlers. Asynchronous fetches are driven by running the current run loop
 * until done is set or ten seconds pass. The tests show that an HTTP failure status still reaches
 * finish, and only transport errors reach fail.
 */
#include "oauth/OACall.h"
#include "oauth/OADataFetcher.h"
#include "platform/RunLoop.h"
#include "platform/SystemLog.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

// Filled by whichever handler runs; done tells the run-loop wait when to stop.
struct Outcome {
    std::optional<OAServiceTicket> ticket;
    std::optional<std::string> data;
    std::optional<KError> error;
    bool done = false;
};

class OADataFetcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.http().Post("/services/oauth/getRequestToken.mg", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
            // Handlers run on the server's threads, so the recorded header and body are written
            // and read under the fixture mutex.
            std::lock_guard lock(mutex);
            authorization = req.get_header_value("Authorization");
            res.set_content("oauth_token=abc&oauth_token_secret=def", "text/plain");
        });
        server.http().Post("/services/oauth/getAccessToken.mg",
                           [](const httplib::Request&, httplib::Response& res) {
                               res.status = 401;
                               res.set_content("oauth_problem=token_rejected", "text/plain");
                           });
        server.http().Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            formBody = req.body;
            res.set_content("created", "text/plain");
        });
        server.http().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("internal error", "text/plain");
        });
        // Routes are added before start, so no request can arrive at a path that has no handler
        // yet.
        server.start();
    }

    // Every request is a POST signed with the fixture consumer, plus the token when one is given.
    std::shared_ptr<OAMutableURLRequest> request(const std::string& path,
                                                 std::shared_ptr<OAToken> token = nullptr) {
        auto r = std::make_shared<OAMutableURLRequest>(server.url(path), consumer, token);
        r->setHTTPMethod("POST");
        return r;
    }

    // The handlers keep a reference to the Outcome, so it must outlive the fetch.
    OADataFetcher::FinishHandler finish(Outcome& o) {
        return [&o](const OAServiceTicket& t, const std::string& d) {
            o.ticket = t;
            o.data = d;
            o.done = true;
        };
    }
    OADataFetcher::FailHandler fail(Outcome& o) {
        return [&o](const OAServiceTicket& t, const KError& e) {
            o.ticket = t;
            o.error = e;
            o.done = true;
        };
    }

    test::LoopbackServer server;
    std::shared_ptr<OAConsumer> consumer = std::make_shared<OAConsumer>("ckey", "csecret");
    std::mutex mutex;
    std::string authorization, formBody;
};

TEST_F(OADataFetcherTest, SynchronousFetchSignsAndReportsTheAnswer) {
    OADataFetcher fetcher;
    Outcome o;
    fetcher.fetchDataWithSynchronousRequest(request("/services/oauth/getRequestToken.mg"),
                                            finish(o), fail(o));
    // The synchronous call has already run a handler by the time it returns.
    ASSERT_TRUE(o.done);
    ASSERT_FALSE(o.error);
    EXPECT_TRUE(o.ticket->didSucceed());
    EXPECT_EQ(o.data, "oauth_token=abc&oauth_token_secret=def");
    EXPECT_EQ(o.ticket->body(), o.data);
    EXPECT_EQ(o.ticket->response()->statusCode(), 200);
    std::lock_guard lock(mutex);
    // rfind from position 0 matches only at the start, so this checks that the header begins with
    // the realm and the consumer key.
    EXPECT_EQ(authorization.rfind("OAuth realm=\"\", oauth_consumer_key=\"ckey\", ", 0), 0u);
    // (The test server percent-decodes header values, so compare the unencoded parts.)
    EXPECT_NE(authorization.find("oauth_nonce=\"" + fetcher.request()->nonce() + "\""),
              std::string::npos);
}

TEST_F(OADataFetcherTest, FailureStatusReachesFinishNotFail) {
    // Both modes run with the same expectations; async is streamed into the message so a failure
    // shows which mode it came from.
    for (bool async : {false, true}) {
        OADataFetcher fetcher;
        Outcome o;
        auto r =
            request("/services/oauth/getAccessToken.mg", std::make_shared<OAToken>("abc", "def"));
        if (async) {
            fetcher.fetchDataWithRequest(r, finish(o), fail(o));
            ASSERT_TRUE(RunLoop::current().runUntil([&] { return o.done; }, 10s));
        } else {
            fetcher.fetchDataWithSynchronousRequest(r, finish(o), fail(o));
        }
        ASSERT_TRUE(o.done);
        EXPECT_FALSE(o.error) << async;
        // A 401 is a completed exchange: finish gets the body and status, while didSucceed reports
        // false.
        EXPECT_FALSE(o.ticket->didSucceed());
        EXPECT_EQ(o.ticket->response()->statusCode(), 401);
        EXPECT_EQ(o.data, "oauth_problem=token_rejected");
    }
}

TEST_F(OADataFetcherTest, TransportFailureReachesFail) {
    // The test expects nothing to answer on port 1, so the fetch fails before any HTTP status
    // arrives.
    auto unreachable = std::make_shared<OAMutableURLRequest>("http://127.0.0.1:1/", consumer);
    for (bool async : {false, true}) {
        OADataFetcher fetcher;
        Outcome o;
        if (async) {
            fetcher.fetchDataWithRequest(unreachable, finish(o), fail(o));
            ASSERT_TRUE(RunLoop::current().runUntil([&] { return o.done; }, 10s));
        } else {
            fetcher.fetchDataWithSynchronousRequest(unreachable, finish(o), fail(o));
        }
        ASSERT_TRUE(o.error) << async;
        EXPECT_FALSE(o.ticket->didSucceed());
        // With no response received, the ticket carries none.
        EXPECT_FALSE(o.ticket->response());
    }
}

TEST_F(OADataFetcherTest, ASecondResponseHeadDiscardsTheEarlierBody) {
    OADataFetcher fetcher;
    Outcome o;
    fetcher.fetchDataWithRequest(request("/services/oauth/getRequestToken.mg"), finish(o), fail(o));
    // Drive the fetcher through the events of a connection that answered twice.
    auto keep = fetcher.connection();
    // keep holds a shared reference, so the connection object stays alive while its events are fed
    // in by hand.
    URLConnection& connection = *keep;
    // Cancelling stops the real connection from delivering its own events, so only the calls below
    // reach the fetcher.
    connection.cancel();
    fetcher.didReceiveResponse(connection, HttpResponse("http://x/", 401, {}));
    fetcher.didReceiveData(connection, "first answer");
    // The second response head drops the bytes received after the first one, so only the data that
    // follows it is reported, and its 200 status decides didSucceed.
    fetcher.didReceiveResponse(connection, HttpResponse("http://x/", 200, {}));
    fetcher.didReceiveData(connection, "second ");
    fetcher.didReceiveData(connection, "answer");
    fetcher.connectionDidFinishLoading(connection);
    ASSERT_TRUE(o.done);
    EXPECT_EQ(o.data, "second answer");
    EXPECT_TRUE(o.ticket->didSucceed());
    // The predicate never holds, so this just runs the loop for 50 ms.
    RunLoop::current().runUntil([] { return false; }, 50ms);  // lets the cancel complete
}

// Records which failure callback OACall chose; done marks that one of them has run.
struct CallDelegate : OACall::Delegate {
    std::optional<KError> error;
    std::optional<OAProblem> problem;
    bool done = false;
    void callFailedWithError(OACall&, const KError& e) override {
        error = e;
        done = true;
    }
    void callFailedWithProblem(OACall&, const OAProblem& p) override {
        problem = p;
        done = true;
    }
};

TEST_F(OADataFetcherTest, CallReportsBodyProblemOrError) {
    std::vector<std::string> systemLog;
    // Collects system log lines; the sink is removed before the vector is compared.
    SystemLog::setSink([&](const std::string& line) { systemLog.push_back(line); });

    CallDelegate delegate;
    std::optional<std::string> body;
    // Passing parameters makes the call a POST, and the recorded body shows that a space is
    // encoded as %20 rather than "+".
    OACall post(server.url("/form"), std::vector<OARequestParameter>{{"a", "1 2"}}, {});
    EXPECT_EQ(post.method(), "POST");
    post.perform(consumer, nullptr, std::nullopt, &delegate,
                 [&](OACall&, const std::string& b) { body = b; });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return body.has_value(); }, 10s));
    EXPECT_EQ(body, "created");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(formBody, "a=1%202");
    }

    // The 401 with an oauth_problem body reaches the problem callback rather than the error
    // callback.
    OACall rejected(server.url("/services/oauth/getAccessToken.mg"), "POST");
    rejected.perform(consumer, std::make_shared<OAToken>("k", "s"), std::nullopt, &delegate,
                     [&](OACall&, const std::string&) { ADD_FAILURE(); });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return delegate.done; }, 10s));
    ASSERT_TRUE(delegate.problem);
    EXPECT_TRUE(delegate.problem->isEqualToProblem(OAProblem::TokenRejected()));

    // Reset so that done and the earlier problem do not carry over into the next call.
    delegate = CallDelegate();
    OACall broken(server.url("/broken"));
    broken.perform(consumer, nullptr, std::nullopt, &delegate,
                   [&](OACall&, const std::string&) { ADD_FAILURE(); });
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return delegate.done; }, 10s));
    ASSERT_TRUE(delegate.error);
    // A 500 with no OAuth problem in its body becomes an error whose code is the status.
    EXPECT_EQ(delegate.error->code, 500);
    EXPECT_FALSE(broken.ticket()->didSucceed());
    SystemLog::setSink(nullptr);
    // Each failing call logs its response body, in call order; the successful POST logs nothing.
    EXPECT_EQ(systemLog, (std::vector<std::string>{"error body: oauth_problem=token_rejected",
                                                   "error body: internal error"}));
}

}  // namespace
