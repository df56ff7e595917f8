#include "upload/VXKestrinUploadOperation.h"

#include "api/VXSmugMugAccount.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"
#include "errors/VXKestrinError.h"
#include "platform/FileIo.h"
#include "platform/Format.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "platform/UiThread.h"
#include "settings/VXKestrinPreferences.h"
#include "upload/ImageShrinker.h"
#include "upload/VXKestrinGrowlDelegate.h"
#include "upload/VXKestrinKeywordStore.h"
#include "upload/VXKestrinUploadHelper.h"
#include "upload/VXKestrinUploadManager.h"
#include "upload/VXSmugMugImageObject.h"

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

namespace kestrin {

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

double megabytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / kBytesPerMegabyte;
}

}  // namespace

std::shared_ptr<VXKestrinUploadOperation> VXKestrinUploadOperation::initForImage(
    std::shared_ptr<VXSmugMugImageObject> image, std::shared_ptr<VXKestrinUploadManager> manager) {
    return std::make_shared<VXKestrinUploadOperation>(std::move(image), std::move(manager));
}

VXKestrinUploadOperation::VXKestrinUploadOperation(std::shared_ptr<VXSmugMugImageObject> image,
                                                   std::shared_ptr<VXKestrinUploadManager> manager)
    : imageDetails_(
          (require(image != nullptr, "Image details should never be nil"), std::move(image))),
      uploadManager_(
          (require(manager != nullptr, "Upload manager must not be nil"), std::move(manager))),
      session_(uploadManager_->session()),
      versionName_(imageDetails_->versionName().value_or(std::string())),
      iconData_(imageDetails_->image()),
      keywords_(imageDetails_->imageKeywords()) {}

VXKestrinUploadOperation::~VXKestrinUploadOperation() = default;

void VXKestrinUploadOperation::start() {
    if (isCancelled()) {
        markFinished();
        return;
    }
    markExecuting();
    // The upload queue's thread is the operation's own while it runs; the queue's owner joins
    // it, so no thread outlives the export.
    main();
}

void VXKestrinUploadOperation::main() {
    {
        std::lock_guard lock(mutex_);
        runLoop_ = RunLoop::currentShared();
    }
    try {
        upload();
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception while uploading image %@", caption());
        exportSucceeded_ = false;
    } catch (...) {
        L4_WARN("Exception while uploading image %@", caption());
        exportSucceeded_ = false;
    }
    // Reported in every case, so that the export's count comes round to its total.
    try {
        UiThread::invoke([this] { handleImageUploadComplete(); });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected exception completing upload %@", e.what());
        handleImageUploadComplete();  // no UI thread at all: report from here
    }
    {
        std::lock_guard lock(mutex_);
        runLoop_.reset();
    }
    completeOperation();
}

void VXKestrinUploadOperation::upload() {
    exportSucceeded_ = true;
    replacing_ = false;
    auto image = imageDetails_->smugMugImage();
    require(image != nullptr, "Image must not be nil");

    if (image->imageId() != 0 && imageDetails_->replaceExisting() &&
        imageDetails_->updateMethodOnReplace() == 2) {
        // Caption and keywords only: the image data on the service stays.
        replacing_ = true;
    } else {
        const std::uint64_t limit = fileSizeLimit();
        if (image->imageId() != 0) replacing_ = true;
        if (!cancelled_) {
            if (!loadImageData(image)) {
                exportSucceeded_ = false;
            } else if (!imageDetails_->isMovie() &&
                       static_cast<std::uint64_t>(imageDetails_->imageDataSize()) > limit) {
                exportSucceeded_ = resizeImage();
                if (exportSucceeded_) exportSucceeded_ = performUpload();
            } else {
                exportSucceeded_ = performUpload();
            }
        }
    }
    if (exportSucceeded_ && replacing_) updateCaption(image);
}

bool VXKestrinUploadOperation::loadImageData(const std::shared_ptr<VXSmugMugImage>& image) {
    std::optional<KError> failure;
    auto data = image->imageData(&failure);
    if (data) {
        if (imageDetails_->imageDataSize() == 0)
            imageDetails_->setImageDataSize(static_cast<std::int64_t>(data->size()));
        return true;
    }
    const std::string reason =
        failure ? failure->localizedDescription() : localized("The image has no exported file.");
    L4_WARN("The exported file of %@ cannot be read: %@", caption(), reason);
    KError error = failure.value_or(KError(kPOSIXErrorDomain, ENOENT));
    error.userInfo[kLocalizedDescriptionKey] =
        format(localized("The exported file of %@ cannot be read (%@)."), versionName_, reason);
    setError(error);
    return false;
}

std::uint64_t VXKestrinUploadOperation::fileSizeLimit() const {
    auto account = session_ ? session_->accountDetails() : nullptr;
    require(account != nullptr, "Account details must not be nil");
    const std::uint64_t limit = account->fileSizeLimit();
    return limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit;
}

bool VXKestrinUploadOperation::performUpload() {
    bool result = true;
    std::shared_ptr<VXSmugMugImage> image;
    for (;;) {
        bool transferred = false;
        try {
            image = imageDetails_->smugMugImage();
            transferred = attemptUpload(image);
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Exception while uploading image %@", caption());
            transferred = false;
        }
        ++retryCount_;
        result = transferred;
        if (transferred) break;
        if (!retry_ || retryCount_ >= kMaximumAttempts || cancelled_) break;
    }
    // Done only when the service took the image: an answer it refused leaves a replaced image's
    // old identifier in place, which must not pass for success.
    return result && image && image->imageId() != 0 && (didSkip_ || accepted_);
}

bool VXKestrinUploadOperation::attemptUpload(const std::shared_ptr<VXSmugMugImage>& image) {
    require(image != nullptr, "Image must not be nil");
    auto album = session_->albumForID(image->albumId());
    require(album != nullptr, "Destination must not be nil");
    L4_INFO("Uploading %@", caption());
    if (retryCount_ > 0) L4_WARN("Retrying %@", caption());
    uploadComplete_ = false;
    accepted_ = false;
    setError(std::nullopt);  // what is reported is the last attempt's failure

    const std::int64_t total = uploadManager_->totalNumberOfImages();
    const std::int64_t number = imageDetails_->originalIndex() + 1;
    const auto currentSum = imageDetails_->currentMD5Sum();
    if (imageDetails_->replaceExisting()) {
        auto sum = image->md5Sum();
        if (sum && currentSum && *sum == *currentSum) {
            didSkip_ = true;
            L4_INFO("Skipping unchanged image %@", caption());
            updateProgress(format(localized("Skipping %d of %d, %@ is unchanged"), number, total,
                                  versionName_),
                           true);
            return true;
        }
    }
    L4_INFO("Current sum %@ new sum %@", currentSum, image->md5Sum());
    if (imageDetails_->imageDataSize() == 0)
        if (auto data = image->imageData())
            imageDetails_->setImageDataSize(static_cast<std::int64_t>(data->size()));
    updateProgress(format(localized("Uploading %d of %d (%0.2f Mb), %@ to %@ on SmugMug"), number,
                          total, megabytes(imageDetails_->imageDataSize()), versionName_,
                          album->title()));

    bool transferFailed = false;
    RunLoop& loop = RunLoop::current();
    {
        VXSmugMugRequestMethodHelper request(session_, this);
        request.uploadImageRequest(*imageDetails_, imageDetails_->replaceExisting(), std::nullopt);
        while (!uploadComplete_ && !cancelled_) loop.runOnce();
        transferFailed = request.uploadFailed();
    }  // a transfer still running (cancelled) is abandoned here
    // Let the loop take the abandoned transfer off its list now, not at the next upload.
    for (int i = 0; i < 8 && loop.runOnce(std::chrono::milliseconds(0)); ++i) {
    }
    return !transferFailed;
}

void VXKestrinUploadOperation::uploadComplete(const VXSmugmugResponse& response) {
    L4_INFO("uploadComplete %@", response);
    try {
        auto image = imageDetails_->smugMugImage();
        if (response.isOk()) {
            require(image != nullptr, "Image must not be nil");
            image->takeUploadAnswer(response);
            L4_DEBUG("Image %@", image);
            setError(std::nullopt);
            accepted_ = true;
        } else if (!error()) {
            L4_WARN("Image upload failed %@", response);
            Value userInfo = Value::object();
            if (auto message = response.message()) userInfo[KestrinSmugMugErrorMessage] = *message;
            setError(KError(KestrinErrorDomain, KestrinErrorUpload, std::move(userInfo)));
        }
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception uploading image");
    }
    uploadComplete_ = true;
    didExport_ = true;
}

void VXKestrinUploadOperation::updateFailed(const KError& error) {
    try {
        setError(error);
        L4_WARN("Upload failed for %@", caption());
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception uploading image");
    }
    uploadComplete_ = true;
    didExport_ = false;
}

bool VXKestrinUploadOperation::resizeImage() {
    L4_INFO("Resizing image %@", caption());
    const std::uint64_t limit = fileSizeLimit();
    std::uint64_t size = static_cast<std::uint64_t>(imageDetails_->imageDataSize());
    auto preferences = VXKestrinPreferences::sharedDefaults();
    const float factor = preferences->maxCompressionFactor();
    auto image = imageDetails_->smugMugImage();
    auto data = image ? image->imageData() : nullptr;

    std::shared_ptr<const ByteBuffer> encoded;
    std::optional<KError> unreadable;
    if (data && preferences->shouldResizeLargeImages() && size > limit) {
        std::optional<KError> failure;
        encoded = ImageShrinker::shrinkToFit(
            data->bytes(), limit, factor, &failure, [](std::size_t length, float quality) {
                L4_INFO("New data length: %d at factor %f", length, static_cast<double>(quality));
            });
        if (encoded) {
            size = encoded->size();
        } else if (failure) {
            unreadable = failure;
        }
    }
    if (encoded && size <= limit) {
        image->setImageData(encoded);
        return true;
    }

    const double shown = megabytes(imageDetails_->imageDataSize());
    if (unreadable) {
        // Not a question of size: the data is no image that can be re-encoded.
        const std::string reason = unreadable->localizedDescription();
        L4_WARN("Cannot re-encode %@: %@", caption(), reason);
        updateProgress(format(localized("Image %@ cannot be decoded to shrink it"), versionName_));
        notify(localized("Image cannot be shrunk"), VXKestrinGrowlDelegate::kImageExportFailed);
        setError(
            KError(KestrinErrorDomain, KestrinErrorImageTooLarge,
                   {{kLocalizedDescriptionKey,
                     format(localized("Image is above the account's limit (%0.2f Mb) and cannot be "
                                      "decoded to shrink it (%@)"),
                            shown, reason)}}));
        return false;
    }
    updateProgress(
        format(localized("Image %@ (%0.2f Mb) is too large for export"), versionName_, shown));
    notify(localized("Image is too large for export"), VXKestrinGrowlDelegate::kImageExported);
    setError(KError(KestrinErrorDomain, KestrinErrorImageTooLarge,
                    {{kLocalizedDescriptionKey,
                      format(localized("Image is too large for export (%0.2f Mb)"), shown)}}));
    return false;
}

void VXKestrinUploadOperation::updateCaption(const std::shared_ptr<VXSmugMugImage>& image) {
    if (cancelled_ || !imageDetails_->replaceExisting() ||
        imageDetails_->updateMethodOnReplace() == 0 || !image || image->imageId() == 0)
        return;
    try {
        L4_INFO("Updating caption/keywords %@", caption());
        updateProgress(localized("Updating caption and keywords"));
        std::optional<KError> failure;
        if (VXSmugMugImage::updateImage(*imageDetails_, session_, &failure)) return;
        L4_WARN("Caption update failed when replacing image %@", caption());
        if (failure) setError(failure);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception updating caption %@", caption());
    }
}

void VXKestrinUploadOperation::handleImageUploadComplete() {
    if (reported_.exchange(true)) return;
    try {
        VXKestrinUploadManager& manager = *uploadManager_;
        manager.incrementUploadCount();
        const bool cancelled = cancelled_;
        if (!exportSucceeded_ && !cancelled) {
            manager.incrementErrorCount();
            KError failure = error().value_or(
                KError(KestrinErrorDomain, KestrinErrorRequestFailed,
                       {{kLocalizedDescriptionKey, localized("Image upload failed")}}));
            manager.addError(std::make_shared<VXKestrinError>(failure, imageDetails_));
            notify(localized("Upload failed"), VXKestrinGrowlDelegate::kImageExportFailed);
        }
        if (exportSucceeded_ && cancelled && didExport_ && accepted_) {
            // The service took the image before the cancel came: unrecorded, the next export
            // would upload it again.
            if (auto* helper = this->helper()) helper->updateMetaDataForImage(imageDetails_);
        }
        if (exportSucceeded_ && !cancelled) {
            std::string message;
            if (didExport_) {
                if (auto* helper = this->helper()) helper->updateMetaDataForImage(imageDetails_);
                message = format(localized("Upload succeeded, %d of %d"), manager.uploadCount(),
                                 manager.totalNumberOfImages());
            } else if (didSkip_) {
                manager.incrementSkipCount();
                message = format(localized("Skipping %d of %d, %@ is unchanged"),
                                 imageDetails_->originalIndex() + 1, manager.totalNumberOfImages(),
                                 versionName_);
            }
            L4_INFO("About to update keywords %@", Value(keywords_));
            VXKestrinKeywordStore::sharedKeywordStore()->addKeywords(keywords_);
            // A caption-only update has nothing to announce.
            if (!message.empty() && !VXKestrinPreferences::sharedDefaults()->showErrorsOnly())
                notify(message, VXKestrinGrowlDelegate::kImageExported);
        }
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected exception completing upload");
    }
    // The bytes are needed no more; the digest stays for the metadata write-back.
    if (auto image = imageDetails_->smugMugImage()) image->setImageData(nullptr);
}

void VXKestrinUploadOperation::updateProgress(const std::string& message, bool imageDone) {
    const std::int64_t index = imageDetails_->originalIndex();
    try {
        UiThread::invoke([this, &message, index, imageDone] {
            auto* helper = this->helper();
            if (!helper) return;
            if (imageDone)
                helper->imageSkipped(message, index);
            else
                helper->updateProgress(message, index);
        });
    } catch (const std::exception& e) {
        // Progress is for show: it never stops an upload.
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
}

void VXKestrinUploadOperation::completeOperation() {
    markFinished();
}

void VXKestrinUploadOperation::cancel() {
    setCancelled(true);
}

void VXKestrinUploadOperation::setCancelled(bool value) {
    cancelled_ = value;
    if (!value) return;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        loop = runLoop_;
    }
    if (loop) loop->wakeUp();
}

std::optional<KError> VXKestrinUploadOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void VXKestrinUploadOperation::setError(std::optional<KError> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::string VXKestrinUploadOperation::caption() const {
    return imageDetails_->imageTitle().value_or(std::string());
}

void VXKestrinUploadOperation::notify(const std::string& title, const char* name) {
    try {
        VXKestrinGrowlDelegate::defaultInstance()->postGrowlNotification(title, versionName_,
                                                                         iconData_, name);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
}

}  // namespace kestrin
