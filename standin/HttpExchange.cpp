#include "standin/HttpExchange.h"

#include "standin/ConnectionDropper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace kestrin {

namespace {

bool isPseudoHeader(const std::string& name) {
    // The HTTP library adds these itself.
    return name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" ||
           name == "REMOTE_PORT";
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string redacted(const std::string& name, const std::string& value) {
    std::string key = lower(name);
    if (key == "authorization") {
        // oauth_signature="abc=" => oauth_signature="(redacted)"
        const std::string marker = "oauth_signature=\"";
        std::string out = value;
        size_t at = out.find(marker);
        if (at != std::string::npos) {
            size_t start = at + marker.size();
            size_t end = out.find('"', start);
            // An unterminated signature is redacted to the end of the value.
            if (end == std::string::npos) end = out.size();
            out.replace(start, end - start, "(redacted)");
        }
        return out;
    }
    // All other headers are logged unchanged.
    if (key == "cookie" || key == "proxy-authorization") return "(redacted)";
    return value;
}

}  // namespace

HttpExchange::HttpExchange(const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader* reader, bool secure, uint64_t maxBody)
    : request_(request), response_(response), reader_(reader), secure_(secure), maxBody_(maxBody) {
    const std::string& target = request.target;
    // Origin form is a target starting with '/', unlike an absolute URI or "*".
    originForm_ = !target.empty() && target[0] == '/';
    size_t question = target.find('?');
    rawPath_ = target.substr(0, question);
    if (question != std::string::npos) rawQuery_ = target.substr(question + 1);

    Value headers = Value::object();
    for (const auto& [name, value] : request.headers) {
        if (isPseudoHeader(name)) continue;
        std::string shown = redacted(name, value);
        // Repeated fields are joined with ", ", so "Accept: a" and "Accept: b" are logged as "a,
        // b".
        if (headers.contains(name)) {
            headers[name] = headers[name].get<std::string>() + ", " + shown;
        } else {
            headers[name] = shown;
        }
    }
    record_ = {
        {"time", std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                     .count()},
        {"remote", request.remote_addr + ":" + std::to_string(request.remote_port)},
        {"scheme", scheme()},
        {"http_method", request.method},
        {"target", target},
        {"path", rawPath_},
        {"headers", headers}};
}

bool HttpExchange::fromLoopback() const {
    const std::string& address = request_.remote_addr;
    return address.rfind("127.", 0) == 0 || address == "::1" ||
           address.rfind("::ffff:127.", 0) == 0;
}

std::string HttpExchange::signatureHost() const {
    // Lower-cased and stripped of the scheme's default port: "Example.com:443" over TLS gives
    // "example.com", while "example.com:8443" stays. Without a Host header the local address and
    // port are used.
    std::string host = lower(header("Host"));
    if (host.empty()) {
        host = request_.local_addr + ":" + std::to_string(request_.local_port);
    }
    const std::string defaultPort = secure_ ? ":443" : ":80";
    // The size check keeps a bare ":80" from being erased to an empty host.
    if (host.size() > defaultPort.size() &&
        host.compare(host.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0) {
        host.erase(host.size() - defaultPort.size());
    }
    return host;
}

std::string HttpExchange::baseUri() const {
    return scheme() + "://" + signatureHost() + rawPath_;
}

std::string HttpExchange::webBase() const {
    // Unlike signatureHost, keeps Host exactly as sent, case and port included.
    std::string host = header("Host");
    if (host.empty()) host = request_.local_addr + ":" + std::to_string(request_.local_port);
    return scheme() + "://" + host;
}

std::vector<std::string> HttpExchange::headerValues(const std::string& name) const {
    std::vector<std::string> values;
    auto range = request_.headers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    return values;
}

std::string HttpExchange::header(const std::string& name) const {
    auto it = request_.headers.find(name);
    return it == request_.headers.end() ? std::string() : it->second;
}

HttpExchange::Framing HttpExchange::framing(uint64_t& length) const {
    length = 0;
    auto encodings = headerValues("Transfer-Encoding");
    auto lengths = headerValues("Content-Length");
    if (!encodings.empty()) {
        // Both framings at once is how requests get smuggled; refuse it.
        if (!lengths.empty() || encodings.size() > 1 || lower(encodings.front()) != "chunked") {
            return Framing::Invalid;
        }
        return Framing::Chunked;
    }
    if (lengths.empty()) return Framing::None;
    const std::string& text = lengths.front();
    // Nineteen decimal digits stay below 2^64, so std::stoull cannot overflow; signs, spaces and
    // repeated Content-Length fields are refused.
    if (lengths.size() > 1 || text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return Framing::Invalid;
    }
    length = std::stoull(text);
    return Framing::Length;
}

bool HttpExchange::hasBody() const {
    uint64_t length = 0;
    Framing f = framing(length);
    // Invalid framing counts as a body so that settle ends the connection instead of leaving
    // unknown bytes on it.
    return f == Framing::Chunked || f == Framing::Invalid || (f == Framing::Length && length > 0);
}

bool HttpExchange::readBody(const std::function<bool(const char*, size_t)>& receiver) {
    // The body can be read once; a second call returns false.
    if (bodyTaken_) return false;
    bodyTaken_ = true;
    uint64_t length = 0;
    Framing f = framing(length);
    if (f == Framing::None || (f == Framing::Length && length == 0)) {
        bodyComplete_ = true;
        return true;
    }
    // Without a reader or with broken framing the remaining bytes cannot be skipped, so the
    // connection is marked for closing.
    if (!reader_ || f == Framing::Invalid) {
        close_ = true;
        return false;
    }
    bool refused = false;
    bool ok = (*reader_)([&](const char* data, size_t size) {
        bodyBytes_ += size;
        // bodyBytes_ counts every chunk delivered, including the one that crossed maxBody_, and is
        // what finishedRecord reports.
        if (bodyBytes_ > maxBody_ || !receiver(data, size)) {
            refused = true;
            return false;
        }
        return true;
    });
    bodyComplete_ = ok && !refused;
    // A partly read body leaves the connection at an unknown point, so it is closed afterwards.
    if (!bodyComplete_) close_ = true;
    return bodyComplete_;
}

HttpExchange::SmallBody HttpExchange::readSmallBody(size_t limit, std::string& out) {
    uint64_t length = 0;
    Framing f = framing(length);
    if (f == Framing::Invalid) return SmallBody::Invalid;
    // A declared length over the limit is refused unread; chunked bodies are checked as they
    // arrive, e.g. with limit 1000 a 600-byte chunk after a 500-byte one gives TooLarge.
    if (f == Framing::Length && length > limit) return SmallBody::TooLarge;
    bool tooLarge = false;
    bool ok = readBody([&](const char* data, size_t size) {
        if (out.size() + size > limit) {
            tooLarge = true;
            return false;
        }
        out.append(data, size);
        return true;
    });
    if (tooLarge) return SmallBody::TooLarge;
    // Broken also covers a body already taken by an earlier read.
    return ok ? SmallBody::Ok : SmallBody::Broken;
}

void HttpExchange::respond(int status, const std::string& body, const std::string& contentType) {
    response_.status = status;
    response_.set_content(body, contentType);
}

void HttpExchange::respondJson(int status, const Value& value) {
    // Indent -1 gives compact output, and replace substitutes invalid UTF-8 instead of throwing.
    respond(status, value.dump(-1, ' ', false, Value::error_handler_t::replace),
            "application/json; charset=utf-8");
}

bool HttpExchange::respondFile(const std::string& path, const std::string& contentType) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The descriptor is closed when the last copy of the provider lambda is destroyed, not when
    // this method returns.
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    response_.status = 200;
    response_.set_content_provider(static_cast<size_t>(info.st_size), contentType,
                                   [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                       char buffer[1 << 16];
                                       // Reads at the requested offset, at most 64 KiB per call; a
                                       // read error or end of file returns false.
                                       ssize_t n =
                                           ::pread(*file, buffer, std::min(length, sizeof buffer),
                                                   static_cast<off_t>(offset));
                                       if (n <= 0) return false;
                                       sink.write(buffer, static_cast<size_t>(n));
                                       return true;
                                   });
    return true;
}

void HttpExchange::setHeader(const std::string& name, const std::string& value) {
    response_.set_header(name, value);
}

void HttpExchange::dropConnection() {
    dropped_ = true;
    close_ = true;
    // dropped_ keeps settle from draining the body or rewriting the answer after the connection is
    // handed to ConnectionDropper.
    ConnectionDropper::drop(request_.local_addr, request_.local_port, request_.remote_addr,
                            request_.remote_port);
}

void HttpExchange::settle() {
    // A status still at -1 means no handler set one.
    if (response_.status == -1) respond(500, "no answer", "text/plain");
    if (!bodyTaken_ && hasBody() && !dropped_) {
        uint64_t length = 0;
        Framing f = framing(length);
        // Reading what is left keeps the connection usable and lets the client see the answer
        // instead of a reset; bodies beyond the limit or without framing end the connection.
        if (reader_ && (f == Framing::Chunked || (f == Framing::Length && length <= maxBody_))) {
            readBody([](const char*, size_t) { return true; });
        } else {
            close_ = true;
        }
    }
    // Answers already served through a content provider and dropped connections are left alone.
    if (close_ && !dropped_ && !response_.body.empty() && !response_.content_provider_) {
        // The library ends a connection when a content provider fails; this one fails only
        // after it has written the whole answer.
        std::string body = std::move(response_.body);
        response_.body.clear();
        // Content-Type is taken out first because set_content_provider sets it again, which would
        // otherwise list it twice.
        std::string type = response_.get_header_value("Content-Type");
        auto range = response_.headers.equal_range("Content-Type");
        response_.headers.erase(range.first, range.second);
        response_.set_header("Connection", "close");
        response_.set_content_provider(
            body.size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
                sink.write(body.data() + offset, length);
                return false;
            });
    }
}

Value HttpExchange::finishedRecord(double elapsedSeconds) {
    // An elapsedSeconds of 0.25 is logged as elapsed_ms 250.
    record_["status"] = response_.status;
    record_["body_bytes"] = bodyBytes_;
    record_["elapsed_ms"] = elapsedSeconds * 1000;
    if (dropped_) record_["dropped"] = true;
    return record_;
}

}  // namespace kestrin
