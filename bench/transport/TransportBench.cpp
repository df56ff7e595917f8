// Upload throughput and memory of the asynchronous connection against a raw libcurl PUT of the
// same file to the same loopback server. Usage: transport_bench [megabytes] (default 1024).

#include "bench/BenchMode.h"
#include "platform/RunLoop.h"
#include "platform/URLConnection.h"
#include "tests/support/LoopbackServer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace kestrin;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the process's peak resident set size in kilobytes, as getrusage reports it on Linux. The
// value is a high-water mark, so it never goes down between calls.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Delegate that records how the upload ended. Both failure and success set finished, so the
// run-loop wait ends on either outcome. sent keeps the cumulative total from each progress report,
// so after the last report it holds every body byte written.
struct Done : URLConnectionDelegate {
    bool finished = false;
    int64_t sent = 0;
    std::string error;
    void didSendBodyData(URLConnection&, int64_t, int64_t total, int64_t) override { sent = total; }
    void didFailWithError(URLConnection&, const KError& e) override {
        error = e.description();
        finished = true;
    }
    void connectionDidFinishLoading(URLConnection&) override { finished = true; }
};

// Times one asynchronous PUT of the file, from start until the delegate sees the end. The process
// exits on an error or when the byte count differs from size, so a cut-short transfer can never
// report a high throughput.
double ours(const std::string& url, const std::filesystem::path& file, uint64_t size) {
    HttpRequest request(url);
    request.setHTTPMethod("PUT");
    request.setTimeoutInterval(120);
    request.setHTTPBody(HttpBody::fromFile(file));
    Done done;
    auto start = Clock::now();
    // The returned connection is kept in a local for the whole wait below.
    auto connection = URLConnection::start(request, &done);
    // Turns this thread's run loop until a delegate callback sets finished.
    RunLoop::current().runUntil([&] { return done.finished; });
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done.error.empty() || done.sent != static_cast<int64_t>(size)) {
        std::fprintf(stderr, "upload failed: %s (sent %lld)\n", done.error.c_str(),
                     static_cast<long long>(done.sent));
        std::exit(1);
    }
    return seconds;
}

// Same request through the synchronous call, timed around that call alone. Only the result's
// success is checked, not the number of bytes.
double blocking(const std::string& url, const std::filesystem::path& file) {
    HttpRequest request(url);
    request.setHTTPMethod("PUT");
    request.setTimeoutInterval(120);
    request.setHTTPBody(HttpBody::fromFile(file));
    auto start = Clock::now();
    HttpResult result = URLConnection::sendSynchronousRequest(request);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "blocking upload failed: %s\n", result.error->description().c_str());
        std::exit(1);
    }
    return seconds;
}

// libcurl read callback that fills at most size*count bytes from the descriptor passed through
// user. A read of 0 at end of file ends the body. A failed read aborts the transfer.
size_t readFd(char* buffer, size_t size, size_t count, void* user) {
    ssize_t n = ::read(*static_cast<int*>(user), buffer, size * count);
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}
// Accepts and drops the response body, so libcurl does not print it to stdout.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Baseline upload with a fresh easy handle on each call, timed around curl_easy_perform only.
// Setup and cleanup stay outside the measurement.
double rawCurl(const std::string& url, const std::filesystem::path& file, uint64_t size) {
    int fd = ::open(file.c_str(), O_RDONLY);
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    // With the size known up front, libcurl sends a Content-Length body instead of a chunked one.
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFd);
    curl_easy_setopt(easy, CURLOPT_READDATA, &fd);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    auto start = Clock::now();
    CURLcode rc = curl_easy_perform(easy);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(easy);
    ::close(fd);
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "raw upload failed: %s\n", curl_easy_strerror(rc));
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number parses as 0, which gives an empty body. Otherwise, for
    // example, 1024 becomes 1073741824 bytes.
    const uint64_t megabytes =
        argc > 1 ? std::strtoull(argv[1], nullptr, 10) : bench::pick<uint64_t>(1024, 16);
    const uint64_t size = megabytes * 1024 * 1024;
    auto file = std::filesystem::temp_directory_path() / "kestrin-transport-bench.bin";
    {
        // A sparse file: the disk is not the bottleneck being measured.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // ftruncate extends the file to size without writing blocks. The benchmark gives up before
        // the server starts if this fails.
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
        ::close(fd);
    }

    test::LoopbackServer server;
    std::atomic<uint64_t> received{0};
    // The handler streams the body through the content reader, counting chunks instead of holding
    // the whole upload in memory. The counter is atomic because httplib runs handlers on its own
    // threads.
    server.http().Put("/upload", [&](const httplib::Request&, httplib::Response& res,
                                     const httplib::ContentReader& read) {
        read([&](const char*, size_t n) {
            received += n;
            return true;
        });
        res.set_content("ok", "text/plain");
    });
    server.start();
    const std::string url = server.url("/upload");

    // Best of three rounds, the variants taking turns: the first large transfers after the
    // server starts are slower whichever variant makes them.
    double rawSeconds = 1e9, blockingSeconds = 1e9, ourSeconds = 1e9;
    long rssGrowth = 0;
    // Each variant keeps its fastest round, and the RSS growth keeps its largest.
    for (int round = 0; round < bench::pick(3, 1); ++round) {
        rawSeconds = std::min(rawSeconds, rawCurl(url, file, size));
        blockingSeconds = std::min(blockingSeconds, blocking(url, file));
        // ru_maxrss only rises. The difference therefore counts only how far our upload lifts the
        // process peak above the highest point reached before it, including the raw and blocking
        // uploads.
        const long rssBefore = peakRssKb();
        ourSeconds = std::min(ourSeconds, ours(url, file, size));
        rssGrowth = std::max(rssGrowth, peakRssKb() - rssBefore);
    }
    std::filesystem::remove(file);

    const double mb = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("upload of %.0f MB from a file over loopback\n", mb);
    std::printf("  URLConnection (run loop):  %8.1f MB/s\n", mb / ourSeconds);
    std::printf("  URLConnection (blocking):  %8.1f MB/s\n", mb / blockingSeconds);
    std::printf("  raw libcurl easy PUT:      %8.1f MB/s\n", mb / rawSeconds);
    // Throughput ratio equals the inverse time ratio. For example, raw 2.0 s and ours 2.5 s give
    // 0.80, and a value above 1 means ours was faster.
    std::printf("  ratio ours/raw throughput: %8.2f\n", rawSeconds / ourSeconds);
    std::printf("  peak RSS growth during our uploads: %ld KB (body %.0f MB)\n", rssGrowth, mb);
    return 0;
}
