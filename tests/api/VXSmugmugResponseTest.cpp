/*
 * Checks that a response body is parsed into a stat, an error code, a method, a message and
 * payload objects, and checks the error text for each code. fromText does not throw on bad input:
 * non-JSON, a non-object or empty text gives stat 0 and code 0.
 */
#include "api/VXSmugmugResponse.h"

#include <gtest/gtest.h>

using kestrin::Value;
using kestrin::VXSmugmugResponse;

TEST(VXSmugmugResponse, ClassifiesTheEnvelope) {
    // Stat is 1 only for lower-case "ok" and 2 for "fail"; "OK", a missing stat or unparsable text
    // gives 0. errorCode prefers "errorCode" over "code", accepts a numeric string, and is 0 when
    // neither is present.
    struct Case {
        const char* text;
        int32_t stat;
        int32_t code;
    } cases[] = {
        {R"({"stat":"ok","method":"smugmug.albums.get","Albums":[]})", 1, 0},
        {R"({"stat":"OK"})", 0, 0},
        {R"({"stat":"fail","code":35,"errorCode":36,"message":"m"})", 2, 36},
        {R"({"stat":"fail","code":"18"})", 2, 18},
        {R"({"stat":"fail"})", 2, 0},
        {R"({"method":"x"})", 0, 0},
        {"<html>not json</html>", 0, 0},
        {"[1,2]", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        auto r = VXSmugmugResponse::fromText(c.text);
        EXPECT_EQ(r.stat(), c.stat) << c.text;
        EXPECT_EQ(r.errorCode(), c.code) << c.text;
        EXPECT_EQ(r.isOk(), c.stat == 1) << c.text;
    }
    auto ok = VXSmugmugResponse::fromText(R"({"stat":"ok","method":"m","Album":{"id":3}})");
    EXPECT_EQ(ok.method(), "m");
    EXPECT_EQ(ok.objectForKey("Album")["id"], 3);
    EXPECT_TRUE(ok.objectForKey("missing").is_null());
    EXPECT_EQ(ok.message(), std::nullopt);
}

TEST(VXSmugmugResponse, ErrorTexts) {
    // Code 36 appends the server message in parentheses, 98 and 99 have fixed texts, and unlisted
    // codes fall back to a generic text.
    auto withMessage = VXSmugmugResponse::fromText(R"({"stat":"fail","code":36,"message":"gone"})");
    EXPECT_EQ(withMessage.errorMessageForCode(36),
              "The access token in invalid (revoked?) (gone).");
    EXPECT_EQ(withMessage.errorMessageForCode(98), "SmugMug is currently unavailable.");
    EXPECT_EQ(withMessage.errorMessageForCode(99),
              "SmugMug is currently read-only, please try later.");
    for (int code : {2, 17, 97, 100})
        EXPECT_EQ(withMessage.errorMessageForCode(code), "Unexpected error returned by SmugMug.");
    // Garbage text gives code 0, which maps to the generic text; code 35 without a message ends
    // with the code in parentheses.
    auto bare = VXSmugmugResponse::fromText("garbage");
    EXPECT_EQ(bare.errorMessageForCode(bare.errorCode()), "Unexpected error returned by SmugMug.");
    auto noMessage = VXSmugmugResponse::fromText(R"({"stat":"fail","code":35})");
    EXPECT_EQ(noMessage.errorMessageForCode(35), "The signature is invalid (code 35).");
}
