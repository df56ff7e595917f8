/*
 * Paints each cell of the image browser's grid: a thumbnail fitted into a square near the top of
 * the cell, with a one-line caption below it. paint gets the row's record from the browser's model
 * and asks the browser's thumbnail cache for a picture at the square's edge in device pixels. It
 * places that picture with pictureRect and draws it through atSize, which keeps rescaled copies in
 * a cache limited by byte cost. cellSize and the layout in paint share kPadding and captionHeight,
 * so the reserved cell and the drawn content change together.
 */
#include "ui/VXKestrinImageBrowserDelegate.h"

#include "ui/VXKestrinImageBrowser.h"
#include "ui/VXKestrinImageBrowserModel.h"
#include "ui/VXKestrinThumbnailCache.h"
#include "upload/VXSmugMugImageObject.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

// Room around the picture (also the selection's margin) and around the caption's text.
constexpr int kPadding = 8;
// Caption text is inset by this on each side of its pill, so elision subtracts it twice from the
// available width.
constexpr int kTextPadding = 6;

// One caption line is the font height plus 4. cellSize and paint both use it, so the cell reserves
// exactly the line the caption is drawn in.
int captionHeight(const QFontMetrics& metrics) {
    return metrics.height() + 4;
}

// The picture's place inside the square: fitted, centred across, at the bottom, and never above
// the image's own size.
QRectF pictureRect(const QRect& square, QSizeF picture, QSizeF imagePixels, qreal dpr) {
    // With no proportions to fit, the result is a null rectangle.
    if (picture.isEmpty()) return {};
    // First the picture is fitted to the square with its aspect kept, e.g. 400x300 into a 128
    // square gives 128x96.
    QSizeF fitted = picture.scaled(QSizeF(square.size()), Qt::KeepAspectRatio);
    // When the image's natural size in logical pixels is smaller in either direction, the picture
    // is refitted to that size and never enlarged. For example, an 80x60 image at dpr 2 is 40x30
    // logical, so it is drawn at 40x30 rather than 128x96.
    if (!imagePixels.isEmpty()) {
        const QSizeF natural = imagePixels / dpr;
        if (natural.width() < fitted.width() || natural.height() < fitted.height())
            fitted = picture.scaled(natural, Qt::KeepAspectRatio);
    }
    // Whole device pixels keep the edges sharp.
    const qreal w = std::round(fitted.width() * dpr) / dpr;
    const qreal h = std::round(fitted.height() * dpr) / dpr;
    const qreal x = square.left() + std::round((square.width() - w) / 2 * dpr) / dpr;
    // The picture's bottom edge sits on the square's bottom, so a wide picture leaves its empty
    // space above it, not below.
    const qreal y = square.top() + square.height() - h;
    return QRectF(x, y, w, h);
}

}  // namespace

// The cost limit is 32 << 20 = 33,554,432. Because atSize charges 4 per pixel, that holds about 32
// MiB of scaled pixels.
VXKestrinImageBrowserDelegate::VXKestrinImageBrowserDelegate(VXKestrinImageBrowser* browser)
    : QStyledItemDelegate(browser), browser_(browser), sized_(32 << 20) {}

QPixmap VXKestrinImageBrowserDelegate::atSize(const QPixmap& picture, const QSize& size,
                                              const void* record) const {
    // A picture that already has the target size, or a request for an empty size, is returned
    // without scaling or caching.
    if (picture.size() == size || size.isEmpty()) return picture;
    // The key includes the pixmap's cacheKey, so a new thumbnail for the same record gets its own
    // entry; stale entries only leave through cost eviction.
    const SizedKey key{record, picture.cacheKey(), size.width(), size.height()};
    // The result is copied before insert, because QCache deletes an object at once if its cost
    // exceeds the whole limit.
    if (const QPixmap* found = sized_.object(key)) return *found;
    auto* scaled =
        new QPixmap(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QPixmap result = *scaled;
    // Cost approximates bytes at 4 per pixel, e.g. 256x192 costs 196,608, and is at least 1.
    sized_.insert(key, scaled, std::max(1, size.width() * size.height() * 4));
    return result;
}

// Width adds kPadding on each side. Height is 8 above the square, the square, a 12 gap, the
// caption line, and 4 below. For example, edge 128 with a 16-pixel font gives 144x172.
QSize VXKestrinImageBrowserDelegate::cellSize(int edge, const QFontMetrics& metrics) {
    return QSize(edge + 2 * kPadding, edge + 3 * kPadding + captionHeight(metrics));
}

QSize VXKestrinImageBrowserDelegate::sizeHint(const QStyleOptionViewItem&,
                                              const QModelIndex&) const {
    // Every cell has the same size, so the option and index are not consulted.
    return browser_->gridSize();
}

void VXKestrinImageBrowserDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    // A row with no record, such as one past the model's end, draws nothing.
    auto record = browser_->browserModel()->record(index.row());
    if (!record) return;
    const int edge = browser_->thumbnailEdge();
    const qreal dpr = painter->device()->devicePixelRatioF();
    const QRect cell = option.rect;
    // The square is centred across the cell and sits kPadding below its top, which matches
    // cellSize.
    const QRect square(cell.left() + (cell.width() - edge) / 2, cell.top() + kPadding, edge, edge);
    const bool selected = option.state & QStyle::State_Selected;
    const bool enabled = option.state & QStyle::State_Enabled;
    // A disabled cell uses the Disabled group whatever its active state; otherwise the window's
    // activity picks Active or Inactive.
    const QPalette::ColorGroup group = !enabled                                ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const QPalette& palette = option.palette;

    // Paired with the restore at the end, so the hints, pens, brushes and font set here do not
    // leak into the view's other painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    // The picture sits on the caption, like a print on a shelf; the selection hugs it.
    const auto size = record->size();
    // Negative sizes are clamped to 0, so an unknown size counts as empty below.
    const QSizeF imagePixels(std::max(0.0, size.width), std::max(0.0, size.height));
    // The cache is asked for the edge in device pixels rounded up, e.g. 128 at dpr 1.25 gives 160.
    const QPixmap picture =
        browser_->thumbnailCache()->thumbnail(record, int(std::ceil(edge * dpr)));
    // With no pixmap yet, the placeholder takes the image's proportions, or 4:3 when they are
    // unknown, and no natural-size cap, so it fills the fit. A real pixmap is capped by the
    // image's pixel size.
    const QRectF target =
        picture.isNull()
            ? pictureRect(square, imagePixels.isEmpty() ? QSizeF(4, 3) : imagePixels, QSizeF(), dpr)
            : pictureRect(square, QSizeF(picture.size()), imagePixels, dpr);
    // The selection or focus frame grows the picture's rectangle by kPadding/2 + 1 = 5 on every
    // side.
    const QRectF around = target.adjusted(-kPadding / 2.0 - 1, -kPadding / 2.0 - 1,
                                          kPadding / 2.0 + 1, kPadding / 2.0 + 1);
    if (selected) {
        QColor tint = palette.color(group, QPalette::Highlight);
        tint.setAlphaF(0.22);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawRoundedRect(around, 5, 5);
    } else if (option.state & QStyle::State_HasFocus) {
        // Focus without selection draws only an outline. It is inset by half a pixel so the
        // 1-pixel pen falls on whole pixels.
        QColor outline = palette.color(group, QPalette::Highlight);
        outline.setAlphaF(0.6);
        painter->setPen(QPen(outline, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(around.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }

    if (!picture.isNull()) {
        // A soft edge lifts light pictures off a light background.
        painter->setPen(Qt::NoPen);
        // The shadow is 1 pixel larger on the left, top and right and 2 at the bottom. It is drawn
        // before the picture, so only its rim shows.
        painter->setBrush(QColor(0, 0, 0, 30));
        painter->drawRect(target.adjusted(-1, -1, 1, 2));
        // This is the target's size in device pixels, so atSize can return a pixmap that
        // drawPixmap copies one to one.
        const QSize pixels(int(std::lround(target.width() * dpr)),
                           int(std::lround(target.height() * dpr)));
        QPixmap sized = atSize(picture, pixels, record.get());
        // Setting the ratio makes the device-pixel pixmap cover exactly the logical target
        // rectangle.
        sized.setDevicePixelRatio(dpr);
        painter->drawPixmap(target.topLeft(), sized);
        // A disabled cell gets a translucent white wash over the picture.
        if (!enabled) painter->fillRect(target, QColor(255, 255, 255, 110));
    } else {
        // Still decoding (or nothing to show): a quiet frame of the image's proportions.
        QColor fill = palette.color(group, QPalette::Mid);
        fill.setAlphaF(0.25);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(target, 3, 3);
    }

    // Selection bolds the drawing font only.
    QFont font = option.font;
    if (selected) font.setBold(true);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    // The line height comes from the unbolded font, so selecting a cell never changes where the
    // caption sits or how tall it is.
    const int lineHeight = captionHeight(QFontMetrics(option.font));
    // The caption spans the cell less kPadding/2 on each side, and its top follows the square plus
    // a gap of 12.
    const QRect textRect(cell.left() + kPadding / 2, square.bottom() + 1 + kPadding + kPadding / 2,
                         cell.width() - kPadding, lineHeight);
    // Elision leaves room for the pill's padding, so the selected pill never needs to be wider
    // than textRect.
    const QString caption = metrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                               Qt::ElideRight, textRect.width() - 2 * kTextPadding);
    if (selected && !caption.isEmpty()) {
        // The pill is the text's advance plus both paddings, capped at textRect's width, e.g. 60 +
        // 12 = 72.
        const int width =
            std::min(textRect.width(), metrics.horizontalAdvance(caption) + 2 * kTextPadding);
        // The pill is centred on textRect's middle; the half-pixel shift puts its edges on pixel
        // boundaries.
        const QRectF pill(textRect.center().x() - width / 2.0 + 0.5, textRect.top(), width,
                          textRect.height());
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.color(group, QPalette::Highlight));
        // A radius of half the height gives the pill fully round ends.
        painter->drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter->setPen(palette.color(group, QPalette::HighlightedText));
    } else {
        painter->setPen(palette.color(group, QPalette::Text));
    }
    painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    painter->restore();
}

}  // namespace kestrin
