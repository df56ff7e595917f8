/*
 * Checks OAMutableURLRequest against published signing examples and against its own rules for
 * ordering, encoding and timing. Most tests build a request from a URL, a consumer, an optional
 * token, an optional realm, an optional signature provider and a fixed nonce and timestamp, so the
 * base string and signature can be predicted exactly. signatureBaseString() can be read before
 * prepare(). signature() and the Authorization header are checked after prepare(). Other tests
 * cover form bodies, bodies set after signing, and the nonce, timestamp and description made when
 * none are given.
 */
#include "oauth/OAHMAC_SHA1SignatureProvider.h"
#include "oauth/OAMutableURLRequest.h"
#include "oauth/OAPlaintextSignatureProvider.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>

using namespace kestrin;

namespace {

// A nullptr provider leaves the request on HMAC-SHA1, as the expected oauth_signature_method
// shows. The std::nullopt realm is what produces realm="" in the header below.
std::shared_ptr<OAMutableURLRequest> classicPhotosRequest() {
    // The photos.example.net example of OAuth Core 1.0, appendix A.5.
    return std::make_shared<OAMutableURLRequest>(
        "http://photos.example.net/photos?file=vacation.jpg&size=original",
        std::make_shared<OAConsumer>("dpf43f3p2l4k3l03", "kd94hf93k423kf44"),
        std::make_shared<OAToken>("nnpp935s01sl7vtp", "pfkkdhi9sl3r4s00"), std::nullopt, nullptr,
        "kllo9940pd9333jh", "1191242096");
}

TEST(OAMutableURLRequest, ClassicPhotosExample) {
    auto request = classicPhotosRequest();
    // The base string is the method, the encoded URL without its query, and the encoded sorted
    // pairs, joined by "&". The query pairs merge with the oauth_ pairs, so "file" sorts before
    // them and "size" after.
    EXPECT_EQ(request->signatureBaseString(),
              "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_"
              "key%3Ddpf43f3p2l4k3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%"
              "3DHMAC-SHA1%26oauth_timestamp%3D1191242096%26oauth_token%3Dnnpp935s01sl7vtp%26oauth_"
              "version%3D1.0%26size%3Doriginal");
    // prepare() computes the signature and writes the Authorization header, so signature() and the
    // header are only checked after this call.
    request->prepare();
    EXPECT_EQ(request->signature(), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
    // The header keeps a fixed field order rather than the sorted one, with realm first. The
    // signature is percent-encoded here, so "+" becomes %2B, "/" becomes %2F and "=" becomes %3D.
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"),
              "OAuth realm=\"\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", "
              "oauth_token=\"nnpp935s01sl7vtp\", oauth_signature_method=\"HMAC-SHA1\", "
              "oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\", "
              "oauth_timestamp=\"1191242096\", oauth_nonce=\"kllo9940pd9333jh\", "
              "oauth_version=\"1.0\"");
    // With no other settings, a request has a 10 second timeout and ignores the local cache.
    EXPECT_EQ(request->timeoutInterval(), 10.0);
    EXPECT_EQ(request->cachePolicy(), HttpRequest::CachePolicy::ReloadIgnoringLocalCacheData);
}

TEST(OAMutableURLRequest, Rfc5849NormalisationExample) {
    // RFC 5849 section 3.4.1: the same parameters as the example's query and form body. Our
    // requests always send oauth_version, which the example leaves out, and "c2" and "2+q" are
    // written as "c2=" and "2%20q" (a piece without "=" is skipped, "+" is not a space here).
    const std::string rfcPairs =
        "a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%2540%3D%26c2%3D%26oauth_"
        "consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-"
        "SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5";
    // "oauth_version" sorts after "oauth_token" because "v" follows "t", so it is appended at the
    // very end.
    const std::string withVersion = rfcPairs + "%26oauth_version%3D1.0";

    auto consumer = std::make_shared<OAConsumer>("9djdj82h48djs9d2", "j49sk3j29djd");
    auto token = std::make_shared<OAToken>("kkg2d1bg8f75shh5", "dh893hdasih9");
    // The realm "Example" goes only into the header; it never appears in the base string checked
    // below.
    OAMutableURLRequest post("http://example.com/request", consumer, token, "Example", nullptr,
                             "7d8f3e4a", "137131201");
    post.setHTTPMethod("POST");
    // The form-urlencoded content type is what makes the body pairs count as signed parameters.
    post.setValue("application/x-www-form-urlencoded", "Content-Type");
    // Body pairs are decoded and then encoded twice: once as a pair and once inside the whole base
    // string. For example, "%20" ends up as "%2520".
    post.setHTTPBody(HttpBody::fromBytes("b5=%3D%253D&a3=a&c%40=&a2=r%20b&c2=&a3=2%20q"));
    EXPECT_EQ(post.signatureBaseString(), "POST&http%3A%2F%2Fexample.com%2Frequest&" + withVersion);
    post.prepare();
    // Only the header prefix is compared, because the signed text includes oauth_version and so
    // cannot match the example's signature.
    EXPECT_EQ(
        post.valueForHTTPHeaderField("Authorization")
            ->rfind("OAuth realm=\"Example\", oauth_consumer_key=\"9djdj82h48djs9d2\", "
                    "oauth_token=\"kkg2d1bg8f75shh5\", oauth_signature_method=\"HMAC-SHA1\", ",
                    0),
        0u);

    // The same pairs in the query give the same base string as the form body did, so query and
    // form parameters are treated alike.
    OAMutableURLRequest get(
        "http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b&c2=&a3=2%20q", consumer, token,
        "Example", nullptr, "7d8f3e4a", "137131201");
    EXPECT_EQ(get.signatureBaseString(), "GET&http%3A%2F%2Fexample.com%2Frequest&" + withVersion);
}

TEST(OAMutableURLRequest, HmacProviderMatchesTheRfcResourceExample) {
    // RFC 5849 section 1.2, the request for the photo: its base string and signature.
    const std::string base =
        "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%"
        "3Ddpf43f3p2l4k3l03%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_"
        "timestamp%3D137131202%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal";
    // signClearText takes the base string and a key made of the consumer secret, "&" and the token
    // secret.
    OAHMAC_SHA1SignatureProvider hmac;
    EXPECT_EQ(hmac.name(), "HMAC-SHA1");
    EXPECT_EQ(hmac.signClearText(base, "kd94hf93k423kf44&pfkkdhi9sl3r4s00"),
              "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
    // An HMAC-SHA1 digest is 20 bytes. In base64, 6 full 3-byte groups give 24 characters and the
    // last 2 bytes give 3 characters plus one "=", so the result is 28 characters for any input,
    // including empty input.
    for (const std::string& text : {std::string(), std::string("x"), std::string(5000, 'y')}) {
        auto signature = hmac.signClearText(text, "k");
        EXPECT_EQ(signature.size(), 28u);
        EXPECT_EQ(signature.back(), '=');
    }
    OAPlaintextSignatureProvider plain;
    EXPECT_EQ(plain.name(), "PLAINTEXT");
    // PLAINTEXT ignores the text and returns the key itself as the signature.
    EXPECT_EQ(plain.signClearText("ignored", "cs&ts"), "cs&ts");
}

TEST(OAMutableURLRequest, WithoutTokenOrRealm) {
    // With no token, the key has an empty token secret after the "&", and the header carries no
    // oauth_token field.
    OAMutableURLRequest request("http://api.example/services/oauth/getRequestToken.mg",
                                std::make_shared<OAConsumer>("key", "csecret"), nullptr,
                                std::nullopt, std::make_shared<OAPlaintextSignatureProvider>());
    request.setHTTPMethod("POST");
    request.prepare();
    // The key is the consumer secret followed by "&".
    EXPECT_EQ(request.signature(), "csecret&");
    const std::string header = *request.valueForHTTPHeaderField("Authorization");
    EXPECT_EQ(header.rfind("OAuth realm=\"\", oauth_consumer_key=\"key\", "
                           "oauth_signature_method=\"PLAINTEXT\", ",
                           0),
              0u)
        << header;
    // parameters() is empty here because a body-less POST contributes no pairs of its own.
    EXPECT_EQ(header.find("oauth_token"), std::string::npos);
    // A POST without body has no parameters of its own.
    EXPECT_FALSE(request.parameters());
}

TEST(OAMutableURLRequest, SortingAndReencodingOfQueryParameters) {
    auto consumer = std::make_shared<OAConsumer>("ck", "cs");
    OAMutableURLRequest request("http://h/api?method=x&Zebra=1&tag=b&tag=a&q=a%20b&oauth_custom=1",
                                consumer, std::make_shared<OAToken>("tk", "ts"), std::nullopt,
                                nullptr, "N", "1");
    // The query holds duplicate names, mixed case, an oauth_ name of its own and an encoded space,
    // so ordering and re-encoding can be checked in one base string.
    const std::string base = request.signatureBaseString();
    auto at = [&](const std::string& pair) {
        auto pos = base.find(pair);
        EXPECT_NE(pos, std::string::npos) << pair << " in " << base;
        return pos;
    };
    // Capital letters sort first, then "method", then the oauth_ names; equal names by value.
    EXPECT_LT(at("Zebra%3D1"), at("method%3Dx"));
    EXPECT_LT(at("method%3Dx"), at("oauth_consumer_key"));
    EXPECT_LT(at("oauth_custom%3D1"), at("oauth_nonce"));
    // Pairs with the same name are ordered by value, so "tag=a" comes before "tag=b" even though
    // the URL lists them the other way round.
    EXPECT_LT(at("tag%3Da"), at("tag%3Db"));
    // A space written %20 ends up as %2520.
    EXPECT_NE(base.find("q%3Da%2520b"), std::string::npos);
    // The query is cut from the URL part of the base string, leaving only scheme, host and path.
    EXPECT_EQ(base.rfind("GET&http%3A%2F%2Fh%2Fapi&", 0), 0u);
}

TEST(OAMutableURLRequest, BodySetAfterPrepareIsNotSigned) {
    auto consumer = std::make_shared<OAConsumer>("ck", "cs");
    auto token = std::make_shared<OAToken>("tk", "ts");
    OAMutableURLRequest put("http://upload.example/IMG_1.jpg", consumer, token, std::nullopt,
                            nullptr, "N", "1");
    put.setHTTPMethod("PUT");
    // The PUT is signed before it has a body.
    put.prepare();
    const std::string signature = put.signature();
    put.setHTTPBody(HttpBody::fromBytes("a=1&b=2"));
    put.setValue("image/jpeg", "Content-Type");
    // The body, under a non-form content type, adds no pairs to the base string.
    EXPECT_EQ(put.signatureBaseString().find("a%3D1"), std::string::npos);
    // A second prepare() gives the same signature because the nonce and timestamp were fixed at
    // construction and the body adds nothing.
    put.prepare();
    EXPECT_EQ(put.signature(), signature);
}

TEST(OAMutableURLRequest, MakesFreshNonceAndTimestamp) {
    auto consumer = std::make_shared<OAConsumer>("ck", "cs");
    // Requests built without a nonce and timestamp make their own, so two requests from the same
    // consumer must differ.
    OAMutableURLRequest a("http://h/", consumer), b("http://h/", consumer);
    EXPECT_NE(a.nonce(), b.nonce());
    ASSERT_EQ(a.nonce().size(), 36u);
    // The nonce has UUID layout: 36 characters, hyphens at 8, 13, 18 and 23, and uppercase hex
    // digits everywhere else.
    for (size_t i = 0; i < 36; ++i) {
        char c = a.nonce()[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(c, '-');
        else
            EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << a.nonce();
    }
    long long stamp = std::stoll(a.timestamp());
    // The timestamp is the current Unix time in seconds; up to 5 seconds of drift is allowed for a
    // slow run.
    EXPECT_LE(std::llabs(stamp - static_cast<long long>(std::time(nullptr))), 5);
    EXPECT_EQ(a.description(), "<OAMutableURLRequest: GET http://h/>");
}

}  // namespace
