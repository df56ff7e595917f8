#pragma once

#include "api/VXSmugMugExportImage.h"
#include "api/VXSmugMugImage.h"
#include "errors/VXKestrinErrorImage.h"
#include "exportapi/ApertureExportInterface.h"
#include "logging/Log.h"
#include "platform/Value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The plug-in's record of one image of the current export: the host's properties, what will be
// sent to the service (caption, title, keywords, location) and what the host's metadata says
// about an earlier upload. The service-side fields live in the owned VXSmugMugImage.
//
// Built and edited on the UI thread, read by the upload thread: every accessor is atomic with
// respect to the others.
class VXSmugMugImageObject : public VXSmugMugExportImage,
                             public VXKestrinErrorImage,
                             public std::enable_shared_from_this<VXSmugMugImageObject> {
  public:
    L4_LOGGABLE_ROOT(VXSmugMugImageObject)

    using Keywords = std::vector<std::string>;
    struct Size {
        double width = 0;
        double height = 0;
    };

    // From the host's property dictionary of one image (propertiesForImageAtIndex).
    static std::shared_ptr<VXSmugMugImageObject> initWithDetails(const Value& details);
    // From the host's interface and an image index; does not recognise earlier uploads.
    static std::shared_ptr<VXSmugMugImageObject> initWithImageProtocol(
        const ApertureExportManager& host, std::uint32_t index);

    VXSmugMugImageObject();
    VXSmugMugImageObject(const VXSmugMugImageObject&) = delete;
    VXSmugMugImageObject& operator=(const VXSmugMugImageObject&) = delete;

    // Caption and title from the item lists of the preferences; each call replaces the last result.
    void updateCaption();
    void updateTitle();

    // `list` plus the included keywords, minus the excluded ones, without duplicates.
    static Keywords getCombinedKeywords(const std::optional<Keywords>& list);
    Keywords imageKeywords() const;
    // A non-empty list is stored filtered; an absent or empty one as it is.
    void setImageKeywords(const std::optional<Keywords>& keywords);
    void updateKeywords();
    // Append as stored: filtering happens when the list is read.
    void addKeyword(const std::string& keyword);
    void addKeywords(const Keywords& keywords);
    // Names of faces found in the rendered image, less the keywords the image already had.
    void addFacesKeywords(const Keywords& keywords);
    std::optional<std::string> keywordString() const override;

    // What the image browser shows.
    std::optional<std::string> imageUID() const;
    ExportThumbnail imageRepresentation() const { return image(); }
    std::optional<std::string> imageTitle() const override;
    void setImageTitle(const std::optional<std::string>& title);
    std::optional<std::string> imageSubtitle() const;
    bool isSelectable() const { return true; }

    std::optional<std::string> versionName() const override;
    // "3008 x 2000": width and height truncated toward zero.
    std::string imageSize() const;
    std::string description() const;

    Value imageDetails() const;
    void setImageDetails(Value details);
    ExportThumbnail image() const;
    void setImage(ExportThumbnail image);
    std::shared_ptr<VXSmugMugImage> smugMugImage() const override;
    void setSmugMugImage(std::shared_ptr<VXSmugMugImage> image);
    std::optional<std::string> currentMD5Sum() const;
    void setCurrentMD5Sum(std::optional<std::string> sum);
    std::optional<std::string> title() const override;
    void setTitle(std::optional<std::string> title);
    Size size() const;
    void setSize(Size size);
    std::optional<std::string> thumbnailPath() const;
    void setThumbnailPath(std::optional<std::string> path);

    bool replaceExisting() const { return replaceExisting_; }
    void setReplaceExisting(bool value) { replaceExisting_ = value; }
    std::uint64_t originalAlbumId() const { return originalAlbumId_; }
    void setOriginalAlbumId(std::uint64_t id) { originalAlbumId_ = id; }
    bool shouldExport() const { return shouldExport_; }
    void setShouldExport(bool value) { shouldExport_ = value; }
    std::int64_t originalIndex() const { return originalIndex_; }
    void setOriginalIndex(std::int64_t index) { originalIndex_ = index; }
    double longitude() const { return longitude_; }
    void setLongitude(double value) { longitude_ = value; }
    double latitude() const { return latitude_; }
    void setLatitude(double value) { latitude_ = value; }
    std::int32_t updateMethodOnReplace() const { return updateMethodOnReplace_; }
    void setUpdateMethodOnReplace(std::int32_t method) { updateMethodOnReplace_ = method; }
    std::int64_t imageDataSize() const { return imageDataSize_; }
    void setImageDataSize(std::int64_t size) { imageDataSize_ = size; }
    bool isMovie() const override { return isMovie_; }
    void setIsMovie(bool value) { isMovie_ = value; }

    // The value at a key path ("kExportKeyIPTCProperties.Caption/Abstract") as text: nothing when
    // a step is missing or passes through something that is not a dictionary, or the value is
    // null; numbers and other values by their text.
    static std::optional<std::string> textAtKeyPath(const Value& dictionary,
                                                    const std::string& keyPath);
    // The values of a comma-separated list of key paths, one per line; empty items and paths
    // that yield nothing add nothing.
    static std::string composeItems(const Value& dictionary, const std::string& itemList);

  private:
    void readEarlierUpload(const Value& custom);

    mutable std::mutex mutex_;  // the object fields below
    Value imageDetails_ = Value::object();
    ExportThumbnail image_;
    std::shared_ptr<VXSmugMugImage> smugMugImage_;
    std::optional<std::string> currentMD5Sum_;
    std::optional<std::string> title_;
    Size size_;
    std::optional<std::string> thumbnailPath_;

    std::atomic<bool> replaceExisting_{false};
    std::atomic<std::uint64_t> originalAlbumId_{0};
    std::atomic<bool> shouldExport_{true};
    std::atomic<std::int64_t> originalIndex_{-1};
    std::atomic<double> longitude_{0};
    std::atomic<double> latitude_{0};
    std::atomic<std::int32_t> updateMethodOnReplace_{0};
    std::atomic<std::int64_t> imageDataSize_{0};
    std::atomic<bool> isMovie_{false};
};

}  // namespace kestrin
