/*
 * Builds sample data for the UI tests. pictureJpeg paints a seeded landscape and encodes it as
 * JPEG bytes. details turns an ImageSpec into the host's metadata Value. record combines the two
 * into an image record whose thumbnail is a picture seeded by the record's index and scaled to the
 * spec's aspect ratio.
 */
#include "SampleImages.h"

#include "upload/VXSmugMugImageObject.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace sample {

std::vector<std::uint8_t> pictureJpeg(int seed, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Seed 5 gives hue 235 and, since 5 % 3 is 2, a daytime sky; seeds 1, 4, 7 and so on get the
    // dusk palette.
    const int hue = (seed * 47) % 360;
    const bool dusk = seed % 3 == 1;
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(dusk ? (hue + 200) % 360 : 210, 160, dusk ? 120 : 230));
    sky.setColorAt(1, QColor::fromHsv(dusk ? 25 : 200, dusk ? 170 : 60, 250));
    p.fillRect(image.rect(), sky);
    // The sun's centre lies between 20% and 80% of the width: seed 5 gives 185 % 100 = 85, so 0.2
    // + 0.6 × 0.85 = 0.71 of the width.
    const double sunX = width * (0.2 + 0.6 * ((seed * 37) % 100) / 100.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv(dusk ? 20 : 50, 200, 255));
    p.drawEllipse(QPointF(sunX, height * 0.3), height * 0.09, height * 0.09);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        const double base = height * (0.55 + 0.14 * layer);
        hills.moveTo(0, height);
        // About 40 segments per hill line; the floor of 1 keeps the loop advancing for images
        // narrower than 40 pixels.
        const int step = std::max(1, width / 40);
        // Runs one step past the width so the outline reaches the right edge before it closes down
        // the corner.
        for (int x = 0; x < width + step; x += step) {
            const double y = base + height * 0.06 *
                                        std::sin(x * (0.004 + 0.002 * layer) * 512.0 / width +
                                                 seed + layer * 1.7);
            hills.lineTo(x, y);
        }
        hills.lineTo(width, height);
        hills.closeSubpath();
        p.setBrush(QColor::fromHsv((hue + 60 * layer) % 360, 120 + 30 * layer, 170 - 45 * layer));
        p.drawPath(hills);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

kestrin::Value details(const ImageSpec& spec) {
    using kestrin::Value;
    Value d = {{"kExportKeyVersionName", spec.versionName},
               {"kExportKeyProjectName", "Iceland"},
               {"kExportKeyUniqueID", "uid-" + spec.versionName},
               {"kExportKeyImageSize", {{"width", spec.width}, {"height", spec.height}}}};
    if (spec.headline) d["kExportKeyIPTCProperties"] = {{"Headline", *spec.headline}};
    if (!spec.keywords.empty()) d["kExportKeyKeywords"] = spec.keywords;
    // The custom-properties block is added only when some earlier-upload field is set, with
    // identifiers written as decimal strings.
    if (spec.smugMugId || spec.galleryId || spec.account) {
        Value custom = Value::object();
        if (spec.smugMugId) custom["SmugMug ID"] = std::to_string(*spec.smugMugId);
        if (spec.galleryId) custom["SmugMug Gallery ID"] = std::to_string(*spec.galleryId);
        if (spec.account) custom["SmugMug Account"] = *spec.account;
        d["kExportKeyCustomProperties"] = custom;
    }
    return d;
}

std::shared_ptr<kestrin::VXSmugMugImageObject> record(const ImageSpec& spec, int index,
                                                      int thumbnailEdge) {
    auto r = kestrin::VXSmugMugImageObject::initWithDetails(details(spec));
    r->setOriginalIndex(index);
    int w = thumbnailEdge;
    int h = thumbnailEdge;
    // Width and height are doubles, so the ratio is not truncated: 6000 × 4000 at edge 64 gives w
    // 64 and h lround(42.67) = 43.
    if (spec.width >= spec.height)
        h = int(std::lround(thumbnailEdge * spec.height / spec.width));
    else
        w = int(std::lround(thumbnailEdge * spec.width / spec.height));
    // The lambda captures the index and scaled size by value, so every call paints the same
    // picture for this record.
    r->setImage(kestrin::ExportThumbnail(
        [index, w, h] { return kestrin::ExportData::fromVector(pictureJpeg(index, w, h)); }));
    return r;
}

}  // namespace sample
