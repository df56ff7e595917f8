/*
 * Presents the browser's records as a flat Qt list model. reload copies every record from the data
 * source between reset notifications and builds a pointer-to-row hash for reverse lookup. The
 * delegate and the views read records through record, which returns null outside the list. refresh
 * and refreshAll turn record changes into dataChanged so cells repaint. items_ and rows_ are only
 * rebuilt together, in reload.
 */
#include "ui/VXKestrinImageBrowserModel.h"

#include "ui/VXKestrinImageBrowserDataSource.h"
#include "upload/VXSmugMugImageObject.h"

namespace kestrin {

VXKestrinImageBrowserModel::VXKestrinImageBrowserModel(QObject* parent)
    : QAbstractListModel(parent) {}

void VXKestrinImageBrowserModel::reload(VXKestrinImageBrowserDataSource* dataSource,
                                        VXKestrinImageBrowser& browser) {
    // The reset brackets make the views drop their indexes before items_ and rows_ change.
    beginResetModel();
    items_.clear();
    rows_.clear();
    if (dataSource) {
        const std::size_t count = dataSource->numberOfItemsInImageBrowser(browser);
        items_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto record = dataSource->imageBrowserItemAtIndex(browser, i);
            // If the same record appears twice, the later row wins in rows_, so rowOf reports the
            // last one.
            rows_.insert(record.get(), int(items_.size()));
            items_.push_back(std::move(record));
        }
    }
    endResetModel();
}

std::shared_ptr<VXSmugMugImageObject> VXKestrinImageBrowserModel::record(int row) const {
    // Out-of-range rows, including -1 from an invalid index, give null instead of failing.
    if (row < 0 || row >= int(items_.size())) return nullptr;
    return items_[std::size_t(row)];
}

int VXKestrinImageBrowserModel::rowOf(const VXSmugMugImageObject* record) const {
    // Unknown records map to -1.
    return rows_.value(record, -1);
}

void VXKestrinImageBrowserModel::refresh(const VXSmugMugImageObject* record) {
    const int row = rowOf(record);
    // A record that is no longer listed emits nothing.
    if (row < 0) return;
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
}

void VXKestrinImageBrowserModel::refreshAll() {
    // With no rows there is no valid range to report.
    if (items_.empty()) return;
    emit dataChanged(index(0), index(int(items_.size()) - 1));
}

int VXKestrinImageBrowserModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children below any valid index.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant VXKestrinImageBrowserModel::data(const QModelIndex& index, int role) const {
    auto item = record(index.row());
    // Rows with no record, or invalid indexes, return an empty variant for every role.
    if (!item || !index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole: {
            // One line under the thumbnail: a caption of several lines reads as one.
            QString title = QString::fromStdString(item->imageTitle().value_or(std::string()));
            // Newlines become spaces and simplified collapses whitespace runs, e.g. "Sunset\n over
            // bay" becomes "Sunset over bay".
            return title.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
        }
        case Qt::ToolTipRole: {
            // The tooltip has the version name if any, then the caption if it is not empty, then
            // the size, one per line.
            QStringList lines;
            if (auto name = item->versionName()) lines << QString::fromStdString(*name);
            if (auto caption = item->imageTitle(); caption && !caption->empty())
                lines << QString::fromStdString(*caption);
            lines << QString::fromStdString(item->imageSize());
            return lines.join(QLatin1Char('\n'));
        }
        default:
            return {};
    }
}

Qt::ItemFlags VXKestrinImageBrowserModel::flags(const QModelIndex& index) const {
    // The space outside the items accepts drops.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    auto item = record(index.row());
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    // Every item is enabled and draggable, but only records that report selectable can be
    // selected.
    if (item && item->isSelectable()) f |= Qt::ItemIsSelectable;
    return f;
}

}  // namespace kestrin
