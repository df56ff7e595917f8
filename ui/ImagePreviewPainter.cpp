/*
 * Draws small pixmaps for an image view with QPainter, each built from plain arguments and
 * returned by value, with no state shared between calls. pictureGlyph paints a rounded frame and a
 * filled triangle in the owner's text colour. fitted rescales a pixmap into a box without
 * enlarging it past a known image size. stack composes up to three thumbnails, offset and rotated
 * like prints, over a caption. Every pixmap is sized in device pixels and tagged with the device
 * pixel ratio, so it paints at its point size on dense screens.
 */
#include "ui/ImagePreviewPainter.h"

#include <QPainter>
#include <QPolygonF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kestrin {

QPixmap ImagePreviewPainter::pictureGlyph(int side, const QWidget& owner) {
    const qreal dpr = owner.devicePixelRatioF();
    // The canvas is side + 2 points square, which leaves a 1-point margin so the antialiased
    // 1.2-wide pen is not clipped. Multiplying by dpr gives device pixels: side 16 at dpr 2 gives
    // 36×36.
    QPixmap pixmap(QSize(side + 2, side + 2) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = owner.palette().color(QPalette::WindowText);
    color.setAlphaF(0.55);
    painter.setPen(QPen(color, 1.2));
    painter.setBrush(Qt::NoBrush);
    // The frame is 76% as tall as it is wide and sits 12% of side below the top margin, so equal
    // space is left above and below. For side 16 it spans y 2.92 to 15.08.
    const QRectF frame(1, 1 + side * 0.12, side, side * 0.76);
    painter.drawRoundedRect(frame, 1.5, 1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPolygonF hill;
    // The hill starts at the frame's bottom left, peaks 38% of side across and 45% of the frame's
    // height down, and returns to the bottom 62% across. With the pen off, only its fill is drawn.
    hill << QPointF(frame.left() + 1, frame.bottom() - 1)
         << QPointF(frame.left() + side * 0.38, frame.top() + frame.height() * 0.45)
         << QPointF(frame.left() + side * 0.62, frame.bottom() - 1);
    painter.drawPolygon(hill);
    return pixmap;
}

QPixmap ImagePreviewPainter::fitted(QPixmap picture, const QSize& box, qreal dpr,
                                    const QSize& imageSize) {
    // box is in points, so box * dpr is the device-pixel target; 200×150 at dpr 2 gives 400×300,
    // reduced to the picture's aspect ratio.
    QSize target = picture.size().scaled(box * dpr, Qt::KeepAspectRatio);
    // When the image size is known and the target exceeds it in either dimension, the picture is
    // fitted to imageSize instead. For example, a 100×80 picture of a 100×80 image in a 400×300
    // box would become 375×300, so it is kept at 100×80.
    if (!imageSize.isEmpty() &&
        (target.width() > imageSize.width() || target.height() > imageSize.height()))
        target = picture.size().scaled(imageSize, Qt::KeepAspectRatio);
    picture = picture.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Setting dpr after scaling makes the pixmap report its size in points, that is, device pixels
    // divided by dpr.
    picture.setDevicePixelRatio(dpr);
    return picture;
}

QPixmap ImagePreviewPainter::stack(std::size_t count,
                                   const std::function<QPixmap(std::size_t n, int edge)>& thumbnail,
                                   const QSize& box, qreal dpr, const QWidget& owner,
                                   const QString& caption) {
    QPixmap canvas(box * dpr);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QFontMetrics metrics = owner.fontMetrics();
    // A strip one text line plus 6 points high is kept at the bottom for the caption; stage is the
    // area above it.
    const int textHeight = metrics.height() + 6;
    const QRectF stage(0, 0, box.width(), box.height() - textHeight);
    // At most three prints are drawn. A count of 0 draws only the caption.
    const std::size_t shown = std::min<std::size_t>(3, count);
    // Each print's longer side is 78% of the stage's shorter side, which leaves room for the
    // offsets and rotation.
    const qreal side = std::min(stage.width(), stage.height()) * 0.78;
    // Counts down from shown − 1 to 0, so picture 0 is painted last and lies on top. The n-- > 0
    // test also ends at once when shown is 0, without unsigned wrap-around.
    for (std::size_t n = shown; n-- > 0;) {
        // The requested edge is in device pixels, rounded up, so the thumbnail does not need
        // enlarging.
        const QPixmap picture = thumbnail(n, int(std::ceil(side * dpr)));
        // A null pixmap (not decoded yet) gets a 4:3 placeholder shape.
        QSizeF size = picture.isNull() ? QSizeF(4, 3) : QSizeF(picture.size());
        size.scale(side, side, Qt::KeepAspectRatio);
        // save and restore keep each print's translation and rotation from adding up on the next
        // one.
        painter.save();
        // Print n is shifted by (n − 1) · 12% of side and turned by (n − 1) · 6°. With side 100,
        // picture 0 sits 12 left at −6°, picture 1 is centred and upright, and picture 2 sits 12
        // right at +6°.
        painter.translate(stage.center() + QPointF((qreal(n) - 1) * side * 0.12, 0));
        painter.rotate((qreal(n) - 1) * 6.0);
        const QRectF print(-size.width() / 2, -size.height() / 2, size.width(), size.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 40));
        // A translucent black rectangle, offset right and down, is the drop shadow. It is drawn
        // before the white border so the border covers all but its edge.
        painter.drawRect(print.adjusted(-2, -1, 4, 5));
        painter.setBrush(Qt::white);
        // A 3-point white margin around the picture, like a photo print.
        painter.drawRect(print.adjusted(-3, -3, 3, 3));
        if (picture.isNull())
            painter.fillRect(print, owner.palette().color(QPalette::Midlight));
        else
            painter.drawPixmap(print, picture, QRectF(picture.rect()));
        painter.restore();
    }
    painter.setPen(owner.palette().color(QPalette::WindowText));
    painter.setFont(owner.font());
    painter.drawText(QRectF(0, box.height() - textHeight, box.width(), textHeight), Qt::AlignCenter,
                     caption);
    // Painting must end before the canvas is returned, so the painter releases the pixmap.
    painter.end();
    return canvas;
}

}  // namespace kestrin
