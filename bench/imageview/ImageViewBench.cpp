// The image settings view with many images: every figure is wall time on the UI thread, which is
// what the user waits for. A frame budget of 16.7 ms (60 Hz) is the yardstick.

#include "SampleImages.h"
#include "UiTestSupport.h"
#include "bench/BenchLogging.h"
#include "bench/BenchMode.h"
#include "logging/L4Level.h"
#include "logging/L4Logger.h"
#include "ui/VXKestrinImageBrowser.h"
#include "ui/VXKestrinImageViewController.h"
#include "ui/VXKestrinThumbnailCache.h"
#include "upload/VXSmugMugImageObject.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace kestrin;

namespace {

// About 16.667 ms.
constexpr double kFrameBudgetMs = 1000.0 / 60;

struct Figures {
    double median = 0, p99 = 0, max = 0;
};

// Takes the samples by value, so sorting leaves the caller's vector alone. For 300 samples p99 is
// index 297. For 20 samples it is index 19, the maximum. An even count takes the upper of the two
// middle values as median, and empty input yields all zeros.
Figures summarise(std::vector<double> ms) {
    Figures f;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.max = ms.back();
    return f;
}

void print(const char* what, const Figures& f) {
    // A p99 ratio of 1.00 means the slowest percent used a whole frame.
    std::printf("%-44s median %7.3f ms  p99 %7.3f ms  max %7.3f ms  (p99 %.2f of a frame)\n", what,
                f.median, f.p99, f.max, f.p99 / kFrameBudgetMs);
}

double elapsedMs(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Scrolls from top to bottom one row at a time, painting each position at once.
std::vector<double> scrollThrough(VXKestrinImageBrowser& browser) {
    std::vector<double> frames;
    QScrollBar* bar = browser.verticalScrollBar();
    // Half a row per step, never less than 1, so the loop still ends when the grid height is 0 or
    // 1.
    const int step = std::max(1, browser.gridSize().height() / 2);
    for (int value = 0; value <= bar->maximum(); value += step) {
        QElapsedTimer t;
        t.start();
        bar->setValue(value);
        // repaint paints immediately rather than scheduling an update, so the timed interval
        // includes the painting.
        browser.viewport()->repaint();
        frames.push_back(elapsedMs(t));
    }
    return frames;
}

void settle(VXKestrinThumbnailCache& cache) {
    // Alternates waiting up to 20 ms with processing events. It returns only once the cache counts
    // nothing pending.
    while (cache.pendingCount() > 0) {
        cache.waitForDone(20);
        QCoreApplication::processEvents();
    }
}

int run(int count) {
    uitest::ScratchHome home;
    auto session = uitest::sessionFromPreferences();
    uitest::addGalleries(*session);

    // Twenty distinct pictures shared by all records: the host's thumbnails, 256 pixels wide.
    std::vector<ExportData> pictures;
    for (int i = 0; i < 20; ++i)
        pictures.push_back(ExportData::fromVector(sample::pictureJpeg(i, 256, 171)));
    std::vector<std::shared_ptr<VXSmugMugImageObject>> records;
    for (int i = 0; i < count; ++i) {
        sample::ImageSpec spec;
        spec.versionName = "IMG_" + std::to_string(10000 + i);
        spec.keywords = {"Iceland", "Winter"};
        // Every seventh record (0, 7, 14, ...) gets an id, e.g. record 14 gets 5000014.
        if (i % 7 == 0) spec.smugMugId = 5000000 + std::uint64_t(i);
        auto record = VXSmugMugImageObject::initWithDetails(sample::details(spec));
        record->setOriginalIndex(i);
        // Record i shows picture i mod 20. The lambda captures its own copy of the bytes.
        const ExportData bytes = pictures[std::size_t(i) % pictures.size()];
        record->setImage(ExportThumbnail([bytes] { return bytes; }));
        records.push_back(record);
    }

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    VXKestrinImageViewController controller;
    layout->addWidget(controller.view());
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    VXKestrinImageBrowser& browser = *controller.imageBrowser();
    VXKestrinThumbnailCache& cache = *browser.thumbnailCache();

    // The figure printed is idealThreadCount clamped to 2 through 4, computed here.
    std::printf("%d images, window 1200 x 800, %d decoding threads\n\n", count,
                std::clamp(QThread::idealThreadCount(), 2, 4));

    QElapsedTimer t;
    t.start();
    controller.setupBrowsing();
    controller.setImageDetails(records);
    controller.setSession(session);
    window.repaint();
    // Taken before settle, so decoded below is cumulative and includes this time.
    const double shown = elapsedMs(t);
    settle(cache);
    const double decoded = elapsedMs(t);
    std::printf("%-44s %8.1f ms\n", "list handed over, first frame painted", shown);
    std::printf("%-44s %8.1f ms\n", "visible thumbnails decoded (off the UI thread)", decoded);

    // What the user waits for without a decoding thread pool: every thumbnail first.
    t.restart();
    // Decodes every record, not just the visible ones. The ratio guards against a zero first-frame
    // time with 0.001 ms.
    for (const auto& record : records)
        (void)VXKestrinThumbnailCache::decode(record->image(), std::nullopt, 256);
    const double upFront = elapsedMs(t);
    std::printf("%-44s %8.1f ms   (ratio %.1f)\n\n", "baseline: decoding all on the UI thread",
                upFront, upFront / std::max(shown, 0.001));

    // The fixed seed picks the same rows on every run. main guarantees at least one record, so the
    // range is valid.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> any(0, records.size() - 1);
    std::vector<double> single;
    for (int i = 0; i < 300; ++i) {
        const std::size_t row = any(random);
        t.restart();
        browser.setSelectionIndexes({row}, false);
        browser.viewport()->repaint();
        single.push_back(elapsedMs(t));
        // Events are processed after the time is taken, so queued work does not count toward the
        // selection.
        QCoreApplication::processEvents();
    }
    print("select one image (and paint)", summarise(single));

    std::vector<double> all;
    for (int i = 0; i < 20; ++i) {
        t.restart();
        browser.selectAll();
        browser.viewport()->repaint();
        all.push_back(elapsedMs(t));
        // The selection is reset to one image outside the timed span, so every select-all starts
        // from the same state.
        browser.setSelectionIndexes({0}, false);
    }
    print("select all images (and paint)", summarise(all));

    // Emptying the cache makes the first pass decode while it scrolls. The second pass, after
    // settle, draws from the cache.
    cache.clear();
    browser.verticalScrollBar()->setValue(0);
    print("scroll by half a row, thumbnails decoding", summarise(scrollThrough(browser)));
    settle(cache);
    print("scroll by half a row, thumbnails cached", summarise(scrollThrough(browser)));

    controller.zoomSlider()->setValue(100);
    settle(cache);
    print("scroll at the largest zoom", summarise(scrollThrough(browser)));
    return 0;
}

// The offscreen platform says once that it cannot size windows; the figures do not depend on it.
void dropOffscreenNotice(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Lines containing propagateSizeHints are dropped. Everything else goes to stderr, and a fatal
    // message still aborts.
    if (message.contains("propagateSizeHints")) return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before the application is created, so messages from startup are filtered too.
    qInstallMessageHandler(dropOffscreenNotice);
    // As the shipped logging configuration does: debug lines are not formatted.
    bench::configureLogging(logging::L4Level::info());
    uitest::application("image_view_bench");
    // atoi gives 0 for a non-numeric argument, and the max makes that a single image.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::pick(1000, 40);
    const int status = run(count);
    uitest::releaseApplication();
    return status;
}
