// The upload pipeline against bare baselines, each pair measured in this run:
//   uploads  N images of M MB through the upload manager to kestrin-standin, against a bare
//            libcurl program that digests and PUTs the same files with the same headers;
//   md5      the image record's digest of a 1 GB file, against md5sum;
//   memory   peak resident memory above idle while the pipeline uploads a 1 GB movie;
//   shrink   the whole shrink step on a 24-megapixel JPEG (decode, falling quality factors until
//            the file fits), against the same loop written with libvips's API, in this process;
//   cancel   how long a cancelled upload takes to end while it waits for the service.
// Usage: upload_bench [--images N] [--image-mb N] [--movie-mb N] [--runs N]

#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/VXSmugmugSession.h"
#include "bench/BenchLogging.h"
#include "bench/BenchMode.h"
#include "logging/L4Level.h"
#include "logging/L4Logger.h"
#include "oauth/OAMutableURLRequest.h"
#include "platform/ByteBuffer.h"
#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"
#include "platform/UiThread.h"
#include "support/ServiceStandin.h"
#include "upload/ImageShrinker.h"
#include "upload/VXKestrinUploadHelper.h"
#include "upload/VXKestrinUploadManager.h"
#include "upload/VXSmugMugImageObject.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kestrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Elapsed wall time since a steady-clock point, in seconds.
double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Sorts a copy and returns the element at size/2. With an even count that is the upper middle
// value, for example index 2 of 4. Callers pass runs values, and runs is at least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Resident memory of this process, in bytes.
long residentBytes() {
    // The second field of statm is resident pages, scaled to bytes by the page size. An unreadable
    // or unparsable file yields 0.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// `size` bytes of a given head followed by bytes that do not compress, distinct per seed.
void writeFile(const fs::path& path, uint64_t size, const std::string& head, uint64_t seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    // 1 << 19 words, which is 4 MiB per block.
    std::vector<uint64_t> block(1 << 19);
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    uint64_t written = 0;
    bool first = true;
    while (written < size) {
        for (auto& word : block) {
            // Each word comes from a shift-and-xor step on the running state, so the content does
            // not compress.
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            word = state;
        }
        auto* bytes = reinterpret_cast<char*>(block.data());
        // Only the start of the first block is overwritten with the head. Every later block is
        // pure generated data.
        if (first) std::memcpy(bytes, head.data(), head.size()), first = false;
        // The last block is cut to what remains. For example, 5 MiB is written as 4 MiB and then 1
        // MiB.
        size_t n = std::min<uint64_t>(size - written, block.size() * sizeof(uint64_t));
        if (std::fwrite(bytes, 1, n, f) != n) throw std::runtime_error("write failed");
        written += n;
    }
    std::fclose(f);
}

// Spawns args[0], searched on PATH, with its stdout sent to /dev/null, then waits for it. Returns
// the exit status, or -1 if the spawn fails or the child does not exit normally.
int run(const std::vector<std::string>& args) {
    pid_t pid = 0;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the UI thread (this one) until `done`.
bool runUiUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Returns false once the deadline passes. Each pass gives the run loop a 20 ms slice before
    // done and the deadline are checked again.
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        RunLoop::current().runOnce(20ms);
    }
    return true;
}

// Helper that counts per-image metadata writes and completion reports, and ignores progress.
struct CountingHelper : VXKestrinUploadHelper {
    int completions = 0;
    int written = 0;
    void updateMetaDataForImage(const std::shared_ptr<VXSmugMugImageObject>&) override {
        ++written;
    }
    void uploadComplete() override { ++completions; }
    void updateProgress(const std::string&, int64_t) override {}
};

// A fresh stand-in with a logged-in session; its data is deleted with it.
// The uploads' owner, as in the export controller: joined once every upload has reported.
struct UploadQueue {
    OperationQueue queue{VXKestrinUploadManager::kQueueName, 1};
    UploadQueue() = default;
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;
    // Cancels whatever is left, then waits for the queue through UiThread::waitServing, which is
    // handed a per-slice wait on the queue.
    ~UploadQueue() {
        queue.cancelAllOperations();
        UiThread::waitServing([this](std::chrono::milliseconds slice) {
            return queue.waitUntilAllOperationsAreFinished(slice);
        });
    }
};

struct Service {
    fs::path root;
    std::unique_ptr<test::ServiceStandin> standin;
    std::shared_ptr<VXSmugmugSession> session;
    std::shared_ptr<VXSmugMugAlbum> album;

    explicit Service(fs::path folder) : root(std::move(folder)) {
        fs::create_directories(root);
        standin = std::make_unique<test::ServiceStandin>(root);
        // The token supplies both the oauth_token and the oauth_token_secret used below.
        Value token = standin->newAccessToken();
        session = std::make_shared<VXSmugmugSession>("Kestrin Tester",
                                                     token["oauth_token"].get<std::string>(), 1);
        session->setAccessToken(
            std::make_shared<OAToken>(token["oauth_token"].get<std::string>(),
                                      token["oauth_token_secret"].get<std::string>()));
        std::optional<KError> error;
        if (!session->checkAccess(&error))
            throw std::runtime_error("no access: " + describe(*error));
        auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
        if (!albums || albums->empty()) throw std::runtime_error("no galleries");
        session->setAlbums(*albums);
        album = albums->front();
    }
    ~Service() {
        standin.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// An image record for one file, carrying its stem as version name, its order index, the movie
// flag, its on-disk size, its path and the target album.
std::shared_ptr<VXSmugMugImageObject> record(const fs::path& file, uint64_t albumId, int64_t index,
                                             bool movie = false) {
    auto image =
        VXSmugMugImageObject::initWithDetails({{"kExportKeyVersionName", file.stem().string()}});
    image->setOriginalIndex(index);
    image->setIsMovie(movie);
    image->setImageDataSize(static_cast<int64_t>(fs::file_size(file)));
    image->smugMugImage()->setFileName(file.string());
    image->smugMugImage()->setAlbumId(albumId);
    return image;
}

// The export as the controller runs it: every image queued, then the UI thread turns until the
// helper hears the end.
double pipelineUpload(Service& service, const std::vector<fs::path>& files) {
    std::vector<std::shared_ptr<VXSmugMugImageObject>> images;
    for (size_t i = 0; i < files.size(); ++i)
        images.push_back(record(files[i], service.album->albumId(), static_cast<int64_t>(i)));
    UploadQueue uploads;
    // The manager is told the total up front and runs its operations on this queue.
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(
        static_cast<int64_t>(files.size()), service.session, uploads.queue);
    CountingHelper helper;
    manager->setHelper(&helper);
    const auto start = Clock::now();
    for (const auto& image : images) manager->uploadImage(image);
    // Timing stops at the first uploadComplete. Up to 600 s is allowed before the run counts as
    // failed.
    if (!runUiUntil([&] { return helper.completions > 0; }, 600s))
        throw std::runtime_error("the pipeline did not finish");
    const double elapsed = seconds(start);
    // Draining the remaining operations happens outside the measured time.
    runUiUntil([&] { return manager->pendingOperationCount() == 0; }, 60s);
    // Detached before the local helper goes out of scope at return.
    manager->setHelper(nullptr);
    // A run counts only if there were no errors and every image had its metadata written.
    if (manager->errorCount() != 0 || helper.written != static_cast<int>(files.size()))
        throw std::runtime_error("pipeline uploads failed: " + manager->errorList()->description());
    return elapsed;
}

// Lowercase hex of the MD5 digest, high nibble first, so 16 digest bytes give 32 characters.
std::string md5Hex(const uint8_t* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) text += hex[digest[i] >> 4], text += hex[digest[i] & 15];
    return text;
}

size_t readFromFd(char* buffer, size_t size, size_t count, void* user) {
    ssize_t n = ::read(*static_cast<int*>(user), buffer, size * count);
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

// libcurl write callback that appends the response body to the string in user.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same uploads in the plainest form: digest the file, sign, PUT it from the file with the
// pipeline's headers, one connection for all.
double bareUpload(Service& service, const std::vector<fs::path>& files) {
    // One easy handle serves every file, so libcurl can keep the connection open between PUTs.
    CURL* easy = curl_easy_init();
    const std::string host = "http://" + service.standin->httpHost() + "/";
    const auto start = Clock::now();
    for (const auto& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(fd, &st);
        const auto size = static_cast<size_t>(st.st_size);
        // The file is mapped only to digest it. The mapping does not move the descriptor's offset,
        // so the upload below still reads from byte 0.
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        const std::string md5 = md5Hex(static_cast<const uint8_t*>(map), size);
        ::munmap(map, size);

        const std::string name = file.filename().string();
        // The signer exists only to produce the OAuth Authorization header for a PUT to this URL.
        OAMutableURLRequest signer(host + name, service.session->consumer(),
                                   service.session->accessToken());
        signer.setHTTPMethod("PUT");
        signer.prepare();
        const std::string stem = file.stem().string();
        // In libcurl a header name ending in ';' is sent with an empty value.
        const std::vector<std::string> lines = {
            "User-Agent: KestrinPro/1.7",
            "X-Smug-Version: 1.3.0",
            "X-Smug-ResponseType: JSON",
            "X-Smug-FileName: " + stem + ".jpeg",
            "X-Smug-Caption: " + stem,
            "X-Smug-Title;",
            "Content-MD5: " + md5,
            "X-Smug-AlbumID: " + std::to_string(service.album->albumId()),
            "Content-Type: image/jpeg",
            "Authorization: " + signer.allHTTPHeaderFields().get("Authorization").value_or("")};
        curl_slist* headers = nullptr;
        for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
        std::string answer;
        // The options are set again for each file, because the handle is reused and the header
        // list is freed after every perform.
        curl_easy_setopt(easy, CURLOPT_URL, (host + name).c_str());
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFromFd);
        curl_easy_setopt(easy, CURLOPT_READDATA, &fd);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        CURLcode code = curl_easy_perform(easy);
        curl_slist_free_all(headers);
        ::close(fd);
        // Success needs both a clean transfer and the service's "stat":"ok" in the answer.
        if (code != CURLE_OK || answer.find("\"stat\":\"ok\"") == std::string::npos)
            throw std::runtime_error("bare upload failed: " + answer);
    }
    // The measured time covers digesting, signing and sending, but not the handle cleanup.
    const double elapsed = seconds(start);
    curl_easy_cleanup(easy);
    return elapsed;
}

// The shrink step's loop in the plainest libvips: decode with sequential access, encode at
// falling qualities until the JPEG fits. The size of the last encoding.
size_t vipsShrinkToFit(std::span<const std::uint8_t> data, std::uint64_t limit, int lowestTenth,
                       int& attempts) {
    size_t size = 0;
    attempts = 0;
    // k runs from 9 down to lowestTenth, giving Q 90, 80 and so on. With lowestTenth 5 there are
    // at most five encodings, and if none fits, the last size is returned anyway.
    for (int k = 9; k >= lowestTenth; --k) {
        // The image is decoded again on every attempt, since a sequential-access image is streamed
        // once.
        vips::VImage image = vips::VImage::new_from_buffer(
            data.data(), data.size(), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        void* buffer = nullptr;
        image.write_to_buffer(".jpg", &buffer, &size, vips::VImage::option()->set("Q", k * 10));
        g_free(buffer);
        ++attempts;
        if (size <= limit) break;
    }
    return size;
}

// Peak resident memory above idle while the pipeline uploads one movie, sampled every ms.
long movieMemory(Service& service, const fs::path& movie, double& elapsed) {
    // A single movie record goes through its own queue and manager.
    auto image = record(movie, service.album->albumId(), 0, true);
    UploadQueue uploads;
    auto manager =
        VXKestrinUploadManager::initWithTotalNumberOfImages(1, service.session, uploads.queue);
    CountingHelper helper;
    manager->setHelper(&helper);
    const long idle = residentBytes();
    std::atomic<bool> sampling{true};
    std::atomic<long> peak{idle};
    // The sampler thread polls resident memory about every millisecond. Only this thread writes
    // peak while sampling is on.
    std::thread sampler([&] {
        while (sampling) {
            long now = residentBytes();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto start = Clock::now();
    manager->uploadImage(image);
    const bool done = runUiUntil([&] { return helper.completions > 0; }, 600s);
    elapsed = seconds(start);
    // Sampling stops before the drain below, so the drain does not count toward the peak.
    sampling = false;
    sampler.join();
    runUiUntil([&] { return manager->pendingOperationCount() == 0; }, 60s);
    manager->setHelper(nullptr);
    // A timeout or error is reported only after the sampler is joined and the helper detached.
    if (!done || manager->errorCount() != 0)
        throw std::runtime_error("movie upload failed: " + manager->errorList()->description());
    return peak - idle;
}

// From cancel() to the operation's report, while its upload waits for a slow answer.
double cancelLatency(Service& service, const fs::path& file) {
    service.standin->fault({{"match", "upload"}, {"delay", 10}});
    std::atomic<bool> bodySent{false};
    auto uiLoop = RunLoop::currentShared();
    auto observer = NotificationCenter::defaultCenter().addObserver(
        ImageDataSentNotification, [&](const Notification& n) {
            // Acts only on the report where bytes written equal the total. The wake lets
            // runUiUntil see bodySent without waiting out its slice.
            if (n.userInfo[kImageTotalBytesWritten] != n.userInfo[kImageTotalBytes]) return;
            bodySent = true;
            uiLoop->wakeUp();
        });
    UploadQueue uploads;
    auto manager =
        VXKestrinUploadManager::initWithTotalNumberOfImages(1, service.session, uploads.queue);
    CountingHelper helper;
    manager->setHelper(&helper);
    manager->uploadImage(record(file, service.album->albumId(), 0));
    if (!runUiUntil([&] { return bodySent.load(); }, 120s))
        throw std::runtime_error("the body was not sent");
    std::this_thread::sleep_for(50ms);  // well inside the wait for the answer
    // The clock runs from cancel() to the helper's completion report. The wait's result is not
    // checked, so at worst the time is the 60 s limit.
    const auto start = Clock::now();
    manager->cancel();
    runUiUntil([&] { return helper.completions > 0; }, 60s);
    const double elapsed = seconds(start);
    runUiUntil([&] { return manager->pendingOperationCount() == 0; }, 60s);
    manager->setHelper(nullptr);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    // Each option takes a value. A value that is not a number reads as 0 and is raised to 1. An
    // odd trailing argument is ignored, because the loop needs i+1 < argc.
    int images = bench::pick(50, 3), imageMb = bench::pick(8, 1), movieMb = bench::pick(1024, 16),
        runs = bench::pick(3, 1);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (option == "--images")
            images = std::max(1, value);
        else if (option == "--image-mb")
            imageMb = std::max(1, value);
        else if (option == "--movie-mb")
            movieMb = std::max(1, value);
        else if (option == "--runs")
            runs = std::max(1, value);
        else {
            std::fprintf(stderr,
                         "usage: %s [--images N] [--image-mb N] [--movie-mb N] [--runs N]\n",
                         argv[0]);
            return 2;
        }
    }
    // Line buffering makes each result line appear as soon as it is printed, even when stdout is a
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (VIPS_INIT(argv[0]) != 0) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The shipped level: info lines are formatted.
    bench::configureLogging(logging::L4Level::info());
    // UI-thread work is dispatched to a run-loop dispatcher, the loop that runUiUntil turns on
    // this thread.
    UiThread::setDispatcher(std::make_shared<RunLoopUiDispatcher>());

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "kestrin-upload-bench-XXXXXX");
    // mkdtemp replaces the XXXXXX in place, which is why the writable pattern buffer is passed.
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    const fs::path inputs = root / "inputs";
    fs::create_directories(inputs);
    // Any stage that throws skips the rest, while the cleanup after the try still runs.
    int status = 0;
    try {
        std::printf("upload_bench: %d images of %d MB, a %d MB movie, %d runs each (%s)\n", images,
                    imageMb, movieMb, runs, root.c_str());
        std::vector<fs::path> files;
        for (int i = 0; i < images; ++i) {
            files.push_back(inputs / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
            // The shift turns MB into bytes, for example 8 into 8388608. Seeds i+1 make every
            // file's content differ.
            writeFile(files.back(), static_cast<uint64_t>(imageMb) << 20, "\xFF\xD8\xFF\xE0",
                      static_cast<uint64_t>(i) + 1);
        }

        // 1. Uploads, alternating, each run against a fresh stand-in.
        std::vector<double> ours, bare;
        for (int r = 0; r < runs; ++r) {
            {
                Service service(root / ("service-p" + std::to_string(r)));
                ours.push_back(pipelineUpload(service, files));
            }
            {
                Service service(root / ("service-b" + std::to_string(r)));
                bare.push_back(bareUpload(service, files));
            }
        }
        // Total payload, for example 50 images × 8 MB = 400 MB.
        const double megabytes = static_cast<double>(images) * imageMb;
        std::printf(
            "uploads   pipeline %.3f s (%.0f MB/s)   bare libcurl %.3f s (%.0f MB/s)   "
            "ratio %.3f (goal <= 1.15)\n",
            median(ours), megabytes / median(ours), median(bare), megabytes / median(bare),
            median(ours) / median(bare));
        for (const auto& file : files) fs::remove(file);

        // 2. MD5 of a large file, warm in the page cache for both.
        const fs::path movie = inputs / "Movie.mp4";
        // The explicit length of 12 keeps the embedded zero bytes, where the const char*
        // constructor would stop at the first one.
        writeFile(movie, static_cast<uint64_t>(movieMb) << 20,
                  std::string("\0\0\0\x18"
                              "ftypmp42",
                              12),
                  99);
        // This untimed first pass brings the movie into the page cache.
        run({"md5sum", movie.string()});
        std::vector<double> digest, md5sum;
        for (int r = 0; r < runs; ++r) {
            auto start = Clock::now();
            // The measured time covers building the record from the file and asking for its
            // digest.
            auto image = VXSmugMugImage::initFromFile(movie.string());
            if (!image->md5Sum()) throw std::runtime_error("no digest");
            digest.push_back(seconds(start));
            start = Clock::now();
            if (run({"md5sum", movie.string()}) != 0) throw std::runtime_error("md5sum failed");
            md5sum.push_back(seconds(start));
        }
        // The speed ratio is md5sum time over record time, so a value above 1 means the record was
        // faster.
        std::printf(
            "md5       record %.3f s (%.0f MB/s)   md5sum %.3f s (%.0f MB/s)   speed ratio "
            "%.3f (goal >= 0.9)\n",
            median(digest), movieMb / median(digest), median(md5sum), movieMb / median(md5sum),
            median(md5sum) / median(digest));

        // 3. Memory while a movie goes up.
        {
            Service service(root / "service-movie");
            double elapsed = 0;
            const long above = movieMemory(service, movie, elapsed);
            std::printf(
                "memory    %d MB movie uploaded in %.2f s, peak resident %.1f MB above idle "
                "(goal < 64 MB)\n",
                movieMb, elapsed, static_cast<double>(above) / 1048576.0);
        }
        fs::remove(movie);

        // 4. Shrinking a 24-megapixel JPEG.
        const fs::path photo = inputs / "Photo24MP.jpg";
        {
            // Blurred noise plus two flipped copies form a three-band 8-bit image. The full size,
            // 6000 × 4000, is 24 megapixels.
            vips::VImage base = vips::VImage::gaussnoise(
                bench::pick(6000, 600), bench::pick(4000, 400),
                vips::VImage::option()->set("mean", 128)->set("sigma", 60));
            base = base.gaussblur(1.2);
            vips::VImage colour = base.bandjoin({base.flip(VIPS_DIRECTION_HORIZONTAL),
                                                 base.flip(VIPS_DIRECTION_VERTICAL)})
                                      .cast(VIPS_FORMAT_UCHAR);
            colour.jpegsave(photo.c_str(), vips::VImage::option()->set("Q", 92));
        }
        auto photoBytes = ByteBuffer::mapFile(photo.string());
        // A limit between the sizes at 0.6 and 0.7: four encodings (0.9 down to 0.6) fit it.
        const auto at6 = ImageShrinker::encodeJpeg(photoBytes->bytes(), 0.6f);
        const auto at7 = ImageShrinker::encodeJpeg(photoBytes->bytes(), 0.7f);
        if (!at6 || !at7) throw std::runtime_error("shrink failed");
        // The midpoint of the two encoded sizes.
        const std::uint64_t limit = (at6->size() + at7->size()) / 2;
        std::vector<double> ourShrink, vipsShrink;
        size_t ourSize = 0, vipsSize = 0;
        int ourAttempts = 0, vipsAttempts = 0;
        for (int r = 0; r < runs; ++r) {
            auto start = Clock::now();
            ourAttempts = 0;
            // The floor of 0.5 matches lowestTenth 5 in the libvips loop, and the callback counts
            // each encoding.
            auto encoded = ImageShrinker::shrinkToFit(photoBytes->bytes(), limit, 0.5f, nullptr,
                                                      [&](size_t, float) { ++ourAttempts; });
            ourShrink.push_back(seconds(start));
            if (!encoded) throw std::runtime_error("shrink failed");
            ourSize = encoded->size();
            start = Clock::now();
            vipsSize = vipsShrinkToFit(photoBytes->bytes(), limit, 5, vipsAttempts);
            vipsShrink.push_back(seconds(start));
        }
        // The timings compare like with like only if both loops stopped at the same encoding with
        // the same size.
        if (ourSize != vipsSize || ourAttempts != vipsAttempts)
            throw std::runtime_error("the shrink loops disagree");
        std::printf(
            "shrink    %.1f MB photo to %.1f MB (limit %.1f MB, %d encodings): ours %.3f s   "
            "libvips API loop %.3f s   ratio %.3f (goal <= 1.2)\n",
            fs::file_size(photo) / 1048576.0, ourSize / 1048576.0, limit / 1048576.0, ourAttempts,
            median(ourShrink), median(vipsShrink), median(ourShrink) / median(vipsShrink));

        // 5. Cancelling an upload that waits for the service.
        {
            const fs::path one = inputs / "Cancel.jpg";
            // Seed 7 gives this file content of its own.
            writeFile(one, static_cast<uint64_t>(imageMb) << 20, "\xFF\xD8\xFF\xE0", 7);
            Service service(root / "service-cancel");
            std::printf("cancel    a waiting upload ended %.1f ms after cancel (goal <= 100 ms)\n",
                        cancelLatency(service, one) * 1000.0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    // The dispatcher is cleared only after the temporary tree is gone.
    UiThread::setDispatcher(nullptr);
    return status;
}
