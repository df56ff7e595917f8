// The API client against a server that answers like an attacker on the path: answers nested
// without end, answers without end, answers that break off, answers that trickle, and answers
// that name identifiers the reading must not bend.
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/URLError.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace kestrin;
using namespace std::chrono_literals;
using kestrin::test::LoopbackServer;

namespace {

// nested(3) is "[[[]]]": depth levels of arrays in 2 × depth bytes.
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Serves every API call with whatever the current test sets.
class HostileAnswers : public ::testing::Test {
  protected:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // A single catch-all GET route copies the current handler under the mutex and calls it after
    // the lock is released. A test can therefore swap answers while the server thread serves.
    void SetUp() override {
        server_.http().Get(".*", [this](const httplib::Request& request, httplib::Response& r) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            if (handler) handler(request, r);
        });
        // The server is started before its port is read into the host variable that points the
        // client at it.
        server_.start();
        ::setenv("KESTRIN_API_HOST", ("127.0.0.1:" + std::to_string(server_.port())).c_str(), 1);
    }
    void TearDown() override {
        // The server is stopped before the host variable is removed.
        server_.stop();
        ::unsetenv("KESTRIN_API_HOST");
    }

    void answer(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    // The status defaults to 200, so a failure body can still come with a success status.
    void answerJson(std::string body, int status = 200) {
        answer([body = std::move(body), status](const httplib::Request&, httplib::Response& r) {
            r.status = status;
            r.set_content(body, "application/json");
        });
    }

    std::shared_ptr<VXSmugmugSession> session_ = std::make_shared<VXSmugmugSession>("Ann", "k", 1);
    LoopbackServer server_;
    std::mutex mutex_;
    Handler handler_;
};

}  // namespace

// The nesting is 200000 levels, 400000 bytes. Both an ok answer and a fail answer must end in
// KestrinErrorAlbums rather than being read.
TEST_F(HostileAnswers, DeeplyNestedAnswersAreRefusedNotFollowed) {
    // Copying or writing such a value recursed once per level until the stack ran out.
    const std::string deep = nested(200000);
    for (const std::string& body : {
             R"({"stat":"ok","method":"smugmug.albums.get","Albums":)" + deep + "}",
             R"({"stat":"fail","code":5,"message":"System error","extra":)" + deep + "}",
         }) {
        answerJson(body);
        std::optional<KError> error;
        auto albums = VXSmugMugAlbum::albumsForSession(session_, &error);
        EXPECT_FALSE(albums);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, KestrinErrorAlbums);
    }
    // The parse itself stops at the limit; what lies within it still reads.
    EXPECT_FALSE(
        VXSmugmugResponse::fromText(R"({"stat":"ok","a":)" + nested(kMaxValueDepth) + "}").isOk());
    EXPECT_TRUE(
        VXSmugmugResponse::fromText(R"({"stat":"ok","a":)" + nested(kMaxValueDepth - 1) + "}")
            .isOk());
    // Brackets within text, after escaped quotes too, are no nesting.
    EXPECT_TRUE(
        VXSmugmugResponse::fromText(R"({"stat":"ok","a":"\\\"[)" + std::string(200, '{') + R"("})")
            .isOk());
}

TEST_F(HostileAnswers, AnswersLargerThanTheCapAreTransportFailures) {
    // Sent in pieces without a length, so that only counting what arrives can stop it.
    answer([](const httplib::Request&, httplib::Response& r) {
        // The head is written once, then each call adds a 33000-byte block: 1000 copies of a
        // 33-byte record. The client must stop at its own cap.
        r.set_chunked_content_provider(
            "application/json", [](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string head = R"({"stat":"ok","Albums":[)";
                    sink.write(head.data(), head.size());
                }
                // 64u << 20 is 67108864 bytes, 64 MiB, where the answer ends if the client never
                // stops reading.
                if (offset > 64u << 20) {
                    sink.done();
                    return true;
                }
                std::string block;
                for (int i = 0; i < 1000; ++i) block += R"({"id":1,"Title":"filler filler"},)";
                // write fails once the client hangs up, which ends the provider.
                return sink.write(block.data(), block.size());
            });
    });
    std::optional<KError> error;
    auto albums = VXSmugMugAlbum::albumsForSession(session_, &error);
    EXPECT_FALSE(albums);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, URLError::kDomain);
    EXPECT_EQ(error->code, URLError::kDataLengthExceedsMaximum) << error->description();

    // A declared length above the cap is refused before its body is read.
    answerJson(R"({"stat":"ok","Albums":[)" + std::string(5u << 20, ' ') + "]}");
    // Reset so that the check sees only the second call's error.
    error.reset();
    EXPECT_FALSE(VXSmugMugAlbum::albumsForSession(session_, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLError::kDataLengthExceedsMaximum) << error->description();
}

TEST_F(HostileAnswers, ABodyCutShortIsATransportFailureNotAnAnswer) {
    answer([](const httplib::Request&, httplib::Response& r) {
        const std::string part = R"({"stat":"ok","method":"smugmug.albums.get","Albums":[{"id":1)";
        // The body declares 4096 bytes, but only the fragment is written before the provider gives
        // up, so the body ends early. The call must fail in the URL error domain rather than parse
        // a partial record.
        r.set_content_provider(4096, "application/json",
                               [part](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write(part.data(), part.size());
                                   return false;  // the connection ends here
                               });
    });
    VXSmugMugRequestMethodHelper request(session_);
    std::optional<KError> error;
    auto response = request.makeSynchronousRequest("smugmug.albums.get", std::nullopt, &error);
    EXPECT_FALSE(response);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, URLError::kDomain);
}

TEST_F(HostileAnswers, ATricklingAnswerEndsAtTheCallsDeadline) {
    // A new helper starts with kCallDeadline as its deadline.
    EXPECT_EQ(VXSmugMugRequestMethodHelper(session_).callDeadline(),
              VXSmugMugRequestMethodHelper::kCallDeadline);
    // A byte every tenth of a second is never idle long enough for the idle time-out.
    answer([this](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
            // Each call waits 100 ms, then sends one space, which the JSON allows, so the answer
            // never completes. It ends once waitForRelease reports a release.
            if (server_.waitForRelease(100ms)) return false;
            return sink.write(" ", 1);
        });
    });
    VXSmugMugRequestMethodHelper request(session_);
    // A short deadline makes the time-out come from the deadline, not from reading stalling.
    request.setCallDeadline(2);
    std::optional<KError> error;
    const auto start = std::chrono::steady_clock::now();
    auto response = request.makeSynchronousRequest("smugmug.albums.get", std::nullopt, &error);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(response);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLError::kTimedOut) << error->description();
    // Far below the idle time-out's reach (never), generous for a loaded machine.
    EXPECT_LT(took, 30s);
}

TEST_F(HostileAnswers, ErrorRecordsAndLogLinesHoldAnExcerptOnly) {
    // The 502 page is 200013 bytes.
    const std::string page = "<html>" + std::string(200000, 'x') + "</html>";
    answer([page](const httplib::Request&, httplib::Response& r) {
        r.status = 502;
        r.set_content(page, "text/html");
    });
    VXSmugMugRequestMethodHelper request(session_);
    std::optional<KError> error;
    auto response = request.makeSynchronousRequest("smugmug.albums.get", std::nullopt, &error);
    // An HTTP failure still yields a response, along with an error carrying
    // kSynchronousHttpFailureCode.
    ASSERT_TRUE(response);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, VXSmugMugRequestMethodHelper::kSynchronousHttpFailureCode);
    const std::string message = error->userInfo[KestrinSmugMugErrorMessage].get<std::string>();
    // The stored message is cut to at most kExcerptBytes plus 3 bytes, and it keeps the start of
    // the page.
    EXPECT_LE(message.size(), kExcerptBytes + 3);
    EXPECT_EQ(message.substr(0, 7), "<html>x");

    std::string list;
    // 50000 copies of "12345," make 300000 bytes. The description is cut the same way, and the
    // error code 5 is still read.
    for (int i = 0; i < 50000; ++i) list += "12345,";
    auto big = VXSmugmugResponse::fromText(R"({"stat":"fail","code":5,"list":[)" + list + "0]}");
    EXPECT_LE(big.description().size(), kExcerptBytes + 3);
    EXPECT_EQ(big.errorCode(), 5);
}

TEST_F(HostileAnswers, CreateAnswersWithoutTheirRecordAreFailures) {
    struct Case {
        const char* body;
        std::function<bool(std::optional<KError>*)> create;
        int code;
    };
    auto album = [this](std::optional<KError>* e) {
        return VXSmugMugAlbum::createAlbumForSession(session_, "Trip", std::nullopt, e) != nullptr;
    };
    auto category = [this](std::optional<KError>* e) {
        return VXSmugMugCategory::createCategoryForSession(session_, "Travel", std::nullopt, e) !=
               nullptr;
    };
    auto sub = [this](std::optional<KError>* e) {
        return VXSmugMugSubCategory::createSubcategoryForSession(session_, "Alps", 12, std::nullopt,
                                                                 e) != nullptr;
    };
    auto group = [this](std::optional<KError>* e) {
        return VXSmugMugShareGroup::createSharegroupForSession(session_, "Friends", std::nullopt,
                                                               e) != nullptr;
    };
    // Each answer reports ok but lacks a usable record. The record is missing, lacks its id, or
    // has an id that is negative, fractional, or 2^64 (one above the uint64 maximum) given as a
    // string. The record may also not be an object at all. Each must fail with that kind's create
    // error and carry a message.
    const Case cases[] = {
        {R"({"stat":"ok"})", album, KestrinErrorCreateAlbum},
        {R"({"stat":"ok","Album":{"Key":"k"}})", album, KestrinErrorCreateAlbum},
        {R"({"stat":"ok","Album":{"id":-3,"Key":"k"}})", album, KestrinErrorCreateAlbum},
        {R"({"stat":"ok","Album":"5"})", album, KestrinErrorCreateAlbum},
        {R"({"stat":"ok"})", category, KestrinErrorCreateCategory},
        {R"({"stat":"ok","Category":{"id":1.5}})", category, KestrinErrorCreateCategory},
        {R"({"stat":"ok"})", sub, KestrinErrorCreateSubCategory},
        {R"({"stat":"ok"})", group, KestrinErrorCreateShareGroup},
        {R"({"stat":"ok","ShareGroup":{"id":"18446744073709551616"}})", group,
         KestrinErrorCreateShareGroup},
    };
    for (const Case& c : cases) {
        answerJson(c.body);
        std::optional<KError> error;
        EXPECT_FALSE(c.create(&error)) << c.body;
        ASSERT_TRUE(error) << c.body;
        EXPECT_EQ(error->domain, KestrinErrorDomain) << c.body;
        EXPECT_EQ(error->code, c.code) << c.body;
        EXPECT_TRUE(error->userInfo.contains(KestrinSmugMugErrorMessage)) << c.body;
    }
    // A whole identifier above 32 bits is the creation's result.
    answerJson(R"({"stat":"ok","Album":{"id":3000000001,"Key":"k"}})");
    std::optional<KError> error;
    auto created = VXSmugMugAlbum::createAlbumForSession(session_, "Trip", std::nullopt, &error);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->albumId(), 3000000001u);
}
