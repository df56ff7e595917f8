// The cost of one durable preference write and of loading a 100,000-keyword store, beside the
// same work done by Python's plistlib in the same run.
//
//   bench_settings [folder]   (default: a new folder under $TMPDIR; fsync cost depends on it)

#include "bench/BenchLogging.h"
#include "bench/BenchMode.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settings/VXKestrinPreferences.h"
#include "upload/VXKestrinKeywordStore.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace kestrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Rounds of ours and plistlib's alternate, so that both meet the same load on the machine.
const int kRounds = bench::pick(4, 1);
// Each count takes one of its two values through bench::pick. With the full values, kRounds 4
// times 50 writes gives 200 timed writes on each side.
const int kWritesPerRound = bench::pick(50, 3);
const int kSerializesPerRound = bench::pick(500, 5);
const int kKeywordCount = bench::pick(100000, 1000);
const int kLoadsPerRound = bench::pick(3, 1);

// Any steady_clock duration becomes a double in microseconds.
double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the upper middle of a sorted copy and expects at least one value. The Python lists are
// checked for emptiness by the callers before it is used on them.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The samples a Python run printed; none when it failed.
std::vector<double> runPython(const std::string& script, const std::vector<std::string>& args) {
    // The script goes inside single quotes, so the shell passes it through untouched. The scripts
    // above use only double quotes, which keeps that quoting intact.
    std::string cmd = "/usr/bin/python3 -c '" + script + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out;
    // If popen fails, out stays empty and the parse below gives no samples.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // A non-zero exit throws away every sample. The load script, for example, exits 1 when the
        // keyword count is wrong.
        if (::pclose(p) != 0) return {};
    }
    std::vector<double> samples;
    size_t pos = 0;
    // Repeated stod calls read the space-separated numbers, since stod skips leading whitespace
    // and reports how many characters it used. "12.5 13.0\n" gives 12.5 and 13.0, then stod throws
    // on the bare newline and the loop ends.
    while (pos < out.size()) {
        size_t used = 0;
        try {
            samples.push_back(std::stod(out.substr(pos), &used));
        } catch (const std::exception&) {
            break;
        }
        pos += used;
    }
    return samples;
}

// Appends each round's Python samples, so both sides' medians cover every round.
void append(std::vector<double>& to, const std::vector<double>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Same work as one setter: change one key, write the whole domain to a temporary file, fsync,
// rename, fsync the folder.
const char* kPythonWrite = R"PY(
import os, plistlib, sys, tempfile, time
path, n = sys.argv[1], int(sys.argv[2])
folder = os.path.dirname(path)
with open(path, "rb") as f: prefs = plistlib.load(f)
times = []
for i in range(n):
    t0 = time.perf_counter()
    prefs["KestrinFilenameFormat"] = i
    fd, tmp = tempfile.mkstemp(dir=folder)
    with os.fdopen(fd, "wb") as f:
        plistlib.dump(prefs, f)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)
    dfd = os.open(folder, os.O_RDONLY)
    os.fsync(dfd)
    os.close(dfd)
    times.append((time.perf_counter() - t0) * 1e6)
print(" ".join(str(t) for t in times))
)PY";

// The CPU share of a write: the preferences as a document, no I/O.
const char* kPythonSerialize = R"PY(
import plistlib, sys, time
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f: prefs = plistlib.load(f)
times = []
for i in range(n):
    t0 = time.perf_counter()
    plistlib.dumps(prefs)
    times.append((time.perf_counter() - t0) * 1e6)
print(" ".join(str(t) for t in times))
)PY";

// Loads the keyword file as a property list into a set on each pass. It exits 1 when the set size
// differs from the expected count, which makes runPython discard the run.
const char* kPythonLoad = R"PY(
import plistlib, sys, time
path, n, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
times = []
for i in range(n):
    t0 = time.perf_counter()
    with open(path, "rb") as f: words = set(plistlib.load(f))
    times.append((time.perf_counter() - t0) * 1e6)
    if len(words) != count: sys.exit(1)
print(" ".join(str(t) for t in times))
)PY";

// The last column is Python's time divided by ours: 400 us against 1,200 us prints 3.00x. It
// prints 0 when either side is missing.
void row(const char* what, double ours, double python) {
    std::printf("%-44s %12.1f us %12.1f us %8.2fx\n", what, ours, python,
                ours > 0 && python > 0 ? python / ours : 0.0);
}

}  // namespace

// Points both XDG folders into the bench folder before any store is created, so the preferences
// and keyword files land there. Then it times writes, serialising and keyword loads.
int main(int argc, char** argv) {
    fs::path root;
    // A given folder gets its own subfolder and is left in place afterwards. Without one, a fresh
    // folder from mkdtemp is used and removed at the end.
    if (argc > 1) {
        root = fs::path(argv[1]) / "bench-settings";
        fs::create_directories(root);
    } else {
        std::string tmpl = Paths::temporaryDirectory() + "bench-settings-XXXXXX";
        root = ::mkdtemp(tmpl.data());
    }
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // Logging is set up after the XDG variables, before the first store is created.
    bench::configureLogging(logging::L4Level::info());

    // One preference write, with its fsync.
    auto prefs = VXKestrinPreferences::sharedDefaults();
    // Five untimed writes make sure the preferences file exists before Python loads it. They also
    // keep any one-time costs of the first writes out of the samples.
    for (int i = 0; i < 5; ++i) prefs->setFilenameFormat(i);
    // Both sides rewrite this same file, so each sees the same domain size.
    fs::path prefsFile = PreferenceDomain::forBundle().filePath();
    std::vector<double> writes, pyWrites;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kWritesPerRound; ++i) {
            auto t0 = Clock::now();
            // Each timed call covers one complete setter, including the durable replace that the
            // Python script repeats step by step.
            prefs->setFilenameFormat(i);
            writes.push_back(micros(Clock::now() - t0));
        }
        // Python runs right after each round of ours, so the two alternate as the rounds go.
        append(pyWrites,
               runPython(kPythonWrite, {prefsFile.string(), std::to_string(kWritesPerRound)}));
    }

    // The domain is read back once from what the setter wrote, and the serialise loop reuses it.
    Value domain = *PropertyList::readFile(prefsFile);
    std::vector<double> serializes, pySerializes;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kSerializesPerRound; ++i) {
            auto t0 = Clock::now();
            // Only serialising is timed. A null document is checked after the timing and ends the
            // bench with status 1.
            auto document = PropertyList::serialize(domain);
            serializes.push_back(micros(Clock::now() - t0));
            if (!document) return 1;
        }
        append(pySerializes, runPython(kPythonSerialize,
                                       {prefsFile.string(), std::to_string(kSerializesPerRound)}));
    }

    // A store of 100,000 keywords.
    auto store = VXKestrinKeywordStore::sharedKeywordStore();
    std::vector<std::string> words;
    words.reserve(kKeywordCount);
    // Every tenth keyword starts with accented text and the next one with non-ASCII letters plus
    // "&" and "<", so the writers must escape. The appended index keeps all of them distinct: i =
    // 0 gives "Café 0" and i = 2 gives "keyword 2".
    for (int i = 0; i < kKeywordCount; ++i)
        words.push_back((i % 10 == 0   ? "Café "
                         : i % 10 == 1 ? "東京 & <"
                                       : "keyword ") +
                        std::to_string(i));
    store->addKeywords(words);
    // A failed save ends the bench with status 1, because the load timings need the file.
    if (!store->saveKeywords()) {
        std::fprintf(stderr, "could not write the keyword file\n");
        return 1;
    }
    // Dropping this reference lets the next sharedKeywordStore call supply the file name from the
    // shared store.
    store.reset();
    std::string keywordFile = *VXKestrinKeywordStore::sharedKeywordStore()->keywordsFileName();
    std::vector<double> loads, pyLoads;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kLoadsPerRound; ++i) {
            // cleanup before each timed load means sharedKeywordStore builds a new, empty store.
            // The sample therefore covers construction plus reading the whole file.
            VXKestrinKeywordStore::cleanup();
            auto t0 = Clock::now();
            auto fresh = VXKestrinKeywordStore::sharedKeywordStore();
            fresh->loadKeywords();
            loads.push_back(micros(Clock::now() - t0));
            // A load that yields any other count ends the bench, so a short read can never pass as
            // a fast one.
            if (fresh->keywords().size() != static_cast<size_t>(kKeywordCount)) {
                std::fprintf(stderr, "loaded %zu keywords\n", fresh->keywords().size());
                return 1;
            }
        }
        append(pyLoads, runPython(kPythonLoad, {keywordFile, std::to_string(kLoadsPerRound),
                                                std::to_string(kKeywordCount)}));
    }
    // An empty list means Python failed on every round, and the 0 makes row print no speed-up.
    double pyWrite = pyWrites.empty() ? 0 : median(pyWrites);
    double pyLoad = pyLoads.empty() ? 0 : median(pyLoads);

    // The file sizes give the workload each timing refers to.
    std::printf("folder: %s (%ju-byte preferences file, %ju-byte keyword file)\n", root.c_str(),
                static_cast<uintmax_t>(fs::file_size(prefsFile)),
                static_cast<uintmax_t>(fs::file_size(keywordFile)));
    std::printf("%-44s %15s %15s %9s\n", "median of", "Kestrin", "plistlib", "speed-up");
    row("preference write (set + fsync'd replace)", median(writes), pyWrite);
    row("  of which serialising (no I/O)", median(serializes),
        pySerializes.empty() ? 0 : median(pySerializes));
    row(("load " + std::to_string(kKeywordCount) + "-keyword store").c_str(), median(loads),
        pyLoad);
    // A missing write or load column gets this note instead of a misleading ratio.
    if (pyWrite == 0 || pyLoad == 0) std::printf("(/usr/bin/python3 did not run)\n");

    // The shared objects are released before their folder is removed.
    VXKestrinPreferences::cleanup();
    VXKestrinKeywordStore::cleanup();
    // Only a folder this run created is removed.
    if (argc <= 1) fs::remove_all(root);
    return 0;
}
