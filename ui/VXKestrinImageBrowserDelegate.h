#pragma once

#include <QCache>
#include <QHashFunctions>
#include <QPixmap>
#include <QStyledItemDelegate>

class QFontMetrics;

namespace kestrin {

class VXKestrinImageBrowser;

// Paints one browser cell: the thumbnail fitted into its square (never larger than the image
// itself) and the caption under it on one line, centred and cut short at the end. A selected
// cell gets a tinted square behind the picture and its caption in bold on the highlight colour.
class VXKestrinImageBrowserDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit VXKestrinImageBrowserDelegate(VXKestrinImageBrowser* browser);

    // The cell for thumbnails fitted into `edge` logical pixels.
    static QSize cellSize(int edge, const QFontMetrics& metrics);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    // The picture at exactly the size it is drawn (device pixels): painting is then a plain copy.
    QPixmap atSize(const QPixmap& picture, const QSize& size, const void* record) const;

    VXKestrinImageBrowser* browser_;
    // A picture of a record, scaled to a size.
    struct SizedKey {
        const void* record;
        qint64 picture;
        int width;
        int height;
        bool operator==(const SizedKey&) const = default;
        friend size_t qHash(const SizedKey& k, size_t seed = 0) {
            return qHashMulti(seed, k.record, k.picture, k.width, k.height);
        }
    };
    mutable QCache<SizedKey, QPixmap> sized_;
};

}  // namespace kestrin
