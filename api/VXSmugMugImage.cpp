/*
 * Keeps one image's service record and its upload bytes, and runs the image calls to the service.
 * Plain fields sit behind mutex_ while bytes, digest and size sit behind the recursive dataMutex_.
 * imageData maps the exported file on first use, and loadFile digests it in the same pass; md5Sum
 * reuses that digest or computes one. The static calls each send one request through service_call
 * or the request helper. A matching *FromResponse method then turns the answer into images, a yes
 * or no, or an error code.
 */
#include "api/VXSmugMugImage.h"

#include "api/ServiceCallSupport.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugExportImage.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/VXSmugmugSession.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/FileIo.h"
#include "platform/Format.h"
#include "platform/InternalInconsistency.h"
#include "platform/SystemLog.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {

// Lets the unique_ptr free the OpenSSL context whenever the Md5 object goes, on every path.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// An MD5 computation fed piece by piece.
class Md5 {
  public:
    // ok_ ends false if allocation or init fails; update then does nothing and finish returns
    // absent.
    Md5() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) == 1;
    }
    void update(const uint8_t* bytes, size_t length) {
        // Empty pieces are skipped. Once a step fails, ok_ stays false for good.
        if (ok_ && length) ok_ = EVP_DigestUpdate(ctx_.get(), bytes, length) == 1;
    }
    // 32 lower-case hexadecimal digits, two per byte in order.
    std::optional<std::string> finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Only a 16-byte result, the size of an MD5 digest, is turned into text; any other length
        // gives absent.
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1 || length != 16)
            return std::nullopt;
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text(2 * length, '0');
        for (unsigned int i = 0; i < length; ++i) {
            // The high nibble comes first, so the byte 0xa3 becomes "a" then "3".
            text[2 * i] = kHex[digest[i] >> 4];
            text[2 * i + 1] = kHex[digest[i] & 0xf];
        }
        return text;
    }

  private:
    DigestContext ctx_;
    bool ok_ = false;
};

// An absent list prints "(null)" and an empty list prints nothing; {"a", "b"} prints "a, b".
std::string joinKeywords(const std::optional<VXSmugMugImage::Keywords>& keywords) {
    if (!keywords) return "(null)";
    std::string text;
    for (size_t i = 0; i < keywords->size(); ++i) {
        if (i) text += ", ";
        text += (*keywords)[i];
    }
    return text;
}

}  // namespace

VXSmugMugImage::VXSmugMugImage(const Value& dictionary) : VXSmugMugObject(dictionary) {
    // Both lists come from the same parse, so keywords and originalKeywords start out equal until
    // a setter changes one.
    auto keywords = keywordStringToArray(readString(dictionary, "Keywords"));
    keywords_ = keywords;
    originalKeywords_ = keywords;
    caption_ = readString(dictionary, "Caption");
    imageId_ = readIdentifier(dictionary, "ImageID");
    albumId_ = readIdentifier(dictionary, "AlbumID");
    key_ = readString(dictionary, "Key");
}

std::shared_ptr<VXSmugMugImage> VXSmugMugImage::initFromFile(const std::string& path) {
    // Only the file name is set; bytes, digest and size arrive later through imageData.
    auto image = std::make_shared<VXSmugMugImage>();
    image->setFileName(path);
    return image;
}

std::optional<VXSmugMugImage::Keywords> VXSmugMugImage::keywordStringToArray(
    const std::optional<std::string>& text) {
    // Traced with "a,b": the comma is found at 1, so "a" is pushed and start becomes 2. No comma
    // follows, so "b" is pushed and the list is returned.
    if (!text) return std::nullopt;
    Keywords pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text->find(',', start);
        if (comma == std::string::npos) {
            // This is the text after the last comma and may be empty, so "a," gives {"a", ""} and
            // "" gives {""}.
            pieces.push_back(text->substr(start));
            return pieces;
        }
        pieces.push_back(text->substr(start, comma - start));
        start = comma + 1;
    }
}

VXSmugMugImage::BytesPtr VXSmugMugImage::loadFile(const std::string& path, ErrorOut error) {
    L4_DEBUG("Loading image data from file %@", path);
    std::optional<KError> failure;
    // The mapping and the digest happen before dataMutex_ is taken here. When imageData calls in,
    // it already holds that recursive lock.
    auto bytes = ByteBuffer::mapFile(path, &failure);
    if (!bytes) {
        L4_WARN("Failed to load image data %@: %@", path, failure);
        // The error out-parameter is touched only when mapFile reported a reason.
        if (failure) setError(error, *failure);
        return nullptr;
    }
    // calculateMD5 walks the mapping window by window, so the whole file is never resident at once
    // just for the digest.
    auto digest = calculateMD5(bytes);

    std::lock_guard lock(dataMutex_);
    imageData_ = bytes;
    md5Sum_ = digest;
    size_ = bytes->size();
    L4_INFO("Setting image data with MD5 sum %@", digest);
    return imageData_;
}

VXSmugMugImage::BytesPtr VXSmugMugImage::imageData() {
    return imageData(nullptr);
}

VXSmugMugImage::BytesPtr VXSmugMugImage::imageData(ErrorOut error) {
    std::lock_guard lock(dataMutex_);
    // Bytes that are held are returned without touching the file.
    if (imageData_) return imageData_;
    auto path = fileName();
    if (!path) {
        // With no file name, the reason is ENOENT in the POSIX domain.
        setError(error, KError(kPOSIXErrorDomain, ENOENT,
                               {{kLocalizedDescriptionKey, "The image has no exported file."}}));
        return nullptr;
    }
    // dataMutex_ is still held, so a second caller waits here and then finds the bytes at the
    // check above.
    return loadFile(*path, error);
}

void VXSmugMugImage::setImageData(BytesPtr data) {
    std::lock_guard lock(dataMutex_);
    if (!data) {
        imageData_.reset();
        return;
    }
    // The digest and size are recomputed from the new bytes before they replace the held ones.
    md5Sum_ = calculateMD5(data);
    size_ = data->size();
    imageData_ = std::move(data);
    L4_INFO("Setting image data with MD5 sum %@", md5Sum_);
}

std::optional<std::string> VXSmugMugImage::md5Sum() {
    std::lock_guard lock(dataMutex_);
    if (md5Sum_) return md5Sum_;
    BytesPtr data = imageData();  // a file load digests on the way
    // This is reached when bytes are held but their digest was cleared with setMd5Sum. If no bytes
    // can be had, calculateMD5 throws.
    if (!md5Sum_) md5Sum_ = calculateMD5(data);
    return md5Sum_;
}

void VXSmugMugImage::setMd5Sum(std::optional<std::string> md5) {
    std::lock_guard lock(dataMutex_);
    md5Sum_ = std::move(md5);
}

std::optional<std::string> VXSmugMugImage::calculateMD5(const BytesPtr& data) {
    require(data != nullptr, "Data must not be nil");
    // One pass in windows; a mapped file's pages leave memory once digested.
    constexpr size_t kWindow = 4 << 20;
    Md5 md5;
    for (size_t offset = 0; offset < data->size(); offset += kWindow) {
        // The last window is cut to the bytes that remain.
        size_t length = std::min(kWindow, data->size() - offset);
        md5.update(data->data() + offset, length);
        data->releasePages(offset, length);
    }
    return md5.finish();
}

std::optional<ImageList> VXSmugMugImage::imagesForSession(
    const std::shared_ptr<VXSmugmugSession>& session, const VXSmugMugAlbum& album, ErrorOut error) {
    // The only argument sent is the gallery's AlbumID.
    auto response = service_call::call(session, "smugmug.images.get",
                                       Value{{"AlbumID", album.albumId()}}, error);
    return imagesFromResponse(response, error);
}

bool VXSmugMugImage::uploadImage(const VXSmugMugExportImage& image, bool replaceExisting,
                                 const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    try {
        std::optional<VXSmugmugResponse> response;
        {
            VXSmugMugRequestMethodHelper request(session);
            response =
                request.uploadImageSynchronousRequest(image, replaceExisting, std::nullopt, error);
        }
        // With no answer at all, any error is the one the request already stored.
        if (!response) return false;
        if (response->isOk()) {
            auto remote = image.smugMugImage();
            require(remote != nullptr, "Image must not be nil");
            remote->takeUploadAnswer(*response);
            L4_DEBUG("Image %@", remote);
            return true;
        }
        // Without an out-parameter, a refusal just gives false and leaves no log line.
        if (error) {
            L4_WARN("Image upload failed %@", *response);
            service_call::storeError(error, service_call::ErrorRule::Replace, *response,
                                     KestrinErrorUpload, std::nullopt);
        }
        return false;
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception uploading image");
        SystemLog::write(format("Exception uploading image %@", e.what()));
        return false;
    }
}

void VXSmugMugImage::takeUploadAnswer(const VXSmugmugResponse& response) {
    const Value& answer = response.objectForKey("Image");
    // Identifiers are read whole: the service hands out values above 32 bits.
    setImageId(readIdentifier(answer, "id"));
    setKey(readString(answer, "Key"));
    setUrl(readString(answer, SM_URL_KEY));
}

bool VXSmugMugImage::updateImage(const VXSmugMugExportImage& image,
                                 const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    try {
        // Example: an image with identifier 7, caption "x" and no keyword string sends {"ImageID":
        // 7, "Caption": "x"}. A latitude is not sent even when present.
        Value arguments = updateImageArguments(image);
        L4_DEBUG("Update image with arguments %@", arguments);
        auto response =
            service_call::call(session, "smugmug.images.changeSettings", arguments, error);
        return settingsChangedFromResponse(response, error);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception updating image settings");
        return false;
    }
}

std::optional<ImageList> VXSmugMugImage::imagesFromResponse(
    const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        if (!error) return std::nullopt;
        L4_WARN("get images failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorImages, std::nullopt);
        return std::nullopt;
    }
    ImageList images;
    try {
        forEachDictionary(*response, "Images", [&](const Value& element) {
            images.push_back(std::make_shared<VXSmugMugImage>(element));
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception reading images");
        SystemLog::write(format("Exception reading images %@", e));
        // An exception part way returns the images read before it, not absent.
        return images;
    }
    L4_DEBUG("Images %@", describeList(images));
    return images;
}

Value VXSmugMugImage::updateImageArguments(const VXSmugMugExportImage& exportImage) {
    Value arguments = Value::object();
    auto image = exportImage.smugMugImage();
    // With no service record, the arguments stay an empty object.
    if (!image) return arguments;
    arguments["ImageID"] = image->imageId();
    auto caption = image->caption();
    if (!caption) return arguments;
    arguments["Caption"] = *caption;
    auto keywords = exportImage.keywordString();
    if (!keywords) return arguments;
    arguments["Keywords"] = *keywords;
    auto latitude = image->latitude();
    if (!latitude) return arguments;
    arguments["Latitude"] = *latitude;
    auto longitude = image->longitude();
    if (!longitude) return arguments;
    arguments["Longitude"] = *longitude;
    return arguments;
}

bool VXSmugMugImage::settingsChangedFromResponse(const std::optional<VXSmugmugResponse>& response,
                                                 ErrorOut error) {
    using namespace service_call;
    if (!response) return false;
    if (response->isOk()) {
        L4_DEBUG("Settings changed %@", *response);
        return true;
    }
    if (error) {
        L4_WARN("Change settings failed %@", *response);
        storeError(error, ErrorRule::Replace, *response, KestrinErrorChangeImageSettings,
                   "Failed to update image settings on SmugMug.");
    }
    return false;
}

// Traced: identifier 0 gives false. Otherwise true when there is no account, when the account
// equals the session's user, or when the session has one account. Account "b" against user "a"
// with two accounts gives false.
bool VXSmugMugImage::shouldReplaceInSession(const VXSmugmugSession& session) const {
    auto account = accountName();
    // This only logs; an absent account still leads to true below.
    if (!account) L4_DEBUG("No account specified for image %@", this);
    if (imageId() == 0) return false;
    if (!account || account == session.userName() || session.numAccounts() == 1) return true;
    L4_INFO("Not replacing image %@", this);
    return false;
}

// Each generated getter returns a copy taken under mutex_, and each setter moves the value in
// under the same lock.
#define KESTRIN_LOCKED_ACCESSORS(Type, getter, setter, field) \
    Type VXSmugMugImage::getter() const {                     \
        std::lock_guard lock(mutex_);                         \
        return field;                                         \
    }                                                         \
    void VXSmugMugImage::setter(Type value) {                 \
        std::lock_guard lock(mutex_);                         \
        field = std::move(value);                             \
    }

KESTRIN_LOCKED_ACCESSORS(uint64_t, albumId, setAlbumId, albumId_)
KESTRIN_LOCKED_ACCESSORS(uint64_t, imageId, setImageId, imageId_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, key, setKey, key_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, url, setUrl, url_)
KESTRIN_LOCKED_ACCESSORS(std::optional<VXSmugMugImage::Keywords>, keywords, setKeywords, keywords_)
KESTRIN_LOCKED_ACCESSORS(std::optional<VXSmugMugImage::Keywords>, originalKeywords,
                         setOriginalKeywords, originalKeywords_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, caption, setCaption, caption_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, fileName, setFileName, fileName_)
KESTRIN_LOCKED_ACCESSORS(std::optional<double>, latitude, setLatitude, latitude_)
KESTRIN_LOCKED_ACCESSORS(std::optional<double>, longitude, setLongitude, longitude_)
KESTRIN_LOCKED_ACCESSORS(std::optional<std::string>, accountName, setAccountName, accountName_)

#undef KESTRIN_LOCKED_ACCESSORS

uint64_t VXSmugMugImage::size() const {
    // size is read under dataMutex_ rather than mutex_, because it changes together with the
    // bytes.
    std::lock_guard lock(dataMutex_);
    return size_;
}

void VXSmugMugImage::setSize(uint64_t size) {
    std::lock_guard lock(dataMutex_);
    size_ = size;
}

std::string VXSmugMugImage::description() const {
    // Only mutex_ is taken, so the description never waits on a file being read.
    std::lock_guard lock(mutex_);
    return format("Image: %lu %@ [%@] %lu account '%@'", imageId_, caption_,
                  joinKeywords(keywords_), albumId_, accountName_);
}

}  // namespace kestrin
