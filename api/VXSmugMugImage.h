#pragma once

#include "api/VXSmugMugObject.h"
#include "api/VXSmugmugResponse.h"
#include "platform/ByteBuffer.h"
#include "platform/KError.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class VXSmugmugSession;
class VXSmugMugAlbum;
class VXSmugMugExportImage;
class VXSmugMugImage;
using ImageList = std::vector<std::shared_ptr<VXSmugMugImage>>;

inline constexpr const char* SM_URL_KEY = "URL";

// The service's side of one exported image: identifiers, caption, keywords, the exported file,
// its bytes (loaded lazily) and their MD5 digest. Shared between the upload thread and the user
// interface, so every field is read and written under the record's locks.
class VXSmugMugImage : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugImage, VXSmugMugObject)

    // Held in memory, or a read-only mapping of the exported file.
    using Bytes = ByteBuffer;
    using BytesPtr = std::shared_ptr<const Bytes>;
    using Keywords = std::vector<std::string>;

    VXSmugMugImage() = default;
    explicit VXSmugMugImage(const Value& dictionary);
    static std::shared_ptr<VXSmugMugImage> initFromFile(const std::string& path);

    // "a, b,,c" => {"a", " b", "", "c"}: cut at every comma, nothing trimmed or dropped.
    static std::optional<Keywords> keywordStringToArray(const std::optional<std::string>& text);

    // The bytes to upload: held ones, else the file's (mapped once, digested in the same pass).
    BytesPtr imageData();
    // The same, with the reason in `error` when the file cannot be had.
    BytesPtr imageData(ErrorOut error);
    // Present bytes replace the held ones and their digest; absent bytes drop the held ones but
    // keep digest and size (the upload still needs the digest after freeing the memory).
    void setImageData(BytesPtr data);
    // The digest of the image bytes, computed on first use under the record's lock. Throws
    // InternalInconsistency("Data must not be nil") when no bytes can be had.
    std::optional<std::string> md5Sum();
    void setMd5Sum(std::optional<std::string> md5);
    // MD5 (RFC 1321) of the bytes as 32 lower-case hexadecimal digits; absent if the digest
    // fails. Throws InternalInconsistency("Data must not be nil") for absent bytes.
    static std::optional<std::string> calculateMD5(const BytesPtr& data);

    // Whether an upload may replace the service's copy: never without an image identifier;
    // otherwise unless the image is known to belong to another of several remembered accounts.
    bool shouldReplaceInSession(const VXSmugmugSession& session) const;

    // The gallery's images ("smugmug.images.get"); absent on failure (code 60).
    static std::optional<ImageList> imagesForSession(
        const std::shared_ptr<VXSmugmugSession>& session, const VXSmugMugAlbum& album,
        ErrorOut error);
    // Uploads the image with the blocking upload request and, when the service took it, stores
    // the answer's identifier, key and address in the image's record. False on failure: the
    // request's error, or code 61 with the service's message when it refused the image.
    static bool uploadImage(const VXSmugMugExportImage& image, bool replaceExisting,
                            const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);
    // Reads an upload answer's "Image" into the record: identifier, key and address.
    void takeUploadAnswer(const VXSmugmugResponse& response);
    // Changes caption, keywords and position of an image on the service without sending the
    // file ("smugmug.images.changeSettings"); false on failure (code 62).
    static bool updateImage(const VXSmugMugExportImage& image,
                            const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error);

    // The images of a "smugmug.images.get" answer, in the service's order.
    static std::optional<ImageList> imagesFromResponse(
        const std::optional<VXSmugmugResponse>& response, ErrorOut error);
    // The arguments of "smugmug.images.changeSettings": image identifier, caption, keywords,
    // latitude, longitude, stopping at the first that is absent.
    static Value updateImageArguments(const VXSmugMugExportImage& image);
    // Whether a "smugmug.images.changeSettings" answer accepted the change.
    static bool settingsChangedFromResponse(const std::optional<VXSmugmugResponse>& response,
                                            ErrorOut error);

    uint64_t albumId() const;
    void setAlbumId(uint64_t id);
    uint64_t imageId() const;
    void setImageId(uint64_t id);
    std::optional<std::string> key() const;
    void setKey(std::optional<std::string> key);
    std::optional<std::string> url() const;
    void setUrl(std::optional<std::string> url);
    std::optional<Keywords> keywords() const;
    void setKeywords(std::optional<Keywords> keywords);
    std::optional<Keywords> originalKeywords() const;
    void setOriginalKeywords(std::optional<Keywords> keywords);
    std::optional<std::string> caption() const;
    void setCaption(std::optional<std::string> caption);
    std::optional<std::string> fileName() const;
    void setFileName(std::optional<std::string> fileName);
    uint64_t size() const;
    void setSize(uint64_t size);
    std::optional<double> latitude() const;
    void setLatitude(std::optional<double> latitude);
    std::optional<double> longitude() const;
    void setLongitude(std::optional<double> longitude);
    std::optional<std::string> accountName() const;
    void setAccountName(std::optional<std::string> accountName);

    std::string description() const override;

  private:
    // Maps the file and digests it in one pass; absent when it cannot be read.
    BytesPtr loadFile(const std::string& path, ErrorOut error);

    mutable std::mutex mutex_;  // every field below but the data ones
    uint64_t albumId_ = 0;
    uint64_t imageId_ = 0;
    std::optional<std::string> key_;
    std::optional<std::string> url_;
    std::optional<Keywords> keywords_;
    std::optional<Keywords> originalKeywords_;
    std::optional<std::string> caption_;
    std::optional<std::string> fileName_;
    std::optional<double> latitude_;
    std::optional<double> longitude_;
    std::optional<std::string> accountName_;

    // Bytes, digest and size change together under this lock; it is held while a file is read
    // so that two threads never load or digest the same image twice.
    mutable std::recursive_mutex dataMutex_;
    BytesPtr imageData_;
    std::optional<std::string> md5Sum_;
    uint64_t size_ = 0;
};

}  // namespace kestrin
