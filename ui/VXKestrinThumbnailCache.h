#pragma once

#include "exportapi/ApertureExportInterface.h"
#include "logging/Log.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrin {

class VXSmugMugImageObject;

// Thumbnails of the export records, decoded on a pool of threads at the size the browser shows
// and kept in a least-recently-used cache, so that scrolling through a thousand images never
// waits for a decoder. Sizes come in steps (powers of two) so that zooming reuses decodes.
//
// Used on the UI thread only; the decoding runs on the pool.
class VXKestrinThumbnailCache : public QObject {
    Q_OBJECT
  public:
    L4_LOGGABLE_ROOT(VXKestrinThumbnailCache)

    // `costLimit`: bytes of decoded pixels kept.
    explicit VXKestrinThumbnailCache(QObject* parent = nullptr, qint64 costLimit = qint64(128)
                                                                                   << 20);
    ~VXKestrinThumbnailCache() override;

    // The record's picture for a longest edge of `edge` device pixels: the right size when it is
    // decoded, else the nearest size at hand (the caller scales it), else a null pixmap. When the
    // right size is missing it is decoded in the background and thumbnailReady() follows.
    // Pictures are never larger than the image itself.
    QPixmap thumbnail(const std::shared_ptr<VXSmugMugImageObject>& record, int edge);
    // Forgets every picture and every queued decode.
    void clear();
    // Waits for the queued decodes; false on time-out. Results arrive with the next event turn.
    bool waitForDone(int msecs = -1);
    int pendingCount() const { return int(pending_.size()); }

    // The decoding step for one size: 64, 128 ... 1024 device pixels.
    static int stepFor(int edge);
    // The thumbnail's encoded bytes (else the file at `path`) decoded with the longest edge at
    // most `edge`, turned as the image's orientation says. Null when nothing can be decoded.
    // Safe on any thread.
    static QImage decode(const ExportThumbnail& thumbnail, const std::optional<std::string>& path,
                         int edge);

  signals:
    void thumbnailReady(const kestrin::VXSmugMugImageObject* record);

  private:
    // (record, step); step 0 holds a picture decoded at its full size.
    using Key = std::pair<const VXSmugMugImageObject*, int>;
    struct Entry {
        QPixmap pixmap;
        std::weak_ptr<VXSmugMugImageObject> record;  // an address may be reused by a new record
    };

    const Entry* lookup(const Key& key, const std::shared_ptr<VXSmugMugImageObject>& record);
    void request(const Key& key, const std::shared_ptr<VXSmugMugImageObject>& record);
    void decoded(const Key& key, std::weak_ptr<VXSmugMugImageObject> record, QImage image,
                 bool fullSize, quint64 generation);

    QThreadPool pool_;
    QCache<Key, Entry> cache_;
    QSet<Key> pending_;
    int priority_ = 0;        // newer requests first: what is on screen now
    quint64 generation_ = 0;  // results of decodes started before clear() are dropped
};

}  // namespace kestrin
