/*
 * Unit tests for OAToken's parsing and serialisation and for OAProblem lookup. For tokens they
 * cover reading a form-encoded service answer and duration strings with unit letters. They also
 * cover attribute strings of the form "name:value;...", which fields are sent as signing
 * parameters, equality that includes creation time, and descriptions that leave secrets out. For
 * problems they check a fixed table of known names with codes, found by name or from a response
 * body.
 */
#include "oauth/OAConsumer.h"
#include "oauth/OAProblem.h"
#include "oauth/OAToken.h"

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

TEST(OAToken, ParsesTheServiceAnswer) {
    auto token = OAToken::initWithHTTPResponseBody("oauth_token=abc&oauth_token_secret=def");
    EXPECT_EQ(token->key(), "abc");
    EXPECT_EQ(token->secret(), "def");
    EXPECT_FALSE(token->session());
    EXPECT_FALSE(token->duration());
    EXPECT_FALSE(token->created());
    EXPECT_FALSE(token->isRenewable());
    EXPECT_TRUE(token->isValid());
    // A plain answer yields only oauth_token among the signing parameters.
    EXPECT_EQ(token->parameters(), (std::map<std::string, std::string>{{"oauth_token", "abc"}}));

    // Values are taken as they stand, except the attributes; junk pieces are skipped; a value
    // keeps the "=" it holds.
    auto full = OAToken::initWithHTTPResponseBody(
        "junk&oauth_token=a%20b&oauth_token_secret=s==&oauth_session_handle=h&"
        "oauth_token_duration=2H&oauth_token_attributes=x%3A1%3By%3Ahttp%3A%2F%2Fz&other=1&=&"
        "oauth_token_renewable=TRUE");
    EXPECT_EQ(full->key(), "a%20b");
    EXPECT_EQ(full->secret(), "s==");
    EXPECT_EQ(full->session(), "h");
    EXPECT_EQ(full->duration(), 7200);
    EXPECT_TRUE(full->created());
    EXPECT_EQ(full->attributes(), (OAToken::Attributes{{"x", "1"}, {"y", "http://z"}}));
    EXPECT_TRUE(full->isRenewable());

    // Missing secret: not valid. Empty duration: skipped.
    auto partial = OAToken::initWithHTTPResponseBody("oauth_token=abc&oauth_token_duration=");
    EXPECT_FALSE(partial->isValid());
    EXPECT_FALSE(partial->duration());
    // An empty duration is skipped, so created, which comes with a duration, stays unset too.
    EXPECT_FALSE(partial->created());
    EXPECT_FALSE(OAToken().isValid());
    // An empty key counts as invalid even when a secret is present.
    EXPECT_FALSE(OAToken("", "s").isValid());
}

TEST(OAToken, RenewableFlag) {
    // These spellings of true are accepted; "yes" and "1" below are not.
    for (const char* yes : {"T", "t", "TRUE", "true", "True"})
        EXPECT_TRUE(OAToken::initWithHTTPResponseBody(std::string("oauth_token_renewable=") + yes)
                        ->isRenewable())
            << yes;
    for (const char* no : {"yes", "1", "false", ""})
        EXPECT_FALSE(OAToken::initWithHTTPResponseBody(std::string("oauth_token_renewable=") + no)
                         ->isRenewable())
            << no;
    // Never set back to false.
    EXPECT_TRUE(OAToken::initWithHTTPResponseBody("oauth_token_renewable=t&oauth_token_renewable=f")
                    ->isRenewable());
}

TEST(OAToken, Durations) {
    // The unit letters multiply as follows: H by 3600, d by 86400, w by 604800 (3w = 1814400), M
    // by 30 days (2592000) and Y by 365 days (31536000). An unknown letter leaves the number as
    // is, so 5X = 5. A leading space and a minus sign are accepted, non-numbers give 0, and
    // overflow clamps to INT64_MAX.
    const std::pair<const char*, int64_t> cases[] = {{"3600", 3600},
                                                     {"2H", 7200},
                                                     {"1d", 86400},
                                                     {"1Y", 31536000},
                                                     {"5X", 5},
                                                     {"3w", 1814400},
                                                     {"1M", 2592000},
                                                     {" 12", 12},
                                                     {"-2", -2},
                                                     {"x", 0},
                                                     {"9999999999999999999", INT64_MAX}};
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(OAToken::durationWithString(text), seconds) << text;
    EXPECT_FALSE(OAToken::durationWithString(""));
    OAToken token;
    token.setDurationWithString("1H");
    // An empty string yields no duration, so the earlier 3600 is kept.
    token.setDurationWithString("");
    EXPECT_EQ(token.duration(), 3600);
}

TEST(OAToken, Attributes) {
    // Pieces without ":" and empty pieces are skipped, each piece splits at its first ":" so
    // "b:2:3" gives "2:3", and an empty value is kept.
    EXPECT_EQ(OAToken::attributesWithString("a:1;junk;b:2:3;;c:"),
              (OAToken::Attributes{{"a", "1"}, {"b", "2:3"}, {"c", ""}}));
    OAToken token;
    EXPECT_FALSE(token.hasAttributes());
    EXPECT_EQ(token.attributeString(), "");
    token.setAttribute("b", "2");
    token.setAttribute("a", "1");
    EXPECT_TRUE(token.hasAttributes());
    EXPECT_EQ(token.attribute("a"), "1");
    EXPECT_FALSE(token.attribute("z"));
    // The string is built in name order, not insertion order.
    EXPECT_EQ(token.attributeString(), "a:1;b:2");
    token.setAttributes(std::nullopt);
    EXPECT_FALSE(token.hasAttributes());
}

TEST(OAToken, ParametersForSigning) {
    OAToken empty;
    EXPECT_TRUE(empty.parameters().empty());

    // The arguments are key, secret, session, duration, attributes, created and renewable. With a
    // key, neither the session nor the duration of 60 is sent; the session handle only goes out
    // once forRenewal is set.
    OAToken renewing("k", "s", "sess", 60, std::nullopt, std::nullopt, true);
    EXPECT_EQ(renewing.parameters().size(), 1u);
    renewing.setForRenewal(true);
    renewing.setVerifier("v");
    EXPECT_EQ(
        renewing.parameters(),
        (std::map<std::string, std::string>{
            {"oauth_token", "k"}, {"oauth_session_handle", "sess"}, {"oauth_verifier", "v"}}));

    // Without a key, duration and attributes are sent instead, as for asking for a new token.
    OAToken keyless(std::nullopt, std::nullopt, std::nullopt, 3600, OAToken::Attributes{{"a", "1"}},
                    std::nullopt, false);
    EXPECT_EQ(keyless.parameters(),
              (std::map<std::string, std::string>{{"oauth_token_duration", "3600"},
                                                  {"oauth_token_attributes", "a:1"}}));
}

TEST(OAToken, EqualityAndDescription) {
    auto now = OAToken::Clock::now();
    OAToken a("k", "s"), b("k", "s");
    EXPECT_TRUE(a.isEqualToToken(b));
    EXPECT_FALSE(a == OAToken("k", "t"));
    // Equality also compares the creation time, so equal key and secret are not enough.
    b.setCreated(now);
    EXPECT_FALSE(a == b);
    a.setCreated(now);
    EXPECT_TRUE(a == b);

    OAToken secret("the-key", "the-very-secret-value");
    // The description shows the key but never the secret, for tokens and consumers alike.
    EXPECT_NE(secret.description().find("the-key"), std::string::npos);
    EXPECT_EQ(secret.description().find("the-very-secret-value"), std::string::npos);

    OAConsumer consumer("ckey", "csecret");
    EXPECT_TRUE(consumer == OAConsumer("ckey", "csecret"));
    EXPECT_FALSE(consumer.isEqualToConsumer(OAConsumer("ckey", "other")));
    EXPECT_EQ(consumer.description().find("csecret"), std::string::npos);
}

TEST(OAProblem, KnownProblemsOnly) {
    // Exactly ten problem names are known; "token_expired" has code 8.
    EXPECT_EQ(OAProblem::problems().size(), 10u);
    auto expired = OAProblem::initWithProblem("token_expired");
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->code(), 8);
    EXPECT_TRUE(expired->isEqualToProblem(OAProblem::TokenExpired()));
    EXPECT_TRUE(expired->isEqualToString("token_expired"));
    EXPECT_EQ(expired->description(), "OAuth Problem: token_expired");
    EXPECT_FALSE(OAProblem::initWithProblem("made_up"));
    EXPECT_EQ(OAProblem::SignatureMethodRejected().code(), 0);
    EXPECT_EQ(OAProblem::TokenNotRenewable().problem(), "token_not_renewable");

    // Only a pair named exactly oauth_problem with a known value gives a problem. Unknown values,
    // "xoauth_problem" and empty bodies give none.
    EXPECT_EQ(OAProblem::problemWithResponseBody("a=1&oauth_problem=nonce_used&x=2")->code(), 6);
    EXPECT_FALSE(OAProblem::problemWithResponseBody("a=1&oauth_problem=unknown"));
    EXPECT_FALSE(OAProblem::problemWithResponseBody("xoauth_problem=nonce_used"));
    EXPECT_FALSE(OAProblem::problemWithResponseBody(""));
}

}  // namespace
