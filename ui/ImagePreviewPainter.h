#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstddef>
#include <functional>

class QWidget;

namespace kestrin {

// The image view's drawn pictures, each from plain inputs: the zoom slider's end marks, one
// picture fitted into the preview, and several selected pictures fanned out like prints.
class ImagePreviewPainter {
  public:
    // A small framed landscape `side` points wide in `owner`'s text colour.
    static QPixmap pictureGlyph(int side, const QWidget& owner);
    // `picture` fitted into `box` (points) at `dpr`, never larger than the image itself
    // (`imageSize` in pixels; an empty size is not known).
    static QPixmap fitted(QPixmap picture, const QSize& box, qreal dpr, const QSize& imageSize);
    // Up to the first three of `count` pictures, the first on top, fanned out over `box` with
    // `caption` under them, in `owner`'s font and colours. `thumbnail(n, edge)` gives picture n
    // at least `edge` pixels on its longer side, or a null pixmap while it is not decoded yet.
    static QPixmap stack(std::size_t count,
                         const std::function<QPixmap(std::size_t n, int edge)>& thumbnail,
                         const QSize& box, qreal dpr, const QWidget& owner, const QString& caption);
};

}  // namespace kestrin
