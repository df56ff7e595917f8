/*
 * Shows the data source's records as a wrapping icon grid whose cell size follows a zoom value,
 * and turns selection changes, Delete, the context menu, double clicks and drops into calls on
 * that data source. The model holds the records and the thumbnail cache refreshes it as images
 * arrive. reloadData rebuilds the model and restores the selection by record, not by row.
 * Reordering carries a private MIME format tagged with the browser's address; dropIndexAt turns
 * the pointer into an insertion index, and an indicator bar is painted there.
 */
#include "ui/VXKestrinImageBrowser.h"

#include "platform/Format.h"
#include "platform/Localization.h"
#include "ui/VXKestrinImageBrowserDataSource.h"
#include "ui/VXKestrinImageBrowserDelegate.h"
#include "ui/VXKestrinImageBrowserModel.h"
#include "ui/VXKestrinThumbnailCache.h"
#include "upload/VXSmugMugImageObject.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <set>

namespace kestrin {

namespace {

// Thumbnail edges in logical pixels at zoom 0 and at zoom 1.
constexpr int kSmallestEdge = 48;
constexpr int kLargestEdge = 256;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The model and the cache are children of the view, so Qt deletes them with it.
VXKestrinImageBrowser::VXKestrinImageBrowser(QWidget* parent)
    : QListView(parent),
      model_(new VXKestrinImageBrowserModel(this)),
      cache_(new VXKestrinThumbnailCache(this)) {
    setModel(model_);
    setItemDelegate(new VXKestrinImageBrowserDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(0);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The items keep to their grid; dragging reorders them (our own drag and drop below).
    setMovement(QListView::Static);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);
    // Called after the drag-and-drop mode, so that dragging, drops on the view and drops on the
    // viewport all follow allowsReordering_.
    setAllowsReordering(true);
    // Each finished thumbnail refreshes the model, so cells drawn without an image are repainted
    // once it is ready.
    connect(cache_, &VXKestrinThumbnailCache::thumbnailReady, model_,
            &VXKestrinImageBrowserModel::refresh);
    updateGrid();
}

VXKestrinImageBrowser::~VXKestrinImageBrowser() = default;

void VXKestrinImageBrowser::setDataSource(VXKestrinImageBrowserDataSource* dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void VXKestrinImageBrowser::reloadData() {
    // The selection and the current item are captured as records, since a reload may move them to
    // other rows.
    auto selected = selectedRecords();
    auto current = model_->record(currentIndex().row());
    // While this is set, selectionChanged neither notifies the data source nor forces a selection,
    // so the rebuild and the restore below stay silent.
    reloading_ = true;
    model_->reload(dataSource_, *this);
    selectRecords(selected);
    if (const int row = model_->rowOf(current.get()); row >= 0)
        selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
    reloading_ = false;
    auto now = selectedRecords();
    // When no old record survives and an empty selection is not allowed, row 0 is selected. That
    // goes through selectionChanged, which notifies the data source itself, hence the early
    // return.
    if (now.empty() && !allowsEmptySelection_ && model_->rowCount() > 0) {
        setSelectionIndexes({0}, false);  // notifies
        return;
    }
    // Moved records are still the same selection.
    std::sort(selected.begin(), selected.end());
    std::sort(now.begin(), now.end());
    // Once sorted, [A, B] before and [B, A] after compare equal, so only a real change in which
    // records are selected reaches the data source.
    if (now != selected && dataSource_) dataSource_->imageBrowserSelectionDidChange(*this);
}

void VXKestrinImageBrowser::setZoomValue(double zoom) {
    // Out-of-range values are clamped, and an unchanged value skips the relayout.
    zoom = std::clamp(zoom, 0.0, 1.0);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    updateGrid();
}

int VXKestrinImageBrowser::thumbnailEdge() const {
    // Linear in zoom: 0.5 gives 48 + 0.5 × 208 = 152 pixels.
    return int(std::lround(kSmallestEdge + zoom_ * (kLargestEdge - kSmallestEdge)));
}

void VXKestrinImageBrowser::updateGrid() {
    const int edge = thumbnailEdge();
    QSize cell = VXKestrinImageBrowserDelegate::cellSize(edge, fontMetrics());
    // The columns share the width between them: no ragged gap on the right.
    const int width = viewport()->width() - 1;
    const int columns = std::max(1, width / cell.width());
    // With an 801-pixel viewport and a 170-pixel cell, width is 800, columns is 4 and each cell
    // widens to 200. A viewport no wider than one cell keeps the natural width in a single column.
    if (width > cell.width()) cell.setWidth(width / columns);
    setIconSize(QSize(edge, edge));
    if (cell != gridSize()) setGridSize(cell);
    viewport()->update();
}

void VXKestrinImageBrowser::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    updateGrid();
}

void VXKestrinImageBrowser::setAllowsEmptySelection(bool allows) {
    allowsEmptySelection_ = allows;
}

void VXKestrinImageBrowser::setAllowsReordering(bool allows) {
    allowsReordering_ = allows;
    setDragEnabled(allows);
    setAcceptDrops(allows);
    // Drop events arrive at the viewport, so it must accept drops as well as the view.
    viewport()->setAcceptDrops(allows);
}

std::vector<std::size_t> VXKestrinImageBrowser::selectionIndexes() const {
    std::vector<std::size_t> rows;
    if (!selectionModel()) return rows;
    const QItemSelection selection = selectionModel()->selection();
    for (const QItemSelectionRange& range : selection)
        for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(std::size_t(r));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void VXKestrinImageBrowser::setSelectionIndexes(const std::vector<std::size_t>& indexes,
                                                bool extendSelection) {
    select(indexes, extendSelection, true);
}

void VXKestrinImageBrowser::select(const std::vector<std::size_t>& indexes, bool extendSelection,
                                   bool scroll) {
    QItemSelection selection;
    const int count = model_->rowCount();
    for (std::size_t i : indexes)
        if (int(i) < count)
            selection.merge(QItemSelection(model_->index(int(i)), model_->index(int(i))),
                            QItemSelectionModel::Select);
    const auto flags =
        extendSelection ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect;
    selectionModel()->select(selection, flags);
    if (!indexes.empty() && int(indexes.front()) < count) {
        const QModelIndex first = model_->index(int(indexes.front()));
        // The first given index becomes current without changing the selection; only the public
        // setter also scrolls to it.
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        if (scroll) scrollTo(first);
    }
}

std::shared_ptr<VXSmugMugImageObject> VXKestrinImageBrowser::itemAtIndex(std::size_t index) const {
    return model_->record(int(index));
}

std::vector<std::shared_ptr<VXSmugMugImageObject>> VXKestrinImageBrowser::selectedRecords() const {
    std::vector<std::shared_ptr<VXSmugMugImageObject>> records;
    for (std::size_t i : selectionIndexes()) records.push_back(model_->record(int(i)));
    return records;
}

void VXKestrinImageBrowser::selectRecords(
    const std::vector<std::shared_ptr<VXSmugMugImageObject>>& records) {
    std::vector<std::size_t> rows;
    for (const auto& r : records)
        if (const int row = model_->rowOf(r.get()); row >= 0) rows.push_back(std::size_t(row));
    std::sort(rows.begin(), rows.end());
    select(rows, false, false);
}

void VXKestrinImageBrowser::selectionChanged(const QItemSelection& selected,
                                             const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    // The data source gets no notice during a reload; reloadData decides that afterwards.
    if (reloading_) return;
    if (!allowsEmptySelection_ && !selectionModel()->hasSelection() && model_->rowCount() > 0) {
        // A click on the background: keep what was selected.
        QItemSelection restore = deselected;
        if (restore.isEmpty()) restore.select(model_->index(0), model_->index(0));
        // Selecting again re-enters this method with a selection present, and that call notifies
        // the data source. An empty deselection falls back to row 0.
        selectionModel()->select(restore, QItemSelectionModel::Select);
        return;
    }
    if (dataSource_) dataSource_->imageBrowserSelectionDidChange(*this);
}

void VXKestrinImageBrowser::removeSelectedItems() {
    const auto rows = selectionIndexes();
    if (rows.empty() || !dataSource_) return;
    // The browser removes nothing itself; the data source changes its items, and the row count
    // goes out with the signal.
    dataSource_->imageBrowserRemoveItemsAtIndexes(*this, rows);
    emit itemsRemoved(int(rows.size()));
}

void VXKestrinImageBrowser::keyPressEvent(QKeyEvent* event) {
    // Only unmodified Delete or Backspace with something selected removes items. Any other key
    // keeps the list view's handling, such as arrow navigation.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        event->modifiers() == Qt::NoModifier && selectionModel()->hasSelection()) {
        removeSelectedItems();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void VXKestrinImageBrowser::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex under = indexAt(event->pos());
    // A right-click on an unselected item selects just that item, so the menu acts on it; a
    // right-click on a selected item keeps the whole selection.
    if (under.isValid() && !selectionModel()->isSelected(under))
        setSelectionIndexes({std::size_t(under.row())}, false);
    QMenu menu(this);
    const auto count = selectionIndexes().size();
    QAction* remove =
        menu.addAction(count > 1 ? qt(format(localized("Remove %d Images from Export"), int(count)))
                                 : qt(localized("Remove from Export")));
    // The shortcut is only shown in the menu; the Delete key itself is handled by keyPressEvent.
    remove->setShortcut(QKeySequence(QKeySequence::Delete));
    remove->setEnabled(count > 0);
    connect(remove, &QAction::triggered, this, &VXKestrinImageBrowser::removeSelectedItems);
    menu.addSeparator();
    QAction* all = menu.addAction(qt(localized("Select All")));
    all->setShortcut(QKeySequence(QKeySequence::SelectAll));
    all->setEnabled(model_->rowCount() > 0);
    connect(all, &QAction::triggered, this, &QListView::selectAll);
    menu.exec(event->globalPos());
}

void VXKestrinImageBrowser::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // The data source hears of the double click only when it landed on an item.
    if (index.isValid() && dataSource_)
        dataSource_->imageBrowserCellWasDoubleClickedAtIndex(*this, std::size_t(index.row()));
}

QMimeData* VXKestrinImageBrowser::mimeDataForSelection() const {
    // "<browser address> <index> <index> ...": a drop elsewhere cannot be mistaken for ours.
    QStringList parts{QString::number(reinterpret_cast<quintptr>(this))};
    // Rows are ascending, as selectionIndexes returns them: rows 0, 3 and 5 give "<address> 0 3
    // 5".
    for (std::size_t i : selectionIndexes()) parts << QString::number(i);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kItemsMimeType), parts.join(QLatin1Char(' ')).toLatin1());
    return data;
}

std::vector<std::size_t> VXKestrinImageBrowser::draggedIndexes(const QMimeData* data) const {
    std::vector<std::size_t> rows;
    if (!data || !data->hasFormat(QString::fromLatin1(kItemsMimeType))) return rows;
    const QStringList parts = QString::fromLatin1(data->data(QString::fromLatin1(kItemsMimeType)))
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Data whose first part is not this browser's address, such as a drag from another browser,
    // yields nothing and is therefore refused.
    if (parts.isEmpty() || parts[0] != QString::number(reinterpret_cast<quintptr>(this)))
        return rows;
    const int count = model_->rowCount();
    std::set<std::size_t> unique;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        bool ok = false;
        const qulonglong row = parts[i].toULongLong(&ok);
        // Unparsable or out-of-range parts are dropped and duplicates merged: with 5 rows,
        // "<address> 2 7 2 x" gives {2}.
        if (ok && row < qulonglong(count)) unique.insert(std::size_t(row));
    }
    return {unique.begin(), unique.end()};
}

void VXKestrinImageBrowser::startDrag(Qt::DropActions) {
    if (!allowsReordering_ || !selectionModel()->hasSelection()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeDataForSelection());
    const QModelIndex pressed = currentIndex();
    const qreal dpr = devicePixelRatioF();
    // The picture is the current item's thumbnail, requested at 64 logical pixels expressed in
    // device pixels: 128 at ratio 2.
    QPixmap picture = cache_->thumbnail(model_->record(pressed.row()), int(64 * dpr));
    if (!picture.isNull()) {
        picture =
            picture.scaled(QSize(64, 64) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(dpr);
        drag->setPixmap(picture);
        // The picture is fitted into 64 by 64 logical pixels with the hot spot at its centre, 32
        // by 32 for a square picture. A null thumbnail leaves the default drag image.
        drag->setHotSpot(QPoint(int(picture.width() / dpr / 2), int(picture.height() / dpr / 2)));
    }
    // The drop moves the items itself: nothing is left for the drag to remove afterwards.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void VXKestrinImageBrowser::dragEnterEvent(QDragEnterEvent* event) {
    if (!allowsReordering_ || draggedIndexes(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void VXKestrinImageBrowser::dragMoveEvent(QDragMoveEvent* event) {
    if (!allowsReordering_ || draggedIndexes(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const auto index = std::ptrdiff_t(dropIndexAt(point));
    // The viewport is repainted only when the insertion point changes, since only then does the
    // indicator bar move.
    if (index != dropIndex_) {
        dropIndex_ = index;
        viewport()->update();
    }
    // Scroll while the pointer rests near the top or bottom edge.
    const int margin = autoScrollMargin();
    if (point.y() < margin || point.y() > viewport()->height() - margin) {
        // Each move event scrolls by a quarter of a cell's height, 50 pixels for 200-pixel cells.
        const int step = point.y() < margin ? -gridSize().height() / 4 : gridSize().height() / 4;
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void VXKestrinImageBrowser::dragLeaveEvent(QDragLeaveEvent* event) {
    dropIndex_ = -1;
    viewport()->update();
    event->accept();
}

void VXKestrinImageBrowser::dropEvent(QDropEvent* event) {
    const auto rows = draggedIndexes(event->mimeData());
    // The indicator is cleared before any check, so it disappears whether the drop is taken or
    // refused.
    dropIndex_ = -1;
    viewport()->update();
    if (!allowsReordering_ || rows.empty()) {
        event->ignore();
        return;
    }
    const std::size_t destination = dropIndexAt(event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Rows and destination are indexes from before the move; the data source reorders its items
    // itself.
    if (dataSource_) dataSource_->imageBrowserMoveItemsAtIndexes(*this, rows, destination);
}

std::size_t VXKestrinImageBrowser::dropIndexAt(const QPoint& point) const {
    const int count = model_->rowCount();
    // Items are laid out in rows, left to right: the first item at or below the pointer's line
    // whose middle lies right of the pointer is the one to insert in front of.
    for (int row = 0; row < count; ++row) {
        const QRect r = visualRect(model_->index(row));
        if (r.bottom() < point.y()) continue;
        // Rows wholly above the pointer are skipped. The first cell below the pointer's line wins,
        // or one on that line whose centre lies right of the pointer. Over the left half of item 5
        // this gives 5, over its right half 6, and below every item the count.
        if (r.top() > point.y() || point.x() < r.center().x()) return std::size_t(row);
    }
    return std::size_t(count);
}

QRect VXKestrinImageBrowser::dropIndicatorRect(std::size_t index) const {
    const int count = model_->rowCount();
    if (count == 0) return {};
    const int edge = thumbnailEdge();
    auto bar = [edge](int x, const QRect& cell) {
        // A 3-pixel bar centred on x, as tall as the thumbnail edge, lowered by a quarter of the
        // spare cell height: a 200-pixel cell with a 152-pixel edge puts it 12 pixels below the
        // top.
        return QRect(x - 1, cell.top() + (cell.height() - edge) / 4, 3, edge);
    };
    if (index >= std::size_t(count)) {
        const QRect last = visualRect(model_->index(count - 1));
        // Past the end the bar sits at the last cell's right edge; with no rows there is no bar at
        // all.
        return bar(last.right(), last);
    }
    const QRect r = visualRect(model_->index(int(index)));
    return bar(r.left(), r);
}

void VXKestrinImageBrowser::paintEvent(QPaintEvent* event) {
    // The bar is drawn on the viewport after the items, so it stays on top of them.
    QListView::paintEvent(event);
    if (dropIndex_ < 0) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(dropIndicatorRect(std::size_t(dropIndex_)), 1.5, 1.5);
}

void VXKestrinImageBrowser::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    // Font and style changes alter the delegate's cell size, so the grid is recomputed.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGrid();
}

}  // namespace kestrin
