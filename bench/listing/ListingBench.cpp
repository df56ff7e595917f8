// SPDX-License-Identifier: GPL-3.0-or-later
// What looking for a copy in a gallery costs: before an upload whose outcome is unknown is sent
// again, the plug-in lists the destination gallery ("smugmug.images.get" with "Heavy") and indexes
// its images by MD5. Measured on a gallery of 10,000 images in kestrin-standin:
//   listing   the whole call (signed request, answer, parse, index), median of the runs;
//   memory    heap the index keeps while the export runs;
//   reading   the answer's text into the index against a bare JSON parse of the same text.
// Printed, never asserted.
#include "api/GalleryContents.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugmugResponse.h"
#include "api/VXSmugmugSession.h"
#include "bench/BenchLogging.h"
#include "bench/BenchMode.h"
#include "logging/L4Level.h"
#include "oauth/OAToken.h"
#include "support/ServiceStandin.h"
#include "upload/VXSmugMugImageObject.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace kestrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts a copy and takes the element at size / 2, which for an even count is the upper of the two
// middle values: {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 3. An empty list gives 0 rather than
// indexing past the end.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Wall time on the steady clock, as a double in milliseconds, so that runs under a millisecond
// keep their fraction.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes the allocator has handed out and not had back, in MB.
double heapMb() {
    // Only the difference of two readings is used. Dividing by 1048576 turns bytes into MiB, so
    // 5,242,880 bytes reads as 5.00.
    return static_cast<double>(::mallinfo2().uordblks) / 1048576;
}

}  // namespace

int main(int argc, char** argv) {
    bench::configureLogging(logging::L4Level::info());
    // Each count takes one of its two given values through bench::pick: 10,000 images and 7 runs,
    // or 300 images and 2 runs.
    int images = bench::pick(10000, 300);
    int runs = bench::pick(7, 2);
    // Options are read in name-value pairs. A name with no value after it is ignored, and a value
    // that is not a number becomes 0 through atoi.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--images")) images = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }
    // The process id in the folder name keeps two benches running at once from sharing files.
    const fs::path root =
        fs::temp_directory_path() / ("listing-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "files");
    int status = 0;
    try {
        test::ServiceStandin standin(root);
        Value token = standin.newAccessToken();
        auto session = std::make_shared<VXSmugmugSession>(
            "Kestrin Tester", token["oauth_token"].get<std::string>(), 1);
        session->setAccessToken(
            std::make_shared<OAToken>(token["oauth_token"].get<std::string>(),
                                      token["oauth_token_secret"].get<std::string>()));
        std::optional<KError> error;
        // The session must pass checkAccess before albums are listed. The albums are then set on
        // the session, so later calls can resolve the album.
        if (!session->checkAccess(&error)) throw std::runtime_error("no access");
        auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
        if (!albums || albums->empty()) throw std::runtime_error("no gallery");
        session->setAlbums(*albums);
        // Every upload goes into the first album, and the listing reads that same album back.
        const uint64_t albumId = albums->front()->albumId();

        // The gallery: small files of distinct content, uploaded as the plug-in uploads them.
        std::mt19937_64 random(42);
        const auto fillStart = Clock::now();
        std::vector<std::string> digests;
        // Each file is the four marker bytes followed by 64 bytes from a generator seeded with 42.
        // The content is therefore distinct per image and identical from one bench run to the
        // next.
        for (int i = 0; i < images; ++i) {
            std::string bytes = "\xFF\xD8\xFF\xE0";
            for (int k = 0; k < 64; ++k) bytes += static_cast<char>(random());
            const fs::path file = root / "files" / ("IMG_" + std::to_string(i) + ".jpg");
            // The unnamed stream is destroyed at the end of the statement, which flushes and
            // closes the file before the upload reads it.
            std::ofstream(file, std::ios::binary) << bytes;
            auto record = VXSmugMugImageObject::initWithDetails(
                {{"kExportKeyVersionName", "IMG_" + std::to_string(i)}});
            record->smugMugImage()->setFileName(file.string());
            record->smugMugImage()->setAlbumId(albumId);
            if (!VXSmugMugImage::uploadImage(*record, false, session, &error))
                throw std::runtime_error("upload " + std::to_string(i) +
                                         " failed: " + (error ? error->description() : ""));
            // The upload fills in the MD5. These digests later prove that the index finds every
            // image, and they also fill the synthetic answer.
            digests.push_back(*record->smugMugImage()->md5Sum());
            // Deleting each file after its upload keeps at most one file on disk, whatever the
            // image count.
            fs::remove(file);
        }
        std::printf("listing_bench: a gallery of %d images, filled in %.1f s; %d runs, medians\n",
                    images, msSince(fillStart) / 1000, runs);

        std::vector<double> listing;
        double held = 0;
        size_t found = 0;
        for (int run = 0; run < runs; ++run) {
            // The heap is read before the load and again while contents is still alive, so the
            // difference is what the loaded index holds. Only the last run's figure is printed.
            const double before = heapMb();
            const auto start = Clock::now();
            auto contents = GalleryContents::load(session, albumId, &error);
            listing.push_back(msSince(start));
            // The count must match exactly. A gallery holding leftovers, or a listing cut short,
            // stops the bench instead of printing a misleading time.
            if (!contents || contents->size() != static_cast<size_t>(images))
                throw std::runtime_error("the listing did not hold every image");
            held = heapMb() - before;
            found = 0;
            // found is reset each run, so the "yes" printed below reflects the last run's lookups
            // only.
            for (const auto& digest : digests) found += contents->find(digest, 0, {}).has_value();
        }
        // Microseconds per image is the median in ms × 1000 / images: 250 ms for 10,000 images
        // gives 25.0 us.
        std::printf("listing %d images: %8.1f ms (%.1f us an image); every copy found: %s\n",
                    images, median(listing), median(listing) * 1000 / images,
                    found == digests.size() ? "yes" : "NO");
        // Bytes per image converts back from MiB: 4.77 MB over 10,000 images gives about 500
        // bytes.
        std::printf("memory: the index keeps %.2f MB of heap (%.0f bytes an image)\n", held,
                    held * 1048576 / images);

        // The answer's text, read into the index against a bare parse.
        Value list = Value::array();
        // Ids start at 1000 and the digests are the uploaded ones, so the answer has the shape and
        // size of a real listing of this gallery.
        for (int i = 0; i < images; ++i)
            list.push_back({{"id", 1000 + i},
                            {"Key", "k" + std::to_string(i)},
                            {"FileName", "IMG_" + std::to_string(i) + ".jpg"},
                            {"Caption", "A caption of some length for image " + std::to_string(i)},
                            {"Keywords", "one; two; three"},
                            {"Format", "JPG"},
                            {"Size", 68},
                            {"MD5Sum", digests[static_cast<size_t>(i)]},
                            {"URL", "http://example.invalid/gallery/i-" + std::to_string(i)}});
        // The text is built once outside the timed loop, so both timings start from the same
        // string.
        const std::string text =
            Value{{"stat", "ok"}, {"method", "smugmug.images.get"}, {"Images", list}}.dump();
        std::vector<double> ours, bare;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            // The timed span covers the text parse, the response wrapper and the index build.
            // Passing nullptr gives no error out.
            auto contents =
                GalleryContents::fromResponse(VXSmugmugResponse::fromText(text), nullptr);
            ours.push_back(msSince(start));
            if (!contents || contents->size() != static_cast<size_t>(images))
                throw std::runtime_error("the answer did not read whole");
            start = Clock::now();
            // With exceptions off, a malformed text gives a discarded value instead of throwing,
            // and the next check catches it.
            Value parsed = Value::parse(text, nullptr, false);
            bare.push_back(msSince(start));
            if (parsed.is_discarded()) throw std::runtime_error("bare parse failed");
        }
        // A ratio above 1 means the reading into the index costs more than the plain parse by that
        // factor: 30 ms against 20 ms prints 1.50.
        std::printf("reading a %.1f MB answer: %.1f ms against a bare parse %.1f ms: ratio %.2f\n",
                    static_cast<double>(text.size()) / 1048576, median(ours), median(bare),
                    median(ours) / median(bare));
    } catch (const std::exception& e) {
        // The message goes to stderr and the status becomes 1. Control then falls through to the
        // cleanup below instead of returning here.
        std::fprintf(stderr, "listing_bench: %s\n", e.what());
        status = 1;
    }
    // The error_code overload keeps a failed removal from throwing once main is past its try
    // block.
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
