// standin-bench: signed API calls per second and upload throughput of kestrin-standin on
// loopback, against a raw `curl -T` into the stand-in's discard endpoint as the baseline.

#include "bench/BenchMode.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kConsumerKey = "Hq3VbN8sKd2LxT6wRz0PmJ5cYf9GuA7e";
const std::string kConsumerSecret = "4b74126cc57dc7114f6612f668e1d7f6";
const std::string kToken = "benchtoken0000000000000000000000";
const std::string kTokenSecret = "benchsecret00000000000000000000000000000";

// Letters, digits and "-._~" pass through; every other byte becomes "%" plus two uppercase hex
// digits. A space gives %20, and "é" in UTF-8 gives %C3%A9.
std::string encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', digits[c >> 4], digits[c & 15]};
        }
    }
    return out;
}

// Each random byte becomes two lowercase hex digits, so 16 bytes give a 32-character string.
std::string randomHex(size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    RAND_bytes(buffer.data(), static_cast<int>(bytes));
    std::string out;
    char pair[3];
    for (unsigned char b : buffer) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// The Authorization header of an OAuth 1.0 HMAC-SHA1 request (RFC 5849).
std::string authorization(const std::string& method, const std::string& baseUri,
                          std::vector<std::pair<std::string, std::string>> parameters) {
    // A fresh nonce and the current second make each signed request distinct.
    std::string nonce = randomHex(16);
    std::string stamp = std::to_string(std::time(nullptr));
    std::vector<std::pair<std::string, std::string>> oauth = {
        {"oauth_consumer_key", kConsumerKey},
        {"oauth_token", kToken},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", stamp},
        {"oauth_nonce", nonce},
        {"oauth_version", "1.0"}};
    // Names and values are encoded before sorting, so pairs are ordered by encoded name and then
    // encoded value.
    for (auto& p : parameters) p = {encode(p.first), encode(p.second)};
    for (const auto& p : oauth) parameters.emplace_back(encode(p.first), encode(p.second));
    std::sort(parameters.begin(), parameters.end());
    std::string normalized;
    for (const auto& [name, value] : parameters) {
        // Pairs are joined as name=value with "&", for example
        // "method=smugmug.albums.get&oauth_consumer_key=...".
        normalized += (normalized.empty() ? "" : "&") + name + "=" + value;
    }
    // The normalized string is encoded a second time as a whole, so its "=" becomes %3D and its
    // "&" becomes %26 inside the base string.
    std::string base = method + "&" + encode(baseUri) + "&" + encode(normalized);
    // The key is the two encoded secrets joined by "&".
    std::string key = encode(kConsumerSecret) + "&" + encode(kTokenSecret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(base.data()), base.size(), digest, &length);
    unsigned char signature[64];
    // Base64 of the 20-byte SHA-1 digest is 28 characters ending in "=". With its terminating NUL
    // it fits easily in the 64-byte buffer.
    int signatureLength = EVP_EncodeBlock(signature, digest, static_cast<int>(length));
    std::string header = "OAuth ";
    // Each oauth parameter goes into the header with a trailing ", ", and the signature closes the
    // list.
    for (const auto& [name, value] : oauth) header += name + "=\"" + encode(value) + "\", ";
    header += "oauth_signature=\"" +
              encode(std::string(reinterpret_cast<char*>(signature), signatureLength)) + "\"";
    return header;
}

// A curl write callback that appends the chunk to the std::string passed as write data. Returning
// the full size tells curl every byte was taken; any other value would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Standin {
    pid_t pid = -1;
    std::string host;  // 127.0.0.1:PORT

    bool start(const fs::path& folder) {
        // The seed holds one account with a 4 GiB file size limit (4 << 30) and album 1, which the
        // uploads later name in X-Smug-AlbumID. It also holds the bench's access token.
        nlohmann::json seed = {
            {"Accounts",
             {{{"Name", "Bench"},
               {"FileSizeLimit", uint64_t(4) << 30},
               {"Albums", {{{"id", 1}, {"Title", "Bench"}}}},
               {"AccessTokens",
                {{{"oauth_token", kToken}, {"oauth_token_secret", kTokenSecret}}}}}}}};
        std::ofstream(folder / "seed.json") << seed.dump();
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, and the child closes the read
        // end.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string data = (folder / "data").string(), seedPath = (folder / "seed.json").string();
        std::vector<std::string> args = {
            KESTRIN_STANDIN_BINARY, "--data", data, "--seed", seedPath, "--listen", "127.0.0.1:0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return false;
        // The parent closes its write end, so the read below sees end of file if the child exits
        // before printing a full line.
        close(pipeFds[1]);
        std::string line;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(pipeFds[0]);
        auto at = line.find("http=");
        if (at == std::string::npos) return false;
        host = line.substr(at + 5, line.find(' ', at) - at - 5);
        return true;
    }
    // Sends SIGTERM and waits so the child is reaped. pid is reset, so a second stop does nothing.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
};

// Signed smugmug.albums.get calls on one kept-alive connection per thread for `seconds`.
double apiCallsPerSecond(const std::string& host, int threads, double seconds) {
    // The counters are shared by every worker through the by-reference capture, so they must be
    // atomic.
    std::atomic<long> calls{0}, failures{0};
    // The deadline is fixed once, so every thread stops taking new calls at the same moment.
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds));
    std::vector<std::thread> workers;
    auto started = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Each thread has its own handle, and reusing it across perform calls lets curl keep
            // its connection open.
            CURL* curl = curl_easy_init();
            std::string base = "http://" + host + "/services/api/json/1.3.0/";
            std::string url = base + "?method=smugmug.albums.get";
            std::string body;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            while (Clock::now() < until) {
                // Each call is signed again, because the nonce and timestamp change. The base URI
                // excludes the query, whose method parameter is signed as a pair.
                std::string header = "Authorization: " +
                                     authorization("GET", base, {{"method", "smugmug.albums.get"}});
                // The header list is rebuilt for each call and freed right after the perform that
                // used it.
                curl_slist* list = curl_slist_append(nullptr, header.c_str());
                curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
                body.clear();
                CURLcode result = curl_easy_perform(curl);
                curl_slist_free_all(list);
                // A call counts only if the transfer worked and the body shows "stat":"ok".
                // Anything else counts as a failure.
                if (result != CURLE_OK || body.find("\"stat\":\"ok\"") == std::string::npos) {
                    ++failures;
                } else {
                    ++calls;
                }
            }
            curl_easy_cleanup(curl);
        });
    }
    for (auto& w : workers) w.join();
    // Elapsed time runs from before the threads start until after the last join. It includes
    // thread start-up and the call each thread began just before the deadline.
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (failures) std::cerr << "  " << failures << " calls failed\n";
    // Only successful calls count, so failures lower the rate without being hidden.
    return calls / elapsed;
}

// A request to the stand-in's control endpoint; the answer's body, empty on failure.
std::string controlRequest(const std::string& host, const char* method, const std::string& path) {
    CURL* curl = curl_easy_init();
    std::string url = "http://" + host + path, body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // On failure the body is empty. In lastUploadTimes that parses to a discarded value without
    // "Requests", which gives {-1, -1}.
    return result == CURLE_OK ? body : std::string();
}

// The stand-in's own account of its latest upload: milliseconds receiving the body and
// finishing it (the digest's and the writer's backlog, the flush); {-1, -1} when not found.
// The record is emptied first, so that each look reads the upload and little else.
std::pair<double, double> lastUploadTimes(const std::string& host) {
    // With exceptions off, an empty or malformed answer gives a discarded value, and the contains
    // check below rejects it.
    auto answer =
        nlohmann::json::parse(controlRequest(host, "GET", "/_standin/requests"), nullptr, false);
    // The record is cleared right after reading, so the next upload's entry stands almost alone.
    controlRequest(host, "DELETE", "/_standin/requests");
    std::pair<double, double> times{-1, -1};
    if (!answer.contains("Requests")) return times;
    // When several upload entries are present, the last one read wins.
    for (const auto& request : answer["Requests"]) {
        if (request.value("endpoint", "") == "upload" && request.contains("receive_ms"))
            times = {request.value("receive_ms", -1.0), request.value("finish_ms", -1.0)};
    }
    return times;
}

// CPU seconds (user and system) that a process has used so far.
double processCpuSeconds(pid_t pid) {
    // Fields are counted from just after the command name's closing ")". rfind finds the last ")",
    // which copes with a name that contains ")" or spaces, and +2 skips ") ". The field after that
    // is number 3, so the loop reads user ticks at 14 and system ticks at 15.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    // Ticks become seconds through the clock rate: 250 ticks at 100 per second give 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of the calling thread only, so other threads of this process do not count.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs curl with the arguments; returns wall seconds, or a negative number on failure. Adds the
// CPU seconds curl used to `cpuSeconds` when given.
double timedCurl(const std::vector<std::string>& arguments, const fs::path& output,
                 double* cpuSeconds = nullptr) {
    // "-s" hides the progress output and "-S" still shows errors. "-o" sends the answer body to
    // output.
    std::vector<std::string> args = {"curl", "-s", "-S", "-o", output.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto started = Clock::now();
    pid_t pid;
    // posix_spawnp looks curl up on PATH. A failed spawn returns -1 before any waiting.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and fills in the resource use it accumulated, including user and
    // system CPU time.
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (cpuSeconds) {
        *cpuSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    // Only a normal exit with status 0 counts. curl exits non-zero on a failed transfer, and this
    // returns -1 for it.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Reads in 1 MiB chunks. The last, partial chunk leaves the stream failed but gcount above 0, so
// the loop still hashes it: a 2.5 MiB file is hashed as 1, 1 and 0.5 MiB.
std::string fileMd5(const fs::path& path) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string out;
    char pair[3];
    // The digest becomes lowercase hex, 32 characters for MD5, as sent in Content-MD5.
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults come from bench::pick: 512 MB, 3 runs and 3 s per API phase, or 8 MB, 1 run and 0.3
    // s.
    uint64_t sizeMb = kestrin::bench::pick<uint64_t>(512, 8);
    int runs = kestrin::bench::pick(3, 1);
    double seconds = kestrin::bench::pick(3.0, 0.3);
    // Options come in name-value pairs. Unknown names are skipped, and a value that is not a
    // number throws from stoull, stoi or stod.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--size-mb") sizeMb = std::stoull(argv[i + 1]);
        if (option == "--runs") runs = std::stoi(argv[i + 1]);
        if (option == "--seconds") seconds = std::stod(argv[i + 1]);
    }
    // curl's global set-up runs once, before any thread creates a handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    fs::path folder = fs::temp_directory_path() / ("standin-bench-" + randomHex(4));
    fs::create_directories(folder);
    Standin standin;
    if (!standin.start(folder)) {
        std::cerr << "standin-bench: cannot start " << KESTRIN_STANDIN_BINARY << "\n";
        return 1;
    }
    std::cout << "kestrin-standin at " << standin.host << " (" << KESTRIN_STANDIN_BINARY << ")\n";

    double one = apiCallsPerSecond(standin.host, 1, seconds);
    double four = apiCallsPerSecond(standin.host, 4, seconds);
    std::printf("signed API calls (smugmug.albums.get), 1 connection:  %8.0f calls/s\n", one);
    std::printf("signed API calls (smugmug.albums.get), 4 connections: %8.0f calls/s\n", four);

    // A JPEG-looking file: the stand-in recognises images by their first bytes.
    fs::path file = folder / "upload.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        // One random 1 MiB block is written sizeMb times, so the file is sizeMb MiB: 512 gives
        // 536,870,912 bytes.
        std::vector<char> block(1 << 20);
        RAND_bytes(reinterpret_cast<unsigned char*>(block.data()), static_cast<int>(block.size()));
        const unsigned char head[] = {0xFF, 0xD8, 0xFF, 0xE0};
        for (uint64_t i = 0; i < sizeMb; ++i) {
            if (i == 0) std::memcpy(block.data(), head, sizeof head);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            if (i == 0) block[0] = 1;
        }
    }
    // The digest is computed once and sent as Content-MD5 on every upload run.
    std::string md5 = fileMd5(file);  // warms the page cache too
    double megabytes = static_cast<double>(sizeMb);
    std::vector<double> uploads, discards, digests, uploadCpu, senderCpu, digestCpu;
    std::vector<double> uploadSeconds, receiving, finishing;
    uint64_t imageId = 0;
    // The API calls above filled the stand-in's record of requests.
    controlRequest(standin.host, "DELETE", "/_standin/requests");
    // Each run does one signed upload, one discard upload and one local MD5 of the same file,
    // recording times and CPU for each.
    for (int run = 0; run < runs; ++run) {
        std::string base = "http://" + standin.host + "/upload.jpg";
        std::vector<std::string> upload = {"-T", file.string(),
                                           "-H", "Authorization: " + authorization("PUT", base, {}),
                                           "-H", "X-Smug-Version: 1.3.0",
                                           "-H", "X-Smug-ResponseType: JSON",
                                           "-H", "X-Smug-AlbumID: 1",
                                           "-H", "Content-MD5: " + md5,
                                           "-H", "Content-Type: image/jpeg",
                                           base};
        // From the second run on, the ImageID header goes in before the URL, the last argument.
        if (imageId) {
            // Replacing keeps one copy on disk, however many runs.
            upload.insert(upload.end() - 1, {"-H", "X-Smug-ImageID: " + std::to_string(imageId)});
        }
        double curlCpu = 0;
        const double standinCpuBefore = processCpuSeconds(standin.pid);
        double seconds = timedCurl(upload, folder / "answer.json", &curlCpu);
        uploadCpu.push_back(processCpuSeconds(standin.pid) - standinCpuBefore);
        senderCpu.push_back(curlCpu);
        std::ifstream in(folder / "answer.json");
        auto answer = nlohmann::json::parse(in, nullptr, false);
        if (seconds < 0 || answer.is_discarded() || answer.value("stat", "") != "ok") {
            std::cerr << "standin-bench: upload failed: " << answer.dump() << "\n";
            standin.stop();
            fs::remove_all(folder);
            return 1;
        }
        // The returned id names the image the next run replaces.
        imageId = answer["Image"]["id"].get<uint64_t>();
        // Throughput is megabytes over wall seconds: 512 MB in 2.0 s gives 256 MB/s.
        uploads.push_back(megabytes / seconds);
        uploadSeconds.push_back(seconds);
        auto [receiveMs, finishMs] = lastUploadTimes(standin.host);
        receiving.push_back(receiveMs / 1000);
        finishing.push_back(finishMs / 1000);
        // The same file is sent to the discard endpoint with no signature or headers, as the
        // transfer-only baseline.
        double discard =
            timedCurl({"-T", file.string(), "http://" + standin.host + "/_standin/discard"},
                      folder / "discard.json");
        if (discard < 0) {
            std::cerr << "standin-bench: discard upload failed\n";
            standin.stop();
            fs::remove_all(folder);
            return 1;
        }
        discards.push_back(megabytes / discard);
        // One core's MD5 bounds what the stand-in can take: measured between the uploads, so
        // that both see the same load on a shared machine.
        auto digestStarted = Clock::now();
        // The thread CPU clock measures only this thread's hashing, which is the one-core figure
        // the ratios compare against.
        const double digestCpuBefore = threadCpuSeconds();
        fileMd5(file);
        digests.push_back(megabytes /
                          std::chrono::duration<double>(Clock::now() - digestStarted).count());
        digestCpu.push_back(threadCpuSeconds() - digestCpuBefore);
    }
    // Each list is sorted so that the element at size / 2 is its median, the upper middle for an
    // even count.
    std::sort(uploads.begin(), uploads.end());
    std::sort(discards.begin(), discards.end());
    std::sort(digests.begin(), digests.end());
    for (auto* list : {&uploadCpu, &senderCpu, &digestCpu, &uploadSeconds, &receiving, &finishing})
        std::sort(list->begin(), list->end());
    // With 3 runs the index is 1, the middle of the three sorted values.
    double upload = uploads[uploads.size() / 2], discard = discards[discards.size() / 2],
           digest = digests[digests.size() / 2];
    std::printf("upload of %llu MB (signed PUT, MD5 checked, stored), median of %d: %8.1f MB/s\n",
                static_cast<unsigned long long>(sizeMb), runs, upload);
    std::printf("raw curl -T into /_standin/discard, median of %d:          %8.1f MB/s\n", runs,
                discard);
    std::printf("MD5 of the file on one core (bench process), median of %d: %8.1f MB/s\n", runs,
                digest);
    std::printf("ratio upload / MD5 speed: %.2f (goal: 0.90 or more)\n", upload / digest);
    std::printf("ratio upload / discard: %.2f (the discard endpoint neither digests nor stores)\n",
                upload / discard);
    // Figures that load does not move. Whenever other work keeps both cores busy, the
    // scheduler shares them between sessions: the stand-in's threads and curl then split one
    // session's share while the MD5 above had it alone, and the speed ratio falls towards
    // MD5 / (stand-in + curl) below, however well the work overlaps on two free cores.
    const double standinCpu = uploadCpu[uploadCpu.size() / 2],
                 curlCpu = senderCpu[senderCpu.size() / 2],
                 digestAlone = digestCpu[digestCpu.size() / 2];
    // Each median is taken over its own sorted list, so the three figures can come from different
    // runs.
    std::printf("CPU per upload, median: stand-in %.2f s, curl %.2f s; MD5 of the file %.2f s\n",
                standinCpu, curlCpu, digestAlone);
    std::printf(
        "CPU beside the digest: %.2f s, %.2f of the MD5's (two cores keep up with one core's MD5 "
        "while it stays below 1)\n",
        standinCpu + curlCpu - digestAlone, (standinCpu + curlCpu - digestAlone) / digestAlone);
    // Where an upload's time goes: what is neither receiving nor finishing is curl's start, the
    // request's checks and the answer.
    std::printf(
        "time per upload, median: %.3f s in curl; the stand-in received for %.3f s and "
        "finished in %.3f s\n",
        uploadSeconds[uploadSeconds.size() / 2], receiving[receiving.size() / 2],
        finishing[finishing.size() / 2]);
    standin.stop();
    fs::remove_all(folder);
    curl_global_cleanup();
    return 0;
}
