// Importing photos into the kestrin-host library and opening an export of them, against reading
// the same files' metadata with exiv2 alone in the same run.
//
//   bench_host [COUNT]      (default 2000 photos)

#include "TestPhotos.h"
#include "bench/BenchMode.h"
#include "host/ExportSession.h"
#include "host/Importer.h"
#include "host/LibraryDatabase.h"
#include "host/RunLoopScheduler.h"
#include "platform/UiThread.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using namespace kestrin;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change to the system clock during a run does not distort the figure.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread): unlike the wall clock, not stretched when other
// programs share the cores.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The best (lowest) wall and CPU times seen over the rounds.
struct Timing {
    // Both fields start far above any real time, so the first call to measure always replaces
    // them. Wall and CPU are minimised separately, so the two best values may come from different
    // rounds.
    double wall = 1e9;
    double cpu = 1e9;
    template <typename F>
    void measure(F&& body) {
        auto wallStart = Clock::now();
        double cpuStart = cpuSeconds();
        body();
        cpu = std::min(cpu, cpuSeconds() - cpuStart);
        wall = std::min(wall, secondsSince(wallStart));
    }
};

// What the importer reads from each file, with exiv2 and nothing else.
std::size_t readWithExiv2Alone(const std::vector<std::filesystem::path>& files) {
    // Counts metadata items actually found. A total of zero means the files lacked everything this
    // function looks for. Each file adds 1 for a positive pixel width, 1 for each non-empty IPTC
    // keyword, headline or caption entry, and 1 for each listed Exif key that is present with
    // values. It also adds the number of values in Xmp.dc.subject: two subjects add 2.
    std::size_t found = 0;
    for (const auto& file : files) {
        // Exiv2 reports a file it cannot open by throwing, and nothing here catches it.
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        found += image->pixelWidth() > 0;
        for (const auto& datum : image->iptcData()) {
            const std::string key = datum.key();
            if (key == "Iptc.Application2.Keywords" || key == "Iptc.Application2.Headline" ||
                key == "Iptc.Application2.Caption")
                found += !datum.toString().empty();
        }
        const auto& exif = image->exifData();
        for (const char* key : {"Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitude",
                                "Exif.GPSInfo.GPSLatitudeRef", "Exif.GPSInfo.GPSLongitudeRef",
                                "Exif.Image.Orientation"}) {
            auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end()) found += it->count() > 0;
        }
        auto subject = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.subject"));
        if (subject != image->xmpData().end()) found += static_cast<std::size_t>(subject->count());
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-numeric argument, and the max turns that into 1 photo.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::pick(2000, 40);
    const int rounds = bench::pick(5, 1);
    auto folder = test::makeScratchFolder("bench");
    auto photos = folder / "Bench photos";
    std::filesystem::create_directories(photos);

    auto started = Clock::now();
    std::vector<std::filesystem::path> files;
    // Keywords cycle through 50 variants and subjects through 7. Latitude and longitude each step
    // by 0.001 degrees per photo: photo 1999 lies at 46.999, -118.001.
    for (int i = 0; i < count; ++i) {
        test::TestPhoto photo;
        photo.width = 160;
        photo.height = 120;
        photo.iptcKeywords = {"bench", "keyword " + std::to_string(i % 50)};
        photo.xmpSubjects = {"bench", "subject " + std::to_string(i % 7)};
        photo.headline = "Headline " + std::to_string(i);
        photo.caption = "A caption long enough to look like one, photo " + std::to_string(i);
        photo.gps = std::make_pair(45.0 + i * 0.001, -120.0 + i * 0.001);
        char name[32];
        // The index is zero-padded to five digits: photo 42 becomes IMG_00042.jpg, so names sort
        // in creation order.
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        files.push_back(photos / name);
        test::writeTestPhoto(files.back(), photo);
    }
    std::printf("generated %d photos of 160x120 in %.2f s\n", count, secondsSince(started));

    // Alternate the runs so that none gets a warmer cache; keep the best round of each.
    Timing exiv2;
    Timing oneReader;
    Timing readers;
    // Declared outside the loop so that the last library imported (the final round's reader count
    // 0) stays open for the export measurement below.
    std::unique_ptr<LibraryDatabase> library;
    for (int round = 0; round < rounds; ++round) {
        exiv2.measure([&] {
            if (readWithExiv2Alone(files) == 0) std::printf("exiv2 found nothing\n");
        });
        // The reader count 0 run is timed into readers and printed as the multi-reader figure.
        for (unsigned readerCount : {1u, 0u}) {
            // Each round and reader count gets its own file, e.g. library-2-0.sqlite. Every import
            // therefore starts empty and must add all count photos.
            auto libraryPath = folder / ("library-" + std::to_string(round) + "-" +
                                         std::to_string(readerCount) + ".sqlite");
            std::optional<KError> error;
            library = LibraryDatabase::open(libraryPath, true, &error);
            if (!library) {
                std::printf("cannot open the library: %s\n", error->localizedDescription().c_str());
                return 1;
            }
            std::size_t problems = 0;
            // Each problem the importer reports increments problems. The check after the import
            // stops the benchmark if any problem appeared or the count is short.
            Importer importer(
                *library, [&](const auto&, const auto&) { ++problems; }, readerCount);
            Importer::Summary summary;
            (readerCount == 1 ? oneReader : readers).measure([&] {
                summary = importer.importPaths({photos});
            });
            if (summary.added != static_cast<std::size_t>(count) || problems != 0) {
                std::printf("import added %zu of %d (%zu problems)\n", summary.added, count,
                            problems);
                return 1;
            }
        }
    }
    // hardware_concurrency may return 0, which the max raises to 1. The result is capped at 4, so
    // an 8-core machine prints 4 readers.
    const unsigned readerThreads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%-26s %8s %8s %10s\n", "", "wall s", "cpu s", "files/s");
    std::printf("%-26s %8.3f %8.3f %10.0f\n", "exiv2 alone", exiv2.wall, exiv2.cpu,
                count / exiv2.wall);
    std::printf("%-26s %8.3f %8.3f %10.0f\n", "import, 1 reader", oneReader.wall, oneReader.cpu,
                count / oneReader.wall);
    std::printf("%-26s %8.3f %8.3f %10.0f\n",
                ("import, " + std::to_string(readerThreads) + " readers").c_str(), readers.wall,
                readers.cpu, count / readers.wall);
    // The wall ratio compares the multi-reader import with exiv2. The CPU ratio compares the
    // single-reader import with exiv2.
    std::printf(
        "import / exiv2 alone: %.2fx wall (%u readers, as kestrin-host imports), "
        "%.2fx cpu with 1 reader (goal: under 1.5x)\n",
        readers.wall / exiv2.wall, readerThreads, oneReader.cpu / exiv2.cpu);

    // Opening an export: the library's records become property dictionaries that the plug-in
    // reads while it is created, as a real plug-in builds its image list.
    UiThread::setDispatcher(std::make_shared<RunLoopUiDispatcher>());
    RunLoopScheduler scheduler;
    ::unsetenv("KESTRIN_RECORDER_LOG");
    ::unsetenv("KESTRIN_RECORDER_CONFIG");
    double openBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        started = Clock::now();
        // The library is passed as a raw pointer. It stays owned by the unique_ptr, which outlives
        // every session created here.
        auto session = ExportSession::create(library->images(), library.get(), scheduler, {});
        std::string problem;
        if (!session->loadPlugIn(KESTRIN_RECORDER_BUNDLE, &problem)) {
            std::printf("%s\n", problem.c_str());
            return 1;
        }
        session->settingsView();
        session->activate();
        // The timed span covers creation, plug-in loading, settingsView and activate. forceClose
        // happens after the time is taken.
        openBest = std::min(openBest, secondsSince(started));
        session->forceClose();
    }
    // For example, 0.5 s over 2000 records prints 250.0 us a record.
    std::printf("open an export of %d: %7.3f s  (%.1f us a record)\n", count, openBest,
                openBest * 1e6 / count);
    // The dispatcher is cleared after the last session is closed, before the scratch folder is
    // deleted.
    UiThread::setDispatcher(nullptr);
    std::filesystem::remove_all(folder);
    return 0;
}
