#pragma once

#include "host/ImageRecord.h"

#include <QAbstractListModel>
#include <QCache>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>

#include <vector>

namespace kestrin {

// The images of one project as a grid view shows them: the version name under a thumbnail that
// is decoded on a pool of threads the first time it is shown and kept in a least-recently-used
// cache. A thumbnail not decoded yet shows as an empty square until it is.
class LibraryImageModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // Longest edge of a thumbnail, in logical pixels.
    static constexpr int kThumbnailEdge = 160;

    explicit LibraryImageModel(QObject* parent = nullptr);
    // Waits for the decodes under way.
    ~LibraryImageModel() override;

    void setImages(std::vector<ImageRecord> images);
    const std::vector<ImageRecord>& images() const { return images_; }
    // Device pixels per logical pixel of the screen the thumbnails are shown on.
    void setDevicePixelRatio(qreal ratio);
    // Decodes every thumbnail again when next shown (the files may have changed).
    void forgetThumbnails();
    // Waits for the queued decodes (for screenshots and tests); false on time-out.
    bool waitForThumbnails(int msecs);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    QPixmap thumbnail(const ImageRecord& image) const;
    void decoded(qint64 imageId, quint64 generation, const QImage& image);

    std::vector<ImageRecord> images_;
    qreal ratio_ = 1.0;
    // Mutable: showing a row asks for its decode.
    mutable QThreadPool pool_;
    mutable QCache<qint64, QPixmap> cache_;
    mutable QSet<qint64> pending_;
    quint64 generation_ = 0;  // decodes for an earlier list or size are dropped
};

}  // namespace kestrin
