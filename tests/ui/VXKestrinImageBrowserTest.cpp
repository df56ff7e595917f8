/*
 * Drives a real VXKestrinImageBrowser on the offscreen platform against RecordingSource.
 * RecordingSource serves six generated records and logs every removal, move and selection change
 * the browser asks for. Each test acts through the browser's public calls, key clicks or synthetic
 * drag events. It then checks what the source was asked to do, or what the browser now reports.
 */
#include "SampleImages.h"
#include "UiTestSupport.h"
#include "ui/VXKestrinImageBrowser.h"
#include "ui/VXKestrinImageBrowserDataSource.h"
#include "ui/VXKestrinImageBrowserModel.h"
#include "upload/VXSmugMugImageObject.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <memory>
#include <vector>

using namespace kestrin;

namespace {

using Records = std::vector<std::shared_ptr<VXSmugMugImageObject>>;
using Indexes = std::vector<std::size_t>;

// Holds the items and records what the browser asks for.
struct RecordingSource : VXKestrinImageBrowserDataSource {
    Records items;
    std::vector<Indexes> removed;
    // Each move is stored as the moved indexes and the destination index.
    std::vector<std::pair<Indexes, std::size_t>> moves;
    int selectionChanges = 0;

    std::size_t numberOfItemsInImageBrowser(VXKestrinImageBrowser&) override {
        return items.size();
    }
    std::shared_ptr<VXSmugMugImageObject> imageBrowserItemAtIndex(VXKestrinImageBrowser&,
                                                                  std::size_t i) override {
        return items[i];
    }
    void imageBrowserRemoveItemsAtIndexes(VXKestrinImageBrowser&, const Indexes& i) override {
        removed.push_back(i);
    }
    bool imageBrowserMoveItemsAtIndexes(VXKestrinImageBrowser&, const Indexes& i,
                                        std::size_t to) override {
        moves.emplace_back(i, to);
        // Returning true accepts the move, though items itself is never reordered here.
        return true;
    }
    void imageBrowserSelectionDidChange(VXKestrinImageBrowser&) override { ++selectionChanges; }
};

class ImageBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        uitest::application("image_view_tests");
        // Six records IMG_0 to IMG_5 with 64-pixel thumbnails; each index also seeds its picture.
        for (int i = 0; i < 6; ++i) {
            sample::ImageSpec spec;
            spec.versionName = "IMG_" + std::to_string(i);
            source_.items.push_back(sample::record(spec, i, 64));
        }
        browser_.resize(700, 400);
        browser_.setZoomValue(0);
        browser_.show();
        browser_.setDataSource(&source_);
    }

    // Drags what `data` carries over the viewport and drops it at `point`.
    void drop(const QPoint& point, const QMimeData& data) {
        // Enter, move and drop go in that order, as a real drag delivers them, all to the
        // viewport.
        QDragEnterEvent enter(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(browser_.viewport(), &enter);
        QDragMoveEvent move(point, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(browser_.viewport(), &move);
        QDropEvent event(QPointF(point), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(browser_.viewport(), &event);
    }
    // The on-screen rectangle of a row, used to pick drop points.
    QRect cell(int row) const { return browser_.visualRect(browser_.browserModel()->index(row)); }

    uitest::ScratchHome home_;
    RecordingSource source_;
    VXKestrinImageBrowser browser_;
};

TEST_F(ImageBrowser, DropPutsTheDraggedItemsWhereThePointerIs) {
    browser_.setSelectionIndexes({0, 1}, false);
    std::unique_ptr<QMimeData> dragged(browser_.mimeDataForSelection());

    struct Case {
        QPoint point;
        std::size_t expected;
    } cases[] = {
        {cell(4).center() - QPoint(cell(4).width() / 4, 0), 4},  // left half: in front of it
        {cell(4).center() + QPoint(cell(4).width() / 4, 0), 5},  // right half: behind it
        {cell(0).topLeft() + QPoint(2, 2), 0},
        {QPoint(browser_.viewport()->width() - 2, browser_.viewport()->height() - 2), 6},
    };
    for (const Case& k : cases) {
        // Cleared per case so each drop must yield exactly one move.
        source_.moves.clear();
        drop(k.point, *dragged);
        ASSERT_EQ(source_.moves.size(), 1u);
        EXPECT_EQ(source_.moves[0].first, (Indexes{0, 1}));
        EXPECT_EQ(source_.moves[0].second, k.expected);
    }

    // Only this browser's own items are taken: another browser's drag, or foreign data, is not.
    VXKestrinImageBrowser other;
    // The copy holds the same items, so the foreign drag names rows that exist here too; only its
    // origin tells it apart.
    RecordingSource otherSource = source_;
    other.setDataSource(&otherSource);
    other.setSelectionIndexes({2}, false);
    std::unique_ptr<QMimeData> foreign(other.mimeDataForSelection());
    QMimeData text;
    text.setText("0 1");
    source_.moves.clear();
    drop(cell(3).center(), *foreign);
    drop(cell(3).center(), text);
    EXPECT_TRUE(source_.moves.empty());

    // With reordering off, even this browser's own drag is refused.
    browser_.setAllowsReordering(false);
    drop(cell(3).center(), *dragged);
    EXPECT_TRUE(source_.moves.empty());
}

TEST_F(ImageBrowser, DeleteKeyAsksToRemoveTheSelectedItems) {
    // With nothing selected, Delete asks for no removal.
    QTest::keyClick(&browser_, Qt::Key_Delete);
    EXPECT_TRUE(source_.removed.empty());
    browser_.setSelectionIndexes({3, 1}, false);
    QTest::keyClick(&browser_, Qt::Key_Backspace);
    ASSERT_EQ(source_.removed.size(), 1u);
    // The indexes arrive sorted ascending whatever order the selection was given in.
    EXPECT_EQ(source_.removed[0], (Indexes{1, 3}));
}

TEST_F(ImageBrowser, ReloadKeepsTheSelectedRecordsSelected) {
    browser_.setSelectionIndexes({2, 3}, false);
    const int changes = source_.selectionChanges;
    // The records selected at rows 2 and 3 now sit at rows 2 and 0.
    std::swap(source_.items[0], source_.items[3]);
    browser_.reloadData();
    EXPECT_EQ(browser_.selectionIndexes(), (Indexes{0, 2}));
    EXPECT_EQ(source_.selectionChanges, changes);  // the same records: nothing to show anew

    // Erasing row 0 drops one selected record and shifts the other from row 2 to row 1, a real
    // change that is counted once.
    source_.items.erase(source_.items.begin());
    browser_.reloadData();
    EXPECT_EQ(browser_.selectionIndexes(), Indexes{1});
    EXPECT_EQ(source_.selectionChanges, changes + 1);
}

TEST_F(ImageBrowser, ZoomSetsTheThumbnailSizeWithinItsLimits) {
    const int rowHeight = browser_.gridSize().height();
    // Zoom 0 gives the smallest edge, 48.
    EXPECT_EQ(browser_.thumbnailEdge(), 48);
    browser_.setZoomValue(1);
    EXPECT_EQ(browser_.thumbnailEdge(), 256);
    EXPECT_GT(browser_.gridSize().height(), rowHeight + 200);
    browser_.setZoomValue(7);
    EXPECT_EQ(browser_.zoomValue(), 1.0);
    // The edge is linear in the zoom value: 48 + 0.5 × (256 − 48) = 152.
    browser_.setZoomValue(0.5);
    EXPECT_EQ(browser_.thumbnailEdge(), 152);
    // The columns share the width without a ragged gap.
    const int columns = browser_.viewport()->width() / browser_.gridSize().width();
    // The leftover width is at most one pixel per column, so the spare width is spread over the
    // cells.
    EXPECT_LT(browser_.viewport()->width() - columns * browser_.gridSize().width(), columns + 1);
}

}  // namespace
