/*
 * Tests for percent-encoding and for reading and writing request parameters. Parameters come from
 * the query for GET and DELETE and from a form body otherwise, and writing them uses the same
 * place. A file attachment turns the body into multipart form data, which then yields no
 * parameters. Each case checks a round trip where one applies.
 */
#include "oauth/OABaseAdditions.h"
#include "oauth/OAParameterAdditions.h"
#include "oauth/OAURLEncodingAdditions.h"

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

TEST(OAURLEncoding, TheTwoEncodingsAndTheDecoding) {
    struct Case {
        std::string text, parameter, url;
    };
    // The parameter encoding escapes everything except letters, digits and "-._~". The URL
    // encoding also keeps "!'()*;/:@$," but escapes "?=&+%#", space, quote and angle brackets.
    // UTF-8 bytes are escaped one by one in upper-case hex.
    const Case cases[] = {
        {"a &=~*", "a%20%26%3D~%2A", "a%20%26%3D~*"},
        {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
        {"!'()*;/:@$,", "%21%27%28%29%2A%3B%2F%3A%40%24%2C", "!'()*;/:@$,"},
        {"?=&+%# \"<>", "%3F%3D%26%2B%25%23%20%22%3C%3E", "%3F%3D%26%2B%25%23%20%22%3C%3E"},
        {"Z\xc3\xbcrich \xe6\x9d\xb1", "Z%C3%BCrich%20%E6%9D%B1", "Z%C3%BCrich%20%E6%9D%B1"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodedURLParameterString(c.text), c.parameter) << c.text;
        EXPECT_EQ(encodedURLString(c.text), c.url) << c.text;
        EXPECT_EQ(decodedURLString(c.parameter), c.text);
        EXPECT_EQ(decodedURLString(c.url), c.text);
    }
    // "+" is not a space; a "%" without two hex digits stays.
    EXPECT_EQ(decodedURLString("a+b%2"), "a+b%2");
    // Decoding accepts lower-case hex digits, so both %4a and %4A give "J".
    EXPECT_EQ(decodedURLString("%zz%4a%4A"), "%zzJJ");
    // Everything from the first "?" on is cut, even when a second one follows.
    EXPECT_EQ(URLStringWithoutQuery("http://h/p?a=1?b"), "http://h/p");
    EXPECT_EQ(URLStringWithoutQuery("http://h/p"), "http://h/p");
}

TEST(OAParameterAdditions, ReadsTheQueryOfGetAndDeleteAndTheFormBodyOtherwise) {
    // Pairs split at the first "=", so "c=k=v" keeps "k=v". "skip" has no "=" and is dropped, "d="
    // gives an empty value, "+" decodes to itself, and the fragment is not read.
    HttpRequest get("http://h/p?b=x%20y&a=1&c=k=v&skip&d=&e=%2B+#frag");
    auto params = OAParameterAdditions::parameters(get);
    ASSERT_TRUE(params);
    EXPECT_EQ(*params, (std::vector<OARequestParameter>{
                           {"b", "x y"}, {"a", "1"}, {"c", "k=v"}, {"d", ""}, {"e", "++"}}));

    get.setHTTPMethod("DELETE");
    EXPECT_EQ(OAParameterAdditions::parameters(get)->size(), 5u);

    // A POST reads its body, not its query.
    HttpRequest post("http://h/p?q=1");
    post.setHTTPMethod("POST");
    // With no body the POST has no parameters; its query is not consulted.
    EXPECT_FALSE(OAParameterAdditions::parameters(post));
    OAParameterAdditions::setHTTPBodyWithString(post, "f=%C3%A9");
    EXPECT_EQ(*OAParameterAdditions::parameters(post),
              (std::vector<OARequestParameter>{{"f", "\xc3\xa9"}}));
    // An image body is not a form.
    post.setValue("image/jpeg", "Content-Type");
    EXPECT_FALSE(OAParameterAdditions::parameters(post));

    EXPECT_FALSE(OAParameterAdditions::parameters(HttpRequest("http://h/p")));
    // A URL without a query, or with an empty one, gives no parameters rather than an empty list.
    EXPECT_FALSE(OAParameterAdditions::parameters(HttpRequest("http://h/p?")));
}

TEST(OAParameterAdditions, WritesTheQueryOrAFormBody) {
    const std::vector<OARequestParameter> params = {
        {"method", "smugmug.albums.get"}, {"Title", "a b&c"}, {"x", "\xc3\xa9"}};
    HttpRequest get("http://h/p?old=1");
    // The existing query "old=1" is replaced, not extended.
    OAParameterAdditions::setParameters(get, params);
    EXPECT_EQ(get.url(), "http://h/p?method=smugmug.albums.get&Title=a%20b%26c&x=%C3%A9");
    EXPECT_EQ(*OAParameterAdditions::parameters(get), params);

    HttpRequest post("http://h/p");
    post.setHTTPMethod("POST");
    OAParameterAdditions::setParameters(post, params);
    EXPECT_EQ(*post.HTTPBody().bytes(), "method=smugmug.albums.get&Title=a%20b%26c&x=%C3%A9");
    // Header names are matched without regard to case.
    EXPECT_EQ(post.valueForHTTPHeaderField("content-type"), "application/x-www-form-urlencoded");
    // The body above is 7+18+1+6+9+1+2+6 = 50 bytes.
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Length"), "50");
    EXPECT_EQ(*OAParameterAdditions::parameters(post), params);

    // Outside ASCII the body text is replaced character by character.
    OAParameterAdditions::setHTTPBodyWithString(post, "a\xc3\xa9z");
    // The two bytes of "é" become a single "?", so the body is 3 bytes long.
    EXPECT_EQ(*post.HTTPBody().bytes(), "a?z");
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Length"), "3");
}

TEST(OAParameterAdditions, AttachesAFileAsMultipart) {
    HttpRequest post("http://h/upload");
    post.setHTTPMethod("POST");
    OAParameterAdditions::setParameters(post, {{"title", "a b"}});
    // The data holds a NUL byte, so it is built with an explicit length of four.
    OAParameterAdditions::attachFileWithName(post, "photo", "IMG \"1\".jpg", "image/jpeg",
                                             std::string("\xff\xd8\0\x01", 4));
    const std::string b = "-----------------------------------0xKeStRiNoAuThBoUnDaRy";
    // Earlier form parameters become their own part ahead of the file part. The quotes in the file
    // name are written as %22, and the body ends with the closing boundary and no trailing CRLF.
    const std::string expected =
        "--" + b +
        "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n"
        "a b\r\n--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"photo\"; "
        "filename=\"IMG %221%22.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
        std::string("\xff\xd8\0\x01", 4) + "\r\n--" + b + "--";
    EXPECT_EQ(*post.HTTPBody().bytes(), expected);
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + b);
    EXPECT_EQ(post.valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
    EXPECT_TRUE(OAParameterAdditions::isMultipart(post));
    // A multipart body yields no parameters.
    EXPECT_FALSE(OAParameterAdditions::parameters(post));
}

}  // namespace
