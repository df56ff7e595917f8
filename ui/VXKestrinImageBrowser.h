#pragma once

#include "logging/Log.h"

#include <QListView>

#include <cstddef>
#include <memory>
#include <vector>

class QMimeData;

namespace kestrin {

class VXKestrinImageBrowserDataSource;
class VXKestrinImageBrowserModel;
class VXKestrinThumbnailCache;
class VXSmugMugImageObject;

// A grid of thumbnails with the caption under each: several may be selected, dragged into a
// new order or removed with the Delete key. The items and what the user does to them go through
// the data source; the browser itself only shows them.
class VXKestrinImageBrowser : public QListView {
    Q_OBJECT
  public:
    L4_LOGGABLE_ROOT(VXKestrinImageBrowser)

    static constexpr const char* kItemsMimeType = "application/x-kestrin-browser-items";

    explicit VXKestrinImageBrowser(QWidget* parent = nullptr);
    ~VXKestrinImageBrowser() override;

    // Not owned; nullptr shows nothing.
    void setDataSource(VXKestrinImageBrowserDataSource* dataSource);
    VXKestrinImageBrowserDataSource* dataSource() const { return dataSource_; }
    // Asks the data source for the items again. Records that were selected stay selected.
    void reloadData();

    // 0 shows the smallest thumbnails, 1 the largest.
    void setZoomValue(double zoom);
    double zoomValue() const { return zoom_; }
    // Side of the square each thumbnail is fitted into, in logical pixels.
    int thumbnailEdge() const;

    void setAllowsEmptySelection(bool allows);
    bool allowsEmptySelection() const { return allowsEmptySelection_; }
    void setAllowsReordering(bool allows);
    bool allowsReordering() const { return allowsReordering_; }

    // Ascending.
    std::vector<std::size_t> selectionIndexes() const;
    void setSelectionIndexes(const std::vector<std::size_t>& indexes, bool extendSelection);
    std::shared_ptr<VXSmugMugImageObject> itemAtIndex(std::size_t index) const;

    // Where a drop at `point` (viewport coordinates) puts the dragged items: in front of the
    // item of that index, or after the last one when it is the count.
    std::size_t dropIndexAt(const QPoint& point) const;
    // What a drag of the selected items carries; only this browser accepts it.
    QMimeData* mimeDataForSelection() const;

    VXKestrinImageBrowserModel* browserModel() const { return model_; }
    VXKestrinThumbnailCache* thumbnailCache() const { return cache_; }

  signals:
    // After the user removed items through the browser (count of items removed).
    void itemsRemoved(int count);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

  private:
    void updateGrid();
    void select(const std::vector<std::size_t>& indexes, bool extendSelection, bool scroll);
    void removeSelectedItems();
    std::vector<std::size_t> draggedIndexes(const QMimeData* data) const;
    QRect dropIndicatorRect(std::size_t index) const;
    void selectRecords(const std::vector<std::shared_ptr<VXSmugMugImageObject>>& records);
    std::vector<std::shared_ptr<VXSmugMugImageObject>> selectedRecords() const;

    VXKestrinImageBrowserDataSource* dataSource_ = nullptr;
    VXKestrinImageBrowserModel* model_;
    VXKestrinThumbnailCache* cache_;
    double zoom_ = 0.5;
    bool allowsEmptySelection_ = true;
    bool allowsReordering_ = true;
    bool reloading_ = false;
    std::ptrdiff_t dropIndex_ = -1;  // where the item being dragged would land; -1: no drag
};

}  // namespace kestrin
