/*
 * Serves record thumbnails from a QCache keyed by (record address, step) and decodes missing sizes
 * on a thread pool. thumbnail() tries the full-size entry (step 0), then the exact step, then
 * queues request() and returns the nearest cached step meanwhile. request() gives a pool task the
 * record's encoded thumbnail and path, runs decode() there and posts decoded() back to this
 * object's thread. decoded() drops results from before the last clear(), caches the pixmap (a null
 * one too) and emits thumbnailReady.
 */
#include "ui/VXKestrinThumbnailCache.h"

#include "upload/VXSmugMugImageObject.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace kestrin {

namespace {
constexpr int kSmallestStep = 64;
constexpr int kLargestStep = 1024;
}  // namespace

VXKestrinThumbnailCache::VXKestrinThumbnailCache(QObject* parent, qint64 costLimit)
    : QObject(parent) {
    // Between 2 and 4 decoders: an ideal count of 8 gives 4, an ideal count of 1 gives 2.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
    // Cost is counted in bytes of pixels, four per pixel, as decoded() computes it.
    cache_.setMaxCost(costLimit);
}

VXKestrinThumbnailCache::~VXKestrinThumbnailCache() {
    // No decode may outlive the cache: each one hands its result to this object.
    pool_.clear();
    pool_.waitForDone();
}

// Doubles from 64 until the step reaches `edge` or 1024: an edge of 100 gives 128, 64 gives 64,
// 3000 gives 1024, and 0 or less gives 64.
int VXKestrinThumbnailCache::stepFor(int edge) {
    int step = kSmallestStep;
    while (step < edge && step < kLargestStep) step *= 2;
    return step;
}

QPixmap VXKestrinThumbnailCache::thumbnail(const std::shared_ptr<VXSmugMugImageObject>& record,
                                           int edge) {
    if (!record) return {};
    const VXSmugMugImageObject* address = record.get();
    // A step-0 picture is the whole image, smaller than a step that was asked for, so it serves
    // any size.
    if (const Entry* full = lookup({address, 0}, record)) return full->pixmap;
    const int step = stepFor(edge);
    if (const Entry* exact = lookup({address, step}, record)) return exact->pixmap;
    request({address, step}, record);
    // Until then: a larger picture scales down well, a smaller one is better than nothing.
    for (int s = step * 2; s <= kLargestStep; s *= 2)
        if (const Entry* e = lookup({address, s}, record)) return e->pixmap;
    // Example: step 256 with 512 and 128 cached returns the 512 picture.
    for (int s = step / 2; s >= kSmallestStep; s /= 2)
        if (const Entry* e = lookup({address, s}, record)) return e->pixmap;
    return {};
}

const VXKestrinThumbnailCache::Entry* VXKestrinThumbnailCache::lookup(
    const Key& key, const std::shared_ptr<VXSmugMugImageObject>& record) {
    Entry* entry = cache_.object(key);
    if (!entry) return nullptr;
    // An expired or different record at the same address does not match, so the stale entry is
    // removed rather than shown.
    if (entry->record.lock() != record) {
        cache_.remove(key);
        return nullptr;
    }
    return entry;
}

void VXKestrinThumbnailCache::request(const Key& key,
                                      const std::shared_ptr<VXSmugMugImageObject>& record) {
    // One decode per key at a time; the key leaves pending_ in decoded() or clear().
    if (pending_.contains(key)) return;
    pending_.insert(key);
    const int step = key.second;
    const quint64 generation = generation_;
    std::weak_ptr<VXSmugMugImageObject> weak = record;
    // The task gets its own copies of the thumbnail and path, and only a weak pointer, so it does
    // not keep the record alive.
    pool_.start(
        [this, key, step, generation, weak, thumbnail = record->image(),
         path = record->thumbnailPath()] {
            QImage image = decode(thumbnail, path, step);
            // Example: a 300×200 image at step 512 is not scaled, its longest edge 300 is under
            // 512, so it is stored as full size.
            const bool fullSize = !image.isNull() && std::max(image.width(), image.height()) < step;
            QMetaObject::invokeMethod(
                this,
                [this, key, generation, weak, fullSize, image = std::move(image)]() mutable {
                    decoded(key, weak, std::move(image), fullSize, generation);
                },
                Qt::QueuedConnection);
        },
        ++priority_);
}

void VXKestrinThumbnailCache::decoded(const Key& key, std::weak_ptr<VXSmugMugImageObject> record,
                                      QImage image, bool fullSize, quint64 generation) {
    // A result from before clear() is ignored; clear() has already emptied pending_.
    if (generation != generation_) return;
    pending_.remove(key);
    auto entry = std::make_unique<Entry>();
    entry->record = std::move(record);
    if (image.isNull()) {
        // Remembered as "no picture", so that an undecodable image is not decoded at every paint.
        L4_DEBUG("No thumbnail for %@", entry->record.lock());
    } else {
        entry->pixmap = QPixmap::fromImage(std::move(image));
    }
    // Four bytes per pixel, so 256×171 costs 175104; a null picture costs 1.
    const qint64 cost =
        std::max<qint64>(1, qint64(entry->pixmap.width()) * entry->pixmap.height() * 4);
    // A full-size result goes under step 0 while its step key leaves pending_, so the next
    // thumbnail() call finds it through the step-0 lookup.
    cache_.insert(fullSize ? Key{key.first, 0} : key, entry.release(), cost);
    emit thumbnailReady(key.first);
}

void VXKestrinThumbnailCache::clear() {
    // The generation changes first, so results already posted are dropped when they arrive.
    ++generation_;
    pool_.clear();
    pending_.clear();
    cache_.clear();
}

bool VXKestrinThumbnailCache::waitForDone(int msecs) {
    return pool_.waitForDone(msecs);
}

QImage VXKestrinThumbnailCache::decode(const ExportThumbnail& thumbnail,
                                       const std::optional<std::string>& path, int edge) {
    const ExportData data = thumbnail.data();
    QBuffer buffer;
    QImageReader reader;
    if (!data.empty()) {
        // The bytes are not copied; `data` outlives the reader because both live until return.
        buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                               qsizetype(data.size())));
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else if (path && !path->empty()) {
        reader.setFileName(QString::fromStdString(*path));
    } else {
        return {};
    }
    reader.setAutoTransform(true);
    // JPEG decoders scale while they decode: far cheaper than decoding the whole image.
    const QSize size = reader.size();
    // Example: a 4000×3000 image at edge 256 is decoded as 256×192.
    if (size.isValid() && (size.width() > edge || size.height() > edge))
        reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image)) return {};
    // Scales here when the reader has ignored the scaled size or reported no size.
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace kestrin
