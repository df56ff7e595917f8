// Reading a large "smugmug.albums.get" answer: text -> response -> gallery records -> groups,
// against a bare JSON parse of the same text.
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugResponse.h"
#include "api/VXSmugmugSession.h"
#include "bench/BenchLogging.h"
#include "bench/BenchMode.h"
#include "logging/L4Level.h"
#include "logging/L4Logger.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

// Full sizes, or small ones in quick mode, when the run only shows that the bench still builds and
// works.
const int kGalleries = bench::pick(20000, 500);
const int kCategories = bench::pick(500, 20);
constexpr int kSubCategoriesPerCategory = 2;
const int kRuns = bench::pick(15, 2);

std::string albumsAnswer() {
    Value albums = Value::array();
    for (int i = 0; i < kGalleries; ++i) {
        // Categories cycle from 1: with 500 of them, gallery 0 falls in 1 and gallery 500 in 1
        // again.
        int category = i % kCategories + 1;
        Value album = {
            {"id", 100000 + i},
            {"Key", "k" + std::to_string(i * 7919 % 100000)},
            {"Title", "Gallery number " + std::to_string(i)},
            {"Category", {{"id", category}, {"Name", "Category " + std::to_string(category)}}}};
        // Two galleries in three are filed under a subcategory.
        if (i % 3) {
            // The subcategory id is category * 10 + 1 or 2, the same ids loadedSession builds, so
            // every gallery's subcategory is in the session: gallery 4 with 500 categories is in
            // category 5, subcategory 51.
            int sub = category * 10 + i % 3;
            album["SubCategory"] = {{"id", sub}, {"Name", "Sub " + std::to_string(sub)}};
        }
        albums.push_back(std::move(album));
    }
    // Shaped like a service answer: the status, the method name and the Albums array.
    return Value{{"stat", "ok"}, {"method", "smugmug.albums.get"}, {"Albums", albums}}.dump();
}

std::shared_ptr<VXSmugmugSession> loadedSession() {
    // Built directly with a user, key and account count, so no preferences are read.
    auto session = std::make_shared<VXSmugmugSession>("bench", "key", 1);
    SubCategoryList subs;
    CategoryList categories;
    for (int c = 1; c <= kCategories; ++c) {
        categories.push_back(
            std::make_shared<VXSmugMugCategory>("Category " + std::to_string(c), c));
        for (int s = 1; s <= kSubCategoriesPerCategory; ++s)
            subs.push_back(std::make_shared<VXSmugMugSubCategory>(
                Value{{"id", c * 10 + s},
                      {"Name", "Sub " + std::to_string(c * 10 + s)},
                      {"Category", {{"id", c}}}}));
    }
    // Both lists are set once, before any timing, so the timed runs cover only reading and
    // grouping.
    session->setSubCategories(std::move(subs));
    session->setCategories(std::move(categories));
    return session;
}

template <typename F>
double millis(F&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Upper median for even counts: of two runs, index 1, the slower, is taken.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The process's peak resident size so far (kilobytes on Linux), which never goes down.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    // As the shipped logging configuration does: debug lines are not formatted.
    bench::configureLogging(logging::L4Level::info());
    const std::string text = albumsAnswer();
    auto session = loadedSession();
    // Taken after the answer text and the session exist, so what the runs add shows against it.
    const long rssBefore = peakRssKiB();

    // Consumed by the exit status, so that the timed work has a visible result.
    size_t sink = 0;
    size_t groups = 0;
    // Alternating runs, so that both see the same machine load.
    std::vector<double> bareTimes, recordTimes;
    for (int i = 0; i < kRuns; ++i) {
        bareTimes.push_back(millis([&] {
            Value parsed = Value::parse(text, nullptr, false);
            sink += parsed["Albums"].size();
        }));
        recordTimes.push_back(millis([&] {
            auto response = VXSmugmugResponse::fromText(text);
            auto albums = VXSmugMugAlbum::albumsFromResponse(*session, response, nullptr);
            // Each run moves in a freshly read list, so setAlbums regroups every time.
            session->setAlbums(std::move(*albums));
            // albumGroups() is keyed by category name, so this counts categories.
            groups = session->albumGroups()->size();
            sink += session->albums()->size();
        }));
    }
    const double bare = median(bareTimes);
    const double records = median(recordTimes);

    std::printf("albums.get answer: %d galleries in %d categories, %.1f MiB of text\n", kGalleries,
                kCategories, text.size() / 1048576.0);
    std::printf("bare JSON parse:              %8.2f ms (median of %d)\n", bare, kRuns);
    std::printf("parse + records + grouping:   %8.2f ms (median of %d), %zu groups\n", records,
                kRuns, groups);
    std::printf("ratio:                        %8.2fx (goal under 3x)\n", records / bare);
    std::printf("peak memory:                  %8.1f MiB (%.1f MiB before the runs)\n",
                peakRssKiB() / 1024.0, rssBefore / 1024.0);
    // Exit status 1 when nothing was read, so an empty run shows as a failure.
    return sink == 0;
}
