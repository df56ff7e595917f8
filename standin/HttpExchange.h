#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

using Value = nlohmann::json;

// One request and its answer: the raw target, body framing and reading, the answer, and the entry
// that the request recorder keeps. Bodies the handler leaves unread are drained by settle() so
// that the connection stays usable, or the connection is closed after the answer.
class HttpExchange {
  public:
    enum class Framing { None, Length, Chunked, Invalid };

    HttpExchange(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader* reader, bool secure, uint64_t maxBody);

    const httplib::Request& request() const { return request_; }
    const std::string& method() const { return request_.method; }
    bool secure() const { return secure_; }
    bool originForm() const { return originForm_; }  // the target begins with "/"
    const std::string& rawPath() const { return rawPath_; }
    const std::string& rawQuery() const { return rawQuery_; }
    std::string scheme() const { return secure_ ? "https" : "http"; }
    bool fromLoopback() const;

    // Host and port as RFC 5849 normalises them: lower case, the scheme's default port left out.
    std::string signatureHost() const;
    // scheme://host[:port] plus the path exactly as sent.
    std::string baseUri() const;
    // scheme://host as the client addressed us, for web addresses in answers.
    std::string webBase() const;

    std::vector<std::string> headerValues(const std::string& name) const;
    std::string header(const std::string& name) const;  // the first value or ""

    Framing framing(uint64_t& length) const;
    bool hasBody() const;
    // Hands the body to the receiver as it arrives; false when the connection broke off or the
    // receiver refused more. Only once per exchange.
    bool readBody(const std::function<bool(const char*, size_t)>& receiver);
    enum class SmallBody { Ok, TooLarge, Broken, Invalid };
    SmallBody readSmallBody(size_t limit, std::string& out);
    uint64_t bodyBytesRead() const { return bodyBytes_; }

    void respond(int status, const std::string& body, const std::string& contentType);
    void respondJson(int status, const Value& value);
    // Streams a file as the answer without holding it in memory; false when it cannot be read.
    bool respondFile(const std::string& path, const std::string& contentType);
    void setHeader(const std::string& name, const std::string& value);
    int status() const { return response_.status; }
    void closeAfterResponse() { close_ = true; }
    // Breaks the connection off at once; nothing more reaches the client.
    void dropConnection();
    bool dropped() const { return dropped_; }

    // Drains what the handler did not read, or arranges to close; then finishes the answer.
    void settle();

    // The recorder's entry; handlers add their own fields.
    Value& record() { return record_; }
    Value finishedRecord(double elapsedSeconds);

  private:
    const httplib::Request& request_;
    httplib::Response& response_;
    const httplib::ContentReader* reader_;
    bool secure_;
    uint64_t maxBody_;
    bool originForm_ = false;
    std::string rawPath_;
    std::string rawQuery_;
    bool bodyTaken_ = false;
    bool bodyComplete_ = false;
    uint64_t bodyBytes_ = 0;
    bool close_ = false;
    bool dropped_ = false;
    Value record_;
};

}  // namespace kestrin
