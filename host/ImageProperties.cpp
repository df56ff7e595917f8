/*
 * Turns an ImageRecord into the Value dictionary handed to export plug-ins, keyed by the
 * kExport... constants. The EXIF and IPTC sub-dictionaries are always present but hold only the
 * optional fields that are set. Custom properties appear only when the record has any.
 */
#include "host/ImageProperties.h"

#include "exportapi/ApertureExportInterface.h"

namespace kestrin {

Value ImageProperties::dictionary(const ImageRecord& record) {
    const ImageMetadata& m = record.metadata;
    Value d = Value::object();
    d[kExportKeyVersionName] = m.versionName;
    d[kExportKeyProjectName] = m.project;
    d[kExportKeyUniqueID] = record.uniqueId;
    d[kExportKeyKeywords] = m.keywords;
    // The size is a nested object holding the metadata's width and height.
    d[kExportKeyImageSize] = {{kExportImageSizeWidth, m.width}, {kExportImageSizeHeight, m.height}};

    Value exif = Value::object();
    if (m.latitude) exif[kExportEXIFLatitude] = *m.latitude;
    if (m.longitude) exif[kExportEXIFLongitude] = *m.longitude;
    d[kExportKeyEXIFProperties] = std::move(exif);

    Value iptc = Value::object();
    if (m.headline) iptc[kExportIPTCHeadline] = *m.headline;
    if (m.caption) iptc[kExportIPTCCaption] = *m.caption;
    d[kExportKeyIPTCProperties] = std::move(iptc);

    // Absent custom metadata tells the plug-in that it never wrote any for this image.
    if (!record.customMetadata.empty()) {
        Value custom = Value::object();
        // Every stored key and value is copied across as a string.
        for (const auto& [key, value] : record.customMetadata) custom[key] = value;
        d[kExportKeyCustomProperties] = std::move(custom);
    }
    return d;
}

}  // namespace kestrin
