/*
 * Builds the signed PUT request that uploads one exported image. build takes the image's service
 * record, derives the upload name and address, reads the bytes and signs the request. It then adds
 * speed limits, deadlines and the X-Smug headers drawn from the record and the preferences, and
 * sets a body that streams the bytes. A missing record, unreadable bytes or an unsendable version
 * name yields nullptr, with the reason stored in error.
 */
#include "api/UploadRequestBuilder.h"

#include "api/ServiceHosts.h"
#include "api/VXSmugMugExportImage.h"
#include "api/VXSmugMugImage.h"
#include "oauth/OAMutableURLRequest.h"
#include "oauth/OAURLEncodingAdditions.h"
#include "platform/ByteBuffer.h"
#include "platform/HttpBody.h"
#include "platform/URLError.h"
#include "settings/VXKestrinPreferences.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace kestrin {

namespace {

// A case-sensitive suffix test that is true when any one of the suffixes ends the text.
bool endsWithAny(std::string_view text, std::initializer_list<std::string_view> suffixes) {
    for (auto suffix : suffixes)
        if (text.size() >= suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

// The shortest text that reads back as the same number: 64.1 => "64.1", -21.0 => "-21".
std::string decimalText(double value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // When to_chars reports an error, std::to_string's six-decimal form is used instead.
    if (ec != std::errc()) return std::to_string(value);
    return std::string(buffer.data(), end);
}

// Bytes below 0x20 and DEL count; bytes above 0x7F, as in UTF-8 letters, do not.
bool hasControlCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Reads the body from the bytes, letting each sent window of a mapped file leave memory.
class BufferStream : public HttpBody::Stream {
  public:
    explicit BufferStream(std::shared_ptr<const ByteBuffer> bytes) : bytes_(std::move(bytes)) {}
    std::optional<size_t> read(char* buffer, size_t capacity) override {
        // Reads at most what is left, so n is 0 once offset_ has reached the end.
        size_t n = std::min(capacity, bytes_->size() - offset_);
        std::memcpy(buffer, bytes_->data() + offset_, n);
        offset_ += n;
        // Pages are released once at least 4 MiB have been read since the last release, and again
        // at the end. With 1 MiB reads, a 10 MiB body releases 0–4 MiB, 4–8 MiB, then 8–10 MiB.
        if (offset_ - released_ >= kWindow || offset_ == bytes_->size()) {
            bytes_->releasePages(released_, offset_ - released_);
            released_ = offset_;
        }
        return n;
    }
    bool rewind() override {
        // Both counters go back to 0, so a new pass starts at byte 0 and releases windows afresh.
        offset_ = released_ = 0;
        return true;
    }

  private:
    static constexpr size_t kWindow = 4 << 20;
    std::shared_ptr<const ByteBuffer> bytes_;
    size_t offset_ = 0;
    size_t released_ = 0;
};

}  // namespace

std::string UploadRequestBuilder::uploadName(const std::string& fileName, bool keepName) {
    // Only the part after the last "/" is kept, then URL-encoded, because it becomes the path of
    // the upload address.
    auto slash = fileName.find_last_of('/');
    std::string last = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::string name = encodedURLString(last);
    // The suffix test runs on the encoded name. Unless keepName is set, "IMG_1.tif" becomes
    // "IMG_1.tif.jpeg".
    if (!keepName && !endsWithAny(name, {".jpeg", ".jpg", ".JPEG", ".JPG"})) {
        L4_DEBUG("Appending .jpeg");
        name += ".jpeg";
    }
    return name;
}

std::string UploadRequestBuilder::versionFileName(const std::string& versionName, Variant variant) {
    // Blocking accepts only the lower-case .jpeg and .jpg endings. The other variant also accepts
    // .png, .PNG, .gif and .GIF, and anything else gets ".jpeg".
    bool accepted =
        variant == Variant::Blocking
            ? endsWithAny(versionName, {".jpeg", ".jpg"})
            : endsWithAny(versionName, {".jpeg", ".jpg", ".png", ".PNG", ".gif", ".GIF"});
    if (accepted) return versionName;
    L4_DEBUG("Appending .jpeg");
    return versionName + ".jpeg";
}

std::shared_ptr<OAMutableURLRequest> UploadRequestBuilder::build(
    const VXSmugMugExportImage& image, bool replaceExisting, std::shared_ptr<OAConsumer> consumer,
    std::shared_ptr<OAToken> token, Variant variant, ErrorOut error) {
    auto remote = image.smugMugImage();
    L4_INFO("Upload image %@", remote);
    if (!remote) {
        setError(error, URLError::make(URLError::kInvalidRequest, "",
                                       "The image has no service record to upload."));
        return nullptr;
    }
    // Only the asynchronous variant treats an image as a movie. A movie keeps its own file name
    // and is sent with the Content-Type "none".
    const bool movie = variant == Variant::Asynchronous && image.isMovie();
    const std::string name = uploadName(remote->fileName().value_or(""), movie);
    const std::string url = "http://" + ServiceHosts::uploadHost() + "/" + name;

    std::optional<KError> readError;
    auto data = remote->imageData(&readError);
    if (!data) {
        setError(error, readError ? *readError
                                  : URLError::make(URLError::kCannotOpenFile, url,
                                                   "The image's bytes cannot be read."));
        return nullptr;
    }

    // Signed before any header or body is set: the signature covers the OAuth parameters only.
    auto request =
        std::make_shared<OAMutableURLRequest>(url, std::move(consumer), std::move(token));
    request->setHTTPMethod("PUT");
    request->prepare();
    request->setTimeoutInterval(kTimeoutInterval);
    request->setMaximumResponseSize(kMaximumAnswerSize);

    auto prefs = VXKestrinPreferences::sharedDefaults();
    // The preference is multiplied by 1024, so 100 gives 102400. A limit of 102400 then lowers the
    // stall rate to min(kMinimumSendRate, 25600).
    const std::int64_t speedLimit = prefs->uploadSpeedLimit() * 1024;
    request->setMaximumSendSpeed(speedLimit);
    // A limit the user chose below the stall rate must not pass for a stall.
    const double minimumRate =
        speedLimit > 0 ? std::min(kMinimumSendRate, speedLimit / 4.0) : kMinimumSendRate;
    request->setMinimumSendRate(minimumRate, kSendRateWindow);
    request->setAnswerDeadline(kAnswerDeadline);
    request->setValue(kUserAgent, "User-Agent");
    request->setValue(kApiVersion, "X-Smug-Version");
    request->setValue(kResponseType, "X-Smug-ResponseType");
    std::string fileNameHeader = name;
    // With filename format 0, and for anything but a movie, the header carries the version name
    // instead of the upload name.
    if (!movie && prefs->filenameFormat() == 0) {
        fileNameHeader = versionFileName(image.versionName().value_or(""), variant);
        L4_DEBUG("Exporting with version name %@", fileNameHeader);
        // Sent as it is, so it must be plain text: a line break would split the request.
        if (hasControlCharacter(fileNameHeader)) {
            L4_WARN("Version name %@ holds a control character; not uploading", fileNameHeader);
            setError(error, URLError::make(URLError::kInvalidRequest, url,
                                           "The version name contains a control character "
                                           "(such as a line break) and cannot be sent as the "
                                           "file name."));
            return nullptr;
        }
    }
    request->setValue(fileNameHeader, "X-Smug-FileName");
    auto keywords = image.keywordString();
    if (keywords && !keywords->empty()) {
        L4_INFO("Setting keywords %@", *keywords);
        // Keywords, caption and title are URL-encoded before they become header values.
        request->setValue(encodedURLString(*keywords), "X-Smug-Keywords");
    }
    if (auto caption = remote->caption()) {
        L4_INFO("Setting caption %@", *caption);
        request->setValue(encodedURLString(*caption), "X-Smug-Caption");
    }
    if (auto title = image.title()) request->setValue(encodedURLString(*title), "X-Smug-Title");
    if (prefs->setLatLongOnUpload()) {
        L4_INFO("Setting lat/long if present");
        // decimalText sends 64.1 as "64.1" rather than "64.100000".
        if (auto latitude = remote->latitude())
            request->setValue(decimalText(*latitude), "X-Smug-Latitude");
        if (auto longitude = remote->longitude())
            request->setValue(decimalText(*longitude), "X-Smug-Longitude");
    }
    // The image id is sent only when replacing and when the record already has a non-zero id.
    if (remote->imageId() != 0 && replaceExisting) {
        L4_INFO("Replacing image %@", remote->caption());
        request->setValue(std::to_string(remote->imageId()), "X-Smug-ImageID");
    }
    // An absent MD5 sends an empty Content-MD5 header.
    request->setValue(remote->md5Sum().value_or(""), "Content-MD5");
    request->setValue(std::to_string(remote->albumId()), "X-Smug-AlbumID");
    request->setValue(variant == Variant::Blocking || movie ? "none" : "image/jpeg",
                      "Content-Type");
    request->setValue(std::to_string(data->size()), "Content-Length");

    request->setHTTPBody(HttpBody::fromStream(
        data->size(), [data](ErrorOut) { return std::make_unique<BufferStream>(data); }));
    return request;
}

}  // namespace kestrin
