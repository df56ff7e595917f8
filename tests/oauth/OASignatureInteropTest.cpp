/*
 * Cross-checks the request signing against Python's oauthlib through a helper script. Each case is
 * signed, then written as one JSON line to a file in a fresh temporary directory. The line carries
 * the method, final URL, all headers, body, both secrets and our base string. The script reads the
 * file on stdin and prints one JSON result line per case. The test then requires a clean exit, an
 * "ok" result for every line and as many lines as cases.
 */
#include "oauth/OAMutableURLRequest.h"
#include "oauth/OAParameterAdditions.h"
#include "oauth/OAPlaintextSignatureProvider.h"
#include "platform/Uuid.h"
#include "platform/Value.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace kestrin;

namespace {

// One signing scenario. form is passed to setParameters. withToken picks the shared token or none.
// plaintext picks the PLAINTEXT provider over the default. A non-empty contentType attaches a
// fixed non-form body under that type.
struct Case {
    std::string name;
    std::string method;
    std::string url;  // the query, if any, already encoded
    std::vector<OARequestParameter> form;
    bool withToken = true;
    bool plaintext = false;
    std::string contentType;  // for a non-form body
};

// Signs each case, lets oauthlib check every signature, and fails on any it rejects.
TEST(OASignatureInterop, OauthlibAcceptsOurSignatures) {
    const std::string base = "http://127.0.0.1:8080/services/api/json/1.3.0/";
    // The parameters exercise reserved characters, multi-byte UTF-8, "+" and "%", an empty value,
    // and a repeated name given in reverse order, so both encoding and sorting must match
    // oauthlib.
    const std::vector<OARequestParameter> tricky = {
        {"Title", "Summer holiday 2024"},
        {"Keywords", "beach; sun & sea = fun?"},
        {"Caption", "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x93\xb7"},
        {"Path", "/a/b:c@d!$'()*,~"},
        {"Plus", "1+1=2 100%"},
        {"tag", "b"},
        {"tag", "a"},
        {"empty", ""},
        {"method", "smugmug.albums.create"},
    };
    const std::vector<OARequestParameter> none;
    std::vector<Case> cases = {
        {"get-simple", "GET", base + "?method=smugmug.albums.get", none, true, false, ""},
        {"get-request-without-token", "GET", base + "?method=smugmug.auth.checkAccessToken", none,
         false, false, ""},
        {"post-request-token", "POST", "http://127.0.0.1:8080/services/oauth/getRequestToken.mg",
         none, false, false, ""},
        {"post-access-token", "POST", "http://127.0.0.1:8080/services/oauth/getAccessToken.mg",
         none, true, false, ""},
        {"get-tricky-query", "GET", base, tricky, true, false, ""},
        {"delete-tricky-query", "DELETE", base, tricky, true, false, ""},
        {"post-tricky-form", "POST", base, tricky, true, false, ""},
        {"post-form-and-query", "POST", base + "?APIKey=k%20q", tricky, true, false, ""},
        {"put-binary-body", "PUT", "http://127.0.0.1:8080/IMG%201.jpg", none, true, false,
         "image/jpeg"},
        {"get-plaintext", "GET", base + "?method=smugmug.albums.get", none, true, true, ""},
    };

    // A UUID in the directory name keeps concurrent runs from sharing the cases file.
    auto dir = std::filesystem::temp_directory_path() / ("kestrin-oauthlib-" + makeUuidString());
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "cases.jsonl");
        auto consumer = std::make_shared<OAConsumer>("Hq3VbN8sKd2LxT6wRz0PmJ5cYf9GuA7e",
                                                     "4b9e07c1f2a6d83e5c0a7b19e4f62d8c");
        // The token secret includes "-_.~", so the signing key is built with characters that
        // percent-encoding leaves unchanged.
        auto token = std::make_shared<OAToken>("0c4bd0b2d5a24d0c", "9b3e2b7b8f6c4e1a-_.~");
        for (const auto& c : cases) {
            OAMutableURLRequest request(
                c.url, consumer, c.withToken ? token : nullptr, std::nullopt,
                c.plaintext ? std::make_shared<OAPlaintextSignatureProvider>() : nullptr);
            request.setHTTPMethod(c.method);
            // Parameters go through setParameters rather than the URL; url() and HTTPBody() below
            // record where they ended up for each method.
            if (!c.form.empty()) request.setParameters(c.form);
            if (!c.contentType.empty()) {
                request.setValue(c.contentType, "Content-Type");
                request.setHTTPBody(HttpBody::fromBytes("a=1&b=2 binary"));
            }
            request.prepare();
            Value headers = Value::object();
            for (const auto& [name, value] : request.allHTTPHeaderFields().fields())
                headers[name] = value;
            // bytes() is null when no body was set, and that is written as JSON null.
            const std::string* body = request.HTTPBody().bytes();
            Value line = {{"name", c.name},
                          {"method", c.method},
                          {"uri", request.url()},
                          {"headers", headers},
                          {"body", body ? Value(*body) : Value()},
                          {"consumer_secret", consumer->secret()},
                          {"token_secret", c.withToken ? *token->secret() : ""},
                          {"ours", request.signatureBaseString()}};
            out << line.dump() << "\n";
        }
    }

    // KESTRIN_SOURCE_DIR is a string-literal macro joined to its neighbours by adjacent-literal
    // concatenation.
    const std::string command = "/usr/bin/python3 " KESTRIN_SOURCE_DIR
                                "/tests/oauth/verify_signatures.py < " +
                                (dir / "cases.jsonl").string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    // The directory is removed before any ASSERT, because a failing ASSERT returns early and would
    // leave it behind.
    std::filesystem::remove_all(dir);
    // A missing oauthlib fails: a skip would switch the strongest signature check off unnoticed.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 77)
        << "oauthlib is not importable by /usr/bin/python3; install python3-oauthlib "
           "(scripts/install-deps does)";
    // Any other failure of the script, or a death by signal, fails with whatever it printed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    size_t checked = 0;
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        Value result = Value::parse(text);
        EXPECT_TRUE(result["ok"].get<bool>())
            << result["name"] << " rejected\n oauthlib's base string: " << result["base"]
            << "\n our base string:      " << result["ours"];
        ++checked;
    }
    // Without this count, a script that stopped after some cases would pass, since only the lines
    // it printed are checked.
    EXPECT_EQ(checked, cases.size());
}

}  // namespace
