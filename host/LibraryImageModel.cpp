/*
 * Serves a list of ImageRecord values to Qt views: the version name as text, the path as tooltip
 * and a square thumbnail as decoration. A missing thumbnail is decoded on a small thread pool
 * while data returns a transparent square. The result comes back to the model's thread through a
 * queued call to decoded, which frames it, caches it by image id and tells the views the row
 * changed. Every reset raises generation_, so results from decodes started before it are thrown
 * away, and pending_ keeps one decode per image at a time.
 */
#include "host/LibraryImageModel.h"

#include "host/Renderer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {
// Decoded pixels kept, in kilobytes (QCache's cost unit here).
constexpr int kCacheKilobytes = 96 * 1024;
}  // namespace

LibraryImageModel::LibraryImageModel(QObject* parent) : QAbstractListModel(parent) {
    // 96 × 1024 kilobytes is 96 MB of pixels. decoded charges each pixmap in kilobytes, and QCache
    // drops the least recently used ones above this total.
    cache_.setMaxCost(kCacheKilobytes);
    // Uses at least one thread, and never more than four even on a machine with more cores.
    pool_.setMaxThreadCount(std::max(1, std::min(QThread::idealThreadCount(), 4)));
}

LibraryImageModel::~LibraryImageModel() {
    // clear drops decodes not yet started; waitForDone then waits for the running ones, which hold
    // a pointer to this model.
    pool_.clear();
    pool_.waitForDone();
}

void LibraryImageModel::setImages(std::vector<ImageRecord> images) {
    beginResetModel();
    images_ = std::move(images);
    // The cache is keyed by image id and is kept, so images still listed keep their thumbnails;
    // only decodes in flight are abandoned.
    pool_.clear();
    pending_.clear();
    ++generation_;
    endResetModel();
}

void LibraryImageModel::setDevicePixelRatio(qreal ratio) {
    if (ratio == ratio_) return;
    beginResetModel();
    ratio_ = ratio;
    // Cached pixmaps were drawn at the old ratio and would now be the wrong size.
    cache_.clear();
    pool_.clear();
    pending_.clear();
    ++generation_;
    endResetModel();
}

void LibraryImageModel::forgetThumbnails() {
    beginResetModel();
    cache_.clear();
    pool_.clear();
    pending_.clear();
    ++generation_;
    endResetModel();
}

bool LibraryImageModel::waitForThumbnails(int msecs) {
    bool done = pool_.waitForDone(msecs);
    // Delivers the queued decoded calls now, so on return the thumbnails that finished are already
    // in the cache.
    QCoreApplication::sendPostedEvents(this);
    return done;
}

int LibraryImageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(images_.size());
}

QVariant LibraryImageModel::data(const QModelIndex& index, int role) const {
    // Out-of-range rows get an empty value.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ImageRecord& image = images_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(image.metadata.versionName);
        case Qt::DecorationRole:
            return thumbnail(image);
        case Qt::ToolTipRole:
            return QString::fromStdString(image.metadata.path.string());
        default:
            return {};
    }
}

QPixmap LibraryImageModel::thumbnail(const ImageRecord& image) const {
    // At a ratio of 2 the square is twice kThumbnailEdge device pixels wide and still shows at
    // kThumbnailEdge logical pixels.
    const int edge = static_cast<int>(std::lround(kThumbnailEdge * ratio_));
    if (const QPixmap* cached = cache_.object(image.id)) return *cached;
    // data is asked again on every repaint, so pending_ allows at most one decode per image until
    // decoded or a reset clears it.
    if (!pending_.contains(image.id)) {
        pending_.insert(image.id);
        // The model outlives every decode (its destructor waits), but not necessarily the row.
        auto* self = const_cast<LibraryImageModel*>(this);
        const qint64 id = image.id;
        const quint64 generation = generation_;
        const bool movie = image.metadata.isMovie;
        const std::filesystem::path path = image.metadata.path;
        // The task captures copies of what it needs, not the record, since setImages may replace
        // images_ while it runs.
        pool_.start([self, id, generation, movie, path, edge] {
            QImage decoded;
            // Movies are not decoded; the null image makes decoded draw the file icon instead.
            if (!movie) {
                ExportData jpeg = Renderer::thumbnail(path, edge);
                if (jpeg.size() > 0)
                    decoded.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
            }
            QMetaObject::invokeMethod(
                self, [self, id, generation, decoded] { self->decoded(id, generation, decoded); },
                Qt::QueuedConnection);
        });
    }
    // Until then an empty square keeps the grid from jumping.
    QPixmap blank(edge, edge);
    blank.fill(Qt::transparent);
    blank.setDevicePixelRatio(ratio_);
    return blank;
}

void LibraryImageModel::decoded(qint64 imageId, quint64 generation, const QImage& image) {
    // A decode from before the last reset is dropped; the reset already cleared its pending_
    // entry.
    if (generation != generation_) return;
    pending_.remove(imageId);
    // Every picture sits in the middle of the same square, so that the names line up.
    const int edge = static_cast<int>(std::lround(kThumbnailEdge * ratio_));
    QPixmap pixmap(edge, edge);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        if (image.isNull()) {
            // A movie, or a file that no longer decodes: the style's file icon stands in.
            const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
            const QPixmap stand = icon.pixmap(QSize(edge / 2, edge / 2));
            painter.drawPixmap((edge - stand.width()) / 2, (edge - stand.height()) / 2, stand);
        } else {
            painter.drawImage((edge - image.width()) / 2, (edge - image.height()) / 2, image);
        }
    }
    pixmap.setDevicePixelRatio(ratio_);
    // Charges four bytes a pixel, in kilobytes: a 256-pixel square costs 256 × 256 × 4 / 1024 =
    // 256. The floor of 1 keeps a tiny pixmap from costing nothing.
    const int cost = std::max(1, int(qint64(pixmap.width()) * pixmap.height() * 4 / 1024));
    cache_.insert(imageId, new QPixmap(pixmap), cost);
    // Every row that shows this image is refreshed, since the model keeps no map from id to row.
    for (std::size_t row = 0; row < images_.size(); ++row) {
        if (images_[row].id == imageId) {
            QModelIndex at = index(static_cast<int>(row));
            emit dataChanged(at, at, {Qt::DecorationRole});
        }
    }
}

}  // namespace kestrin
