#include "standin/StandinServer.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace kestrin {

namespace {

std::string hostText(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

// Members are built in declaration order, and each one here takes references to the ones above it,
// ending with the context and the endpoints that take the context. Moving a declaration in the
// header above something it uses would hand it an unbuilt object.
StandinServer::StandinServer(StandinOptions options)
    : options_(std::move(options)),
      state_(options_.dataDirectory),
      nonces_(options_.dataDirectory / "nonces.log", options_.timestampWindow),
      verifier_(nonces_, options_.timestampWindow),
      recorder_(options_.recordLimit),
      context_(options_, state_, verifier_, faults_, recorder_),
      api_(context_),
      oauth_(context_),
      upload_(context_),
      control_(context_),
      web_(context_) {}

StandinServer::~StandinServer() {
    stop();
}

// Order matters: the seed must be parsed before the state opens, the state before the nonce log,
// and the HTTP listener before the HTTPS one. Any failure returns false with `error` set and
// leaves later steps undone.
bool StandinServer::start(std::string& error) {
    Value seed;
    if (options_.seedFile) {
        std::ifstream in(*options_.seedFile);
        if (!in) {
            error = "cannot read the seed " + options_.seedFile->string();
            return false;
        }
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions off, bad JSON gives a discarded value instead of throwing, and that
        // value is checked for just below.
        seed = Value::parse(text.str(), nullptr, false);
        if (seed.is_discarded()) {
            error = "the seed " + options_.seedFile->string() + " is not JSON";
            return false;
        }
    }
    // The seed's shape is checked only while it is applied, so a seed that does not fit the
    // expected structure surfaces here as a thrown exception.
    try {
        // The seed is passed only when --seed was given; a null pointer tells the state to start
        // without one.
        if (!state_.open(options_.seedFile ? &seed : nullptr, options_.consumerKey,
                         options_.firstImageId, error)) {
            return false;
        }
    } catch (const std::exception& e) {
        error = std::string("the seed does not fit: ") + e.what();
        return false;
    }
    // The nonce log is opened with the current time, which serves as its reference point for the
    // timestamp window.
    if (!nonces_.open(StandinContext::now(), error)) return false;

    configure(http_, false);
    // Port 0 asks the library for any free port and takes the one it returns; a fixed port is kept
    // only if binding it succeeds, and -1 otherwise.
    httpPort_ =
        options_.listenPort == 0
            ? http_.bind_to_any_port(options_.listenHost)
            : (http_.bind_to_port(options_.listenHost, options_.listenPort) ? options_.listenPort
                                                                            : -1);
    // Zero or a negative value means binding failed; the message shows the port asked for, which
    // is 0 when any free port was requested.
    if (httpPort_ <= 0) {
        error =
            "cannot listen on " + options_.listenHost + ":" + std::to_string(options_.listenPort);
        return false;
    }
    if (options_.tls) {
        https_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(),
                                                      options_.keyFile.c_str());
        // The certificate and key are loaded in the SSLServer constructor, and this reports
        // whether that worked.
        if (!https_->is_valid()) {
            error = "cannot use the certificate " + options_.certFile + " with the key " +
                    options_.keyFile;
            return false;
        }
        configure(*https_, true);
        httpsPort_ =
            options_.tlsPort == 0
                ? https_->bind_to_any_port(options_.tlsHost)
                : (https_->bind_to_port(options_.tlsHost, options_.tlsPort) ? options_.tlsPort
                                                                            : -1);
        if (httpsPort_ <= 0) {
            error = "cannot listen on " + options_.tlsHost + ":" + std::to_string(options_.tlsPort);
            return false;
        }
    }
    return true;
}

// Uses the bound ports, so it is meaningful only after a successful start; an HTTPS part appears
// only when that listener exists.
std::string StandinServer::announcement() const {
    std::string line =
        "kestrin-standin http=" + hostText(options_.listenHost) + ":" + std::to_string(httpPort_);
    if (https_) line += " https=" + hostText(options_.tlsHost) + ":" + std::to_string(httpsPort_);
    return line;
}

// The HTTPS listener runs on its own thread while the HTTP one runs on the calling thread; after
// the HTTP listener returns, this waits for the HTTPS thread too.
void StandinServer::run() {
    std::thread secure;
    if (https_) secure = std::thread([this] { https_->listen_after_bind(); });
    http_.listen_after_bind();
    if (secure.joinable()) secure.join();
}

// Marks the context as stopping before the listeners are told to stop, so handlers still running
// can see it. Also called by the destructor.
void StandinServer::stop() {
    context_.setStopping();
    http_.stop();
    if (https_) https_->stop();
}

// Gives both listeners the same limits, so a test sees the same behaviour on either; `secure` only
// tells the handlers which listener a request came in on.
void StandinServer::configure(httplib::Server& server, bool secure) {
    const int threads = options_.threads;
    // Each listener gets its own pool of --threads workers, so --threads 64 with TLS allows 64
    // connections on each.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // --read-timeout limits each read and each write, not a whole request.
    server.set_read_timeout(options_.readTimeout, 0);
    server.set_write_timeout(options_.readTimeout, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    // A library-side cap as well; route also refuses a declared Content-Length above maxBody
    // before any of the body is read.
    server.set_payload_max_length(options_.maxBody);
    server.set_tcp_nodelay(true);
    auto plain = [this, secure](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, nullptr, secure);
    };
    // Registering a content-reader handler stops the library from reading the body in advance; the
    // handler reads it only where it is wanted.
    auto withBody = [this, secure](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
        handle(request, response, &reader, secure);
    };
    // Every route goes through one handler; bodies are read only where they are wanted.
    server.Get(".*", plain);
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);
    server.Delete(".*", plain);
    server.Options(".*", plain);
    // Covers exceptions that escape handle itself; the answer matches the service's own
    // system-error failure, code 5.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content(R"({"stat":"fail","code":5,"message":"system error"})",
                                 "application/json");
        });
}

// Wraps one request and turns any exception from routing into a 500 with code 5. Every request
// except those to the control interface is added to the recorder, so /_standin/requests does not
// fill up with the test harness's own calls.
void StandinServer::handle(const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader* reader, bool secure) {
    auto started = std::chrono::steady_clock::now();
    // maxBody is passed on so body reads through the exchange keep to the same limit.
    HttpExchange exchange(request, response, reader, secure, options_.maxBody);
    bool control = exchange.rawPath().rfind("/_standin", 0) == 0;
    try {
        route(exchange);
    } catch (const std::exception& e) {
        // The exception text goes into the record, not into the answer, so a client sees only
        // "system error".
        exchange.record()["exception"] = e.what();
        exchange.respondJson(500, {{"stat", "fail"}, {"code", 5}, {"message", "system error"}});
    }
    // Called before the record is finished so that the recorded result reflects what was sent.
    exchange.settle();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Value entry = exchange.finishedRecord(elapsed);
    if (!control) recorder_.add(entry);
    if (options_.verbose) {
        std::ostringstream line;
        line << entry["remote"].get<std::string>() << " " << request.method << " "
             << entry["path"].get<std::string>() << " " << response.status;
        // Each extra field is printed only when the endpoint that handled the request put it in
        // the record.
        if (entry.contains("api_method")) line << " " << entry["api_method"].get<std::string>();
        if (entry.contains("code")) line << " code=" << entry["code"];
        if (entry.contains("oauth_problem")) {
            line << " " << entry["oauth_problem"].get<std::string>();
        }
        line << " " << static_cast<long>(elapsed * 1000) << "ms\n";
        std::cerr << line.str() << std::flush;
    }
}

// The checks run in order and each one that fails answers at once: request target, Host header,
// body framing, then body size. Only a request that passes all of them is sent to an endpoint.
void StandinServer::route(HttpExchange& exchange) {
    const std::string& path = exchange.rawPath();
    // Absolute or asterisk request targets are refused, and the connection is closed because the
    // rest of that request is left unread.
    if (!exchange.originForm()) {
        exchange.closeAfterResponse();
        exchange.respond(400, "the request target must be a path", "text/plain");
        return;
    }
    // Applies only to HTTP/1.1: requests with no Host, an empty Host or more than one Host header
    // are refused; HTTP/1.0 requests may leave it out.
    std::string host = exchange.header("Host");
    if (exchange.request().version == "HTTP/1.1" &&
        (exchange.headerValues("Host").size() != 1 || host.empty())) {
        exchange.respond(400, "HTTP/1.1 requests carry exactly one Host header", "text/plain");
        return;
    }
    uint64_t length = 0;
    // Conflicting or malformed framing leaves the end of the body unknown, so the connection
    // cannot be reused and is closed.
    switch (exchange.framing(length)) {
        case HttpExchange::Framing::Invalid:
            exchange.closeAfterResponse();
            exchange.respondJson(
                400, ApiMethods::failure(
                         "", 16, "invalid value: malformed Content-Length or Transfer-Encoding"));
            return;
        // Chunked or bodyless requests fall through to default; only a declared length can be
        // compared with the limit in advance.
        case HttpExchange::Framing::Length:
            if (length > options_.maxBody) {
                // Nothing of such a body is read; the connection ends with the answer.
                exchange.closeAfterResponse();
                exchange.respondJson(
                    413, ApiMethods::failure(
                             "", 16, "invalid value: the body is larger than this server accepts"));
                return;
            }
            break;
        default:
            break;
    }
    // The prefix is checked for both the bare path and its sub-paths, so "/_standinx" is not taken
    // as control.
    if (path == "/_standin" || path.rfind("/_standin/", 0) == 0) {
        control_.handle(exchange);
    } else if (path == "/services/api/json/1.3.0/") {
        api_.handle(exchange);
    } else if (path == "/services/oauth/getRequestToken.mg") {
        oauth_.requestToken(exchange);
    } else if (path == "/services/oauth/authorize.mg") {
        oauth_.authorize(exchange);
    } else if (path == "/services/oauth/getAccessToken.mg") {
        oauth_.accessToken(exchange);
    } else if (exchange.method() == "PUT" && path.size() > 1 &&
               path.find('/', 1) == std::string::npos) {
        upload_.handle(exchange);
    } else if (!web_.handle(exchange)) {
        exchange.record()["endpoint"] = "none";
        if (exchange.method() == "PUT") {
            exchange.respond(404, "uploads go to /<file name>", "text/plain");
        } else {
            exchange.respond(404, "not found", "text/plain");
        }
    }
}

}  // namespace kestrin
