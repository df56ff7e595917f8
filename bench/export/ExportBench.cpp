// The whole export as a user runs it: `kestrin-host export --headless` loads the plug-in bundle and
// exports a library to kestrin-standin; each run is one process, measured from outside (wall time,
// peak resident memory from wait4). Measured, in alternating rounds:
//   first   a fresh library of S photos and one of L photos exported to a fresh stand-in;
//   second  both exported again, all unchanged (nothing is sent);
//   bare    the same images rendered by the host's renderer and sent by a bare libcurl PUT loop
//           with the plug-in's headers, one process per run (this program with --baseline).
// Goals: time per image at L at most 1.1x that at S; peak memory at L at most 1.2x that at S; the
// export at most 1.25x the bare loop. Printed, never asserted.
// Usage: export_bench [--small N] [--large N] [--rounds N]

#include "api/VXSmugmugSession.h"
#include "bench/BenchLogging.h"
#include "bench/BenchMode.h"
#include "host/LibraryDatabase.h"
#include "host/Renderer.h"
#include "logging/L4Level.h"
#include "oauth/OAMutableURLRequest.h"
#include "oauth/OAToken.h"
#include "platform/BundleIdentifier.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinAccountPreferences.h"
#include "settings/VXKestrinPreferences.h"
#include "support/ServiceStandin.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Handed to posix_spawn, so every child inherits the private environment set up by
// privateEnvironment.
extern char** environ;

using namespace kestrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAccount = "Kestrin Tester";

// Upper median for even counts: of two values, the larger.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first three fields of /proc/loadavg, averages over 1, 5 and 15 minutes; zeros when the file
// cannot be read.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// The last `bytes` characters of a log, or all of it when shorter, to go into error messages.
std::string tail(const fs::path& file, size_t bytes = 2000) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

struct ProcessRun {
    // -1 until the child has been waited for; then its exit code, or 128 + signal.
    int status = -1;
    double seconds = 0;
    double peakMegabytes = 0;  // the child's own peak resident memory
};

// Runs the program with standard output and error into files; waits with wait4 for its figures.
ProcessRun runProcess(const std::vector<std::string>& args, const fs::path& out,
                      const fs::path& err) {
    // argv borrows the strings of `args`, which must outlive the spawn.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a child that reads input gets end of file at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Truncated on each open, so each file holds only this run's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ProcessRun run;
    pid_t pid = 0;
    const auto start = Clock::now();
    // posix_spawn takes argv[0] as a path with no PATH search, so callers pass full paths (the
    // host program, /proc/self/exe).
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    rusage usage{};
    // Retries only when interrupted by a signal; wait4 also fills `usage` with the child's own
    // resource figures.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    // Wall time from just before the spawn to the reaped exit, so start-up and shutdown are
    // counted.
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A child killed by a signal reports 128 + signal, as shells do: SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // ru_maxrss is in kilobytes on Linux; dividing by 1024 gives the megabytes printed.
    run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

// Distinct photos of a few hundred KB with a caption and keywords: crops of one noise field at
// shifting offsets, each brightened a little differently.
void makePhotos(const fs::path& folder, int count, int width, int height) {
    fs::create_directories(folder);
    // The field is 64 pixels larger each way, so crops at offsets 0 to 63 always stay inside it.
    vips::VImage field =
        vips::VImage::gaussnoise(width + 64, height + 64,
                                 vips::VImage::option()->set("mean", 128)->set("sigma", 24))
            .gaussblur(0.7);
    // Three bands from the field and its two flips, cast to 8-bit sRGB and held in memory, so the
    // crops do not recompute the noise and blur.
    field =
        field.bandjoin({field.flip(VIPS_DIRECTION_HORIZONTAL), field.flip(VIPS_DIRECTION_VERTICAL)})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .copy_memory();
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        const fs::path path = folder / name;
        // Offsets i % 64 and (i / 64) % 64 give 4096 distinct crops, and adding i % 7 brightens
        // them: photo 65 is cut at (1, 1) and brightened by 2.
        vips::VImage photo = field.extract_area(i % 64, (i / 64) % 64, width, height) + (i % 7);
        // The crop is cast back to 8 bits, because the addition can widen the pixel format, and
        // saved at JPEG quality 88.
        photo.cast(VIPS_FORMAT_UCHAR).jpegsave(path.c_str(), vips::VImage::option()->set("Q", 88));
        auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        // The IPTC caption and keywords go into the saved JPEG, so the export has metadata to
        // send.
        Exiv2::IptcData& iptc = image->iptcData();
        iptc["Iptc.Application2.Caption"] = "Harbour at dawn, frame " + std::to_string(i);
        for (const std::string& keyword :
             std::vector<std::string>{"Harbour", "Boats", "Roll " + std::to_string(i / 36)}) {
            Exiv2::Iptcdatum datum(Exiv2::IptcKey("Iptc.Application2.Keywords"));
            datum.setValue(keyword);
            iptc.add(datum);
        }
        image->writeMetadata();
    }
}

// A stand-in of the service with the plug-in logged in and a gallery remembered, as after
// `kestrin-account login` and `kestrin-account gallery`; its data goes with it.
struct Service {
    fs::path root;
    std::unique_ptr<test::ServiceStandin> standin;
    std::string token, secret;
    uint64_t albumId = 0;

    explicit Service(fs::path folder) : root(std::move(folder)) {
        fs::create_directories(root);
        standin = std::make_unique<test::ServiceStandin>(root);
        const std::string feed =
            "http://" + standin->httpHost() + "/downloads/KestrinProVersion.xml";
        ::setenv("KESTRIN_UPDATE_URL", feed.c_str(), 1);
        Value answer = standin->newAccessToken();
        token = answer["oauth_token"].get<std::string>();
        secret = answer["oauth_token_secret"].get<std::string>();
        const Value state = standin->control("GET", "state");
        // The account's first gallery becomes the remembered gallery; with none the setup stops.
        for (const auto& account : state["Accounts"])
            if (account.value("Name", "") == kAccount && !account["Albums"].empty())
                albumId = account["Albums"][0]["id"].get<uint64_t>();
        if (!albumId) throw std::runtime_error("the stand-in has no gallery");
        // A non-zero result from storing the token is taken as failure and stops the setup.
        if (OAToken(token, secret).storeInDefaultKeychainWithAppName(kKeychainAppName, kAccount))
            throw std::runtime_error("cannot store the token");
        auto preferences = VXKestrinPreferences::sharedDefaults();
        // The preferences as after a login: the token as connection key, the gallery as last
        // gallery, the account as user name.
        VXKestrinAccountPreferences details;
        details.setConnectionKey(token);
        details.setLastGalleryID(albumId);
        preferences->setAccountDetails(details, kAccount);
        preferences->setObject(Value(kAccount), prefs::kUserName);
        // The plug-in reads them from their file.
        VXKestrinPreferences::cleanup();
    }
    ~Service() {
        standin.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Gallery listings ("smugmug.images.get") the service answered so far.
    int listings() {
        int count = 0;
        // Counts each recorded request whose target carries the image-listing method.
        for (const auto& request : standin->requests())
            count +=
                request.value("target", "").find("method=smugmug.images.get") != std::string::npos;
        return count;
    }

    // How many images the account holds, and how many were replaced after their first upload.
    std::pair<size_t, size_t> images() {
        size_t count = 0, replaced = 0;
        const Value state = standin->control("GET", "state");
        for (const auto& account : state["Accounts"]) {
            if (account.value("Name", "") != kAccount) continue;
            for (const auto& image : account.value("Images", Value::array())) {
                ++count;
                // A Serial other than 1 counts as a replacement; an image without one counts as
                // first uploaded.
                if (image.value("Serial", 1) != 1) ++replaced;
            }
        }
        return {count, replaced};
    }
};

struct Library {
    std::string name;  // also the project: the folder that holds the photos
    int count = 0;
    // `database` is the working copy; `pristine` is its state right after import.
    fs::path database, pristine;
};

// kestrin-host with the library; its output kept in `logs`.
ProcessRun host(const Library& library, const std::vector<std::string>& command,
                const fs::path& logs, const std::string& tag) {
    // KESTRIN_HOST_PROGRAM gives the host's path, which posix_spawn needs in full.
    std::vector<std::string> args = {KESTRIN_HOST_PROGRAM, "--library", library.database.string()};
    args.insert(args.end(), command.begin(), command.end());
    ProcessRun run = runProcess(args, logs / (tag + ".out"), logs / (tag + ".err"));
    // Any non-zero status stops the whole measurement, carrying the tail of this run's error log.
    if (run.status != 0)
        throw std::runtime_error("kestrin-host " + command.front() + " (" + tag +
                                 ") failed with status " + std::to_string(run.status) + ":\n" +
                                 tail(logs / (tag + ".err")));
    return run;
}

void restorePristine(const Library& library) {
    // The journal side files are removed first, so the restored copy is not joined with journal
    // data left by the last run.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        fs::remove(library.database.string() + suffix);
    fs::copy_file(library.pristine, library.database, fs::copy_options::overwrite_existing);
}

void expectImages(Service& service, size_t count, const std::string& what) {
    auto [held, replaced] = service.images();
    // Exactly one image per photo and none replaced: a second export that sent anything again
    // would show as replaced.
    if (held != count || replaced != 0)
        throw std::runtime_error(what + ": the service holds " + std::to_string(held) +
                                 " images (" + std::to_string(replaced) + " replaced), not " +
                                 std::to_string(count));
}

// ---- The baseline, in a process of its own -------------------------------------------------

std::string md5Hex(const uint8_t* data, size_t size) {
    // The digest as 32 lowercase hex characters, sent as Content-MD5.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Each byte gives two hex digits, high nibble first.
    for (unsigned i = 0; i < length; ++i) text += hex[digest[i] >> 4], text += hex[digest[i] & 15];
    return text;
}

struct Cursor {
    const uint8_t* data;
    size_t left;
};

// libcurl read callback: copies at most size * count bytes and advances the cursor; returning 0 at
// the end finishes the upload body.
size_t readFromMemory(char* buffer, size_t size, size_t count, void* user) {
    auto* cursor = static_cast<Cursor*>(user);
    const size_t n = std::min(size * count, cursor->left);
    std::memcpy(buffer, cursor->data, n);
    cursor->data += n;
    cursor->left -= n;
    return n;
}

// libcurl write callback: keeps the whole answer; it reports every byte as taken, so the transfer
// goes on.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// URL-encodes a header value, giving empty text when escaping yields nothing.
std::string escaped(CURL* easy, const std::string& text) {
    char* out = curl_easy_escape(easy, text.c_str(), static_cast<int>(text.size()));
    std::string result = out ? out : "";
    curl_free(out);
    return result;
}

// Every image of the library rendered as the host renders it, written where the host writes it,
// digested and sent with the plug-in's headers, one connection for all.
int baseline(const fs::path& libraryPath, const fs::path& scratch, const std::string& token,
             const std::string& secret, uint64_t albumId) {
    std::optional<KError> error;
    auto library = LibraryDatabase::open(libraryPath, false, &error);
    if (!library) return 1;
    // Default render options, the same renderer the host uses for its export.
    Renderer renderer(RenderOptions{});
    // A session built directly with the token pair, so that requests are signed with the consumer
    // and this access token.
    auto session = std::make_shared<VXSmugmugSession>(kAccount, token, 1);
    session->setAccessToken(std::make_shared<OAToken>(token, secret));
    const char* uploadHost = std::getenv("KESTRIN_UPLOAD_HOST");
    const std::string base = std::string("http://") + (uploadHost ? uploadHost : "") + "/";
    fs::create_directories(scratch);
    CURL* easy = curl_easy_init();
    for (const auto& record : library->images()) {
        std::string problem;
        ExportData data = renderer.render(record, &problem);
        // An empty rendering stops the baseline with status 1.
        if (data.size() == 0) {
            std::fprintf(stderr, "render failed: %s\n", problem.c_str());
            return 1;
        }
        const std::string name = record.metadata.versionName + ".jpg";
        {
            std::ofstream out(scratch / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::streamsize>(data.size()));
        }
        const std::string md5 = md5Hex(data.data(), data.size());
        // Signs a PUT to the same address; only the resulting Authorization header is copied into
        // the curl request.
        OAMutableURLRequest signer(base + name, session->consumer(), session->accessToken());
        signer.setHTTPMethod("PUT");
        signer.prepare();
        std::string keywords;
        // Keywords are joined with "; ": {"Harbour", "Boats"} gives "Harbour; Boats".
        for (const auto& keyword : record.metadata.keywords)
            keywords += (keywords.empty() ? "" : "; ") + keyword;
        std::vector<std::string> lines = {
            "User-Agent: KestrinPro/1.7",
            "X-Smug-Version: 1.3.0",
            "X-Smug-ResponseType: JSON",
            "X-Smug-FileName: " + name,
            "X-Smug-Keywords: " + escaped(easy, keywords),
            "X-Smug-Caption: " + escaped(easy, record.metadata.caption.value_or("")),
            "Content-MD5: " + md5,
            "X-Smug-AlbumID: " + std::to_string(albumId),
            "Content-Type: image/jpeg",
            "Authorization: " + signer.allHTTPHeaderFields().get("Authorization").value_or("")};
        // The header list is built for each image and freed right after its transfer.
        curl_slist* headers = nullptr;
        for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
        Cursor cursor{data.data(), data.size()};
        std::string answer;
        // The one easy handle is reused for every image, so libcurl can keep its connection open
        // between uploads.
        curl_easy_setopt(easy, CURLOPT_URL, (base + name).c_str());
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readFromMemory);
        curl_easy_setopt(easy, CURLOPT_READDATA, &cursor);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        const CURLcode code = curl_easy_perform(easy);
        curl_slist_free_all(headers);
        fs::remove(scratch / name);
        // Success needs both a completed transfer and an "ok" status in the answer text.
        if (code != CURLE_OK || answer.find("\"stat\":\"ok\"") == std::string::npos) {
            std::fprintf(stderr, "upload failed: %s %s\n", curl_easy_strerror(code),
                         answer.c_str());
            return 1;
        }
    }
    curl_easy_cleanup(easy);
    return 0;
}

// ---- The measurements ----------------------------------------------------------------------

struct Figures {
    // One entry per round, in seconds and megabytes.
    std::vector<double> seconds, peak;
    void add(const ProcessRun& run) {
        seconds.push_back(run.seconds);
        peak.push_back(run.peakMegabytes);
    }
    // Median wall time per image in milliseconds: 12 s for 100 photos gives 120 ms.
    double perImageMs(int count) const { return median(seconds) * 1000.0 / count; }
    // Median of the child's peak resident memory, in megabytes.
    double peakMb() const { return median(peak); }
};

// A private HOME and XDG folders under `root`, for this process and every child: the bench
// never touches the user's preferences, keychain or photo library.
void privateEnvironment(const fs::path& root) {
    // Each variable points at its own new folder under `root`, for this process and every child it
    // starts.
    for (const auto& [variable, folder] :
         std::vector<std::pair<const char*, const char*>>{{"HOME", "home"},
                                                          {"XDG_CONFIG_HOME", "config"},
                                                          {"XDG_DATA_HOME", "data"},
                                                          {"XDG_CACHE_HOME", "cache"},
                                                          {"TMPDIR", "tmp"}}) {
        fs::create_directories(root / folder);
        ::setenv(variable, (root / folder).c_str(), 1);
    }
    ::setenv("KESTRIN_KEYCHAIN", "file", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// `self` is this program's own path, used to start the baseline in its own process.
int measure(const char* self, int small, int large, int rounds) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX; TMPDIR is read before privateEnvironment points it
    // into the new folder.
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "kestrin-export-bench-XXXXXX");
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    const fs::path logs = root / "logs";
    fs::create_directories(logs);
    // Set after the folder exists and before any child starts, so all children inherit it.
    privateEnvironment(root / "env");
    int status = 0;
    try {
        // 1024x768 photos, or 320x240 in quick mode.
        const int width = bench::pick(1024, 320), height = bench::pick(768, 240);
        const std::string startLoad = loadAverage();
        // One set of photos; the small library holds the first of them.
        Library libraries[2] = {{"Small", small, {}, {}}, {"Large", large, {}, {}}};
        makePhotos(root / "photos" / "Large", large, width, height);
        fs::create_directories(root / "photos" / "Small");
        // Hard links: the small library's photos are the large library's first ones, with the same
        // names and bytes.
        for (int i = 0; i < small; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            fs::create_hard_link(root / "photos" / "Large" / name,
                                 root / "photos" / "Small" / name);
        }
        // Sizes come from the large folder, giving the average printed per photo.
        uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(root / "photos" / "Large"))
            bytes += entry.file_size();
        // Each library is imported once; the copy made right after import is restored before every
        // first export.
        for (auto& library : libraries) {
            library.database = root / (library.name + ".sqlite");
            library.pristine = root / (library.name + ".pristine");
            host(library, {"import", (root / "photos" / library.name).string()}, logs,
                 "import-" + library.name);
            fs::copy_file(library.database, library.pristine);
        }
        std::printf(
            "export_bench: %d and %d photos of %dx%d, %.0f KB each on average, %d alternating "
            "rounds, medians; load average at the start %s (the machine is shared)\n",
            small, large, width, height, static_cast<double>(bytes) / large / 1024.0, rounds,
            startLoad.c_str());

        Figures first[2], second[2], bare[2];
        int listingsFirst = 0, listingsSecond = 0;
        // Each round runs small then large, alternating, so both see similar machine load.
        for (int round = 0; round < rounds; ++round) {
            const std::string r = std::to_string(round);
            for (int which = 0; which < 2; ++which) {
                const Library& library = libraries[which];
                // Restoring makes every first export start from a library that was never exported.
                restorePristine(library);
                Service service(root / ("service-" + library.name + r));
                first[which].add(host(library, {"export", "--project", library.name, "--headless"},
                                      logs, "export-" + library.name + r));
                expectImages(service, static_cast<size_t>(library.count),
                             "first export of " + library.name);
                const int afterFirst = service.listings();
                listingsFirst += afterFirst;
                // The same export again: nothing should be sent, and expectImages checks that no
                // image was replaced.
                second[which].add(host(library, {"export", "--project", library.name, "--headless"},
                                       logs, "again-" + library.name + r));
                expectImages(service, static_cast<size_t>(library.count),
                             "second export of " + library.name);
                listingsSecond += service.listings() - afterFirst;
            }
            for (int which = 0; which < 2; ++which) {
                const Library& library = libraries[which];
                Service service(root / ("bare-" + library.name + r));
                // Seven arguments in the order main expects for --baseline: library, scratch
                // folder, token, secret, gallery.
                ProcessRun run =
                    runProcess({self, "--baseline", library.database.string(),
                                (root / ("bare-files-" + library.name)).string(), service.token,
                                service.secret, std::to_string(service.albumId)},
                               logs / "bare.out", logs / "bare.err");
                if (run.status != 0)
                    throw std::runtime_error("the baseline failed:\n" + tail(logs / "bare.err"));
                expectImages(service, static_cast<size_t>(library.count),
                             "baseline of " + library.name);
                bare[which].add(run);
            }
        }

        for (int which = 0; which < 2; ++which) {
            const int n = libraries[which].count;
            std::printf(
                "first export  %5d photos: %7.2f s  %7.1f ms/image  peak RSS %6.1f MB   "
                "bare loop %7.2f s  %7.1f ms/image  peak RSS %6.1f MB\n",
                n, median(first[which].seconds), first[which].perImageMs(n), first[which].peakMb(),
                median(bare[which].seconds), bare[which].perImageMs(n), bare[which].peakMb());
        }
        for (int which = 0; which < 2; ++which) {
            const int n = libraries[which].count;
            std::printf(
                "second export %5d photos (all unchanged): %7.2f s  %7.1f ms/image  "
                "peak RSS %6.1f MB\n",
                n, median(second[which].seconds), second[which].perImageMs(n),
                second[which].peakMb());
        }
        std::printf(
            "gallery listings with nothing in flight: %d in the first exports (new photos, "
            "empty galleries), %d in the unchanged ones (goal 0)\n",
            listingsFirst, listingsSecond);
        // Per-image time at the large size over that at the small: 110 ms against 100 ms gives
        // 1.100.
        std::printf("time per image, %d against %d: ratio %.3f (goal <= 1.10)\n", large, small,
                    first[1].perImageMs(large) / first[0].perImageMs(small));
        // The stand-in's own work per upload grows with the images it holds; the bare loop and
        // the unchanged exports (nothing sent) show whether a growth is ours.
        std::printf("  the same ratio for the bare loop %.3f, for the unchanged exports %.3f\n",
                    bare[1].perImageMs(large) / bare[0].perImageMs(small),
                    second[1].perImageMs(large) / second[0].perImageMs(small));
        std::printf("peak resident memory, %d against %d: ratio %.3f (goal <= 1.20)\n", large,
                    small, first[1].peakMb() / first[0].peakMb());
        // Median export time over median bare-loop time, for each size.
        std::printf("export against the bare loop: ratio %.3f at %d, %.3f at %d (goal <= 1.25)\n",
                    median(first[1].seconds) / median(bare[1].seconds), large,
                    median(first[0].seconds) / median(bare[0].seconds), small);
        std::printf("load average at the end %s\n", loadAverage().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Line-buffered, so each printed line appears as soon as it is written, even into a file or
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (VIPS_INIT(argv[0]) != 0) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench::configureLogging(logging::L4Level::info());
    // Child mode: exactly seven arguments starting with --baseline run only the bare loop and
    // return its status.
    if (argc == 7 && std::string(argv[1]) == "--baseline")
        return baseline(argv[2], argv[3], argv[4], argv[5], std::stoull(argv[6]));

    int small = bench::pick(100, 3), large = bench::pick(1000, 10), rounds = bench::pick(3, 1);
    // Options come in pairs; an unknown option or a missing, zero or non-positive value prints the
    // usage and returns 2.
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (option == "--small" && value > 0)
            small = value;
        else if (option == "--large" && value > 0)
            large = value;
        else if (option == "--rounds" && value > 0)
            rounds = value;
        else {
            std::fprintf(stderr, "usage: %s [--small N] [--large N] [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    // Swapped, so that "large" is always the larger count and the ratios compare large to small.
    if (small > large) std::swap(small, large);
    // /proc/self/exe gives this program's full path, which posix_spawn needs to start the
    // baseline.
    return measure(fs::read_symlink("/proc/self/exe").c_str(), small, large, rounds);
}
