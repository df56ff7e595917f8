/*
 * Tests VXKestrinThumbnailCache from outside. Each test builds an image record whose thumbnail
 * loader is a test lambda, asks the cache for a pixmap at some size and watches thumbnailReady
 * through a QSignalSpy. A request answers at once, with a null pixmap or a smaller picture already
 * held, while decoding runs off the UI thread. After the signal, a second call returns the decoded
 * pixmap. pendingCount, clear and waitForDone show that repeated requests, failed decodes and
 * cleared work leave nothing in flight.
 */
#include "SampleImages.h"
#include "UiTestSupport.h"
#include "ui/VXKestrinThumbnailCache.h"
#include "upload/VXSmugMugImageObject.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <future>
#include <thread>

using namespace kestrin;

namespace {

// home_ is declared before cache_, so each test's cache is built after its scratch home and
// destroyed before it.
class ThumbnailCache : public ::testing::Test {
  protected:
    void SetUp() override { uitest::application("image_view_tests"); }

    // A record whose thumbnail bytes come from `loader`.
    static std::shared_ptr<VXSmugMugImageObject> recordWith(ExportThumbnail::Loader loader,
                                                            double width = 6000,
                                                            double height = 4000) {
        // The width and height only fill the record's details and are separate from the bytes the
        // loader returns; the first test pairs a 6000x4000 record with a 512x341 JPEG.
        sample::ImageSpec spec;
        spec.width = width;
        spec.height = height;
        auto record = VXSmugMugImageObject::initWithDetails(sample::details(spec));
        record->setImage(ExportThumbnail(std::move(loader)));
        return record;
    }
    // The spy is checked first because the signal may already have arrived, and wait would then
    // block for a signal that has come and gone; otherwise it waits up to ten seconds.
    static bool waitForReady(QSignalSpy& spy) { return !spy.isEmpty() || spy.wait(10000); }

    uitest::ScratchHome home_;
    VXKestrinThumbnailCache cache_;
};

TEST_F(ThumbnailCache, DecodesOnAnotherThreadAtTheStepAskedFor) {
    // The loader blocks on this promise until the test releases it, so the decode stays pending
    // while the test checks the immediate answers.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Starts true so that a loader that never runs still fails the later off-thread check.
    std::atomic<bool> onUiThread{true};
    auto record = recordWith([&, released] {
        onUiThread = QThread::currentThread() == qApp->thread();
        released.wait();
        return ExportData::fromVector(sample::pictureJpeg(1, 512, 341));
    });
    QSignalSpy ready(&cache_, &VXKestrinThumbnailCache::thumbnailReady);

    // The decoder is stuck, yet the browser gets its answer at once.
    EXPECT_TRUE(cache_.thumbnail(record, 100).isNull());
    // A repeated request for the same record and size while the first is still blocked queues no
    // second decode, so the pending count stays at 1.
    EXPECT_TRUE(cache_.thumbnail(record, 100).isNull());
    EXPECT_EQ(cache_.pendingCount(), 1);
    release.set_value();
    ASSERT_TRUE(waitForReady(ready));
    EXPECT_FALSE(onUiThread);
    EXPECT_EQ(ready.takeFirst().at(0).value<const VXSmugMugImageObject*>(), record.get());

    const QPixmap small = cache_.thumbnail(record, 100);
    // A request of 100 is decoded at step 128; scaling 512x341 by 128/512 = 0.25 gives 128x85.25,
    // held as 128x85.
    EXPECT_EQ(small.size(), QSize(128, 85));
    EXPECT_EQ(cache_.pendingCount(), 0);

    // A larger size is decoded anew; meanwhile the smaller one stands in.
    EXPECT_EQ(cache_.thumbnail(record, 300).size(), QSize(128, 85));
    ASSERT_TRUE(waitForReady(ready));
    EXPECT_EQ(cache_.thumbnail(record, 300).size(), QSize(512, 341));
    // Requests of 100, 300 and 5000 map to steps 128, 512 and 1024.
    EXPECT_EQ(VXKestrinThumbnailCache::stepFor(5000), 1024);
}

TEST_F(ThumbnailCache, PicturesAreNeverLargerThanTheImage) {
    auto record =
        recordWith([] { return ExportData::fromVector(sample::pictureJpeg(2, 80, 60)); }, 80, 60);
    QSignalSpy ready(&cache_, &VXKestrinThumbnailCache::thumbnailReady);
    cache_.thumbnail(record, 256);
    ASSERT_TRUE(waitForReady(ready));
    // The 80x60 picture asked for at 256 keeps its own size and is not scaled up.
    EXPECT_EQ(cache_.thumbnail(record, 256).size(), QSize(80, 60));
    // Whole already: no other size is decoded.
    EXPECT_EQ(cache_.thumbnail(record, 1000).size(), QSize(80, 60));
    EXPECT_EQ(cache_.pendingCount(), 0);
}

TEST_F(ThumbnailCache, AnUndecodableThumbnailIsTriedOnce) {
    std::atomic<int> loads{0};
    auto broken = recordWith([&] {
        ++loads;
        return ExportData::fromVector({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    });
    auto none = recordWith([] { return ExportData(); });
    QSignalSpy ready(&cache_, &VXKestrinThumbnailCache::thumbnailReady);
    // Bad bytes and empty data both end in a null pixmap with nothing left pending, so neither is
    // queued again.
    for (const auto& record : {broken, none}) {
        ready.clear();
        EXPECT_TRUE(cache_.thumbnail(record, 128).isNull());
        ASSERT_TRUE(waitForReady(ready));
        EXPECT_TRUE(cache_.thumbnail(record, 128).isNull());
        EXPECT_EQ(cache_.pendingCount(), 0);
    }
    // One load shows that the second request for the broken record reused the failure instead of
    // calling the loader again.
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(VXKestrinThumbnailCache::decode(ExportThumbnail(), std::nullopt, 128).isNull());
}

TEST_F(ThumbnailCache, ClearingDropsDecodesStillUnderWay) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto record = recordWith([released] {
        released.wait();
        return ExportData::fromVector(sample::pictureJpeg(3, 256, 170));
    });
    QSignalSpy ready(&cache_, &VXKestrinThumbnailCache::thumbnailReady);
    // clear runs while the loader is still blocked, so the decode finishes after its request was
    // dropped.
    cache_.thumbnail(record, 128);
    cache_.clear();
    release.set_value();
    // waitForDone lets the worker finish, and processEvents delivers any queued signal; an empty
    // spy then shows the late result was discarded.
    ASSERT_TRUE(cache_.waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_EQ(cache_.pendingCount(), 0);
}

}  // namespace
