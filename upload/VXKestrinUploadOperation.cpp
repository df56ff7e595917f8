/*
 * Uploads one image on the upload queue's thread and reports the result to its manager. main calls
 * upload, which loads the data, shrinks it if it is over the account limit, then runs
 * performUpload's retry loop of attemptUpload. main then reports once through
 * handleImageUploadComplete on the UI thread, settles the journal and marks the operation
 * finished. Each attempt checks the gallery and an on-disk journal before sending, then pumps the
 * thread's run loop until the request ends. classify turns that end into done, retry or final.
 * error_ and runLoop_ are shared across threads under mutex_.
 */
#include "upload/VXKestrinUploadOperation.h"

#include "api/GalleryContents.h"
#include "api/VXSmugMugAccount.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"
#include "errors/VXKestrinError.h"
#include "platform/FileIo.h"
#include "platform/Format.h"
#include "platform/HttpResponse.h"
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>

namespace kestrin {

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

// Converts with binary megabytes: 5242880 bytes gives 5.00 in the progress and error texts.
double megabytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / kBytesPerMegabyte;
}

}  // namespace

std::shared_ptr<VXKestrinUploadOperation> VXKestrinUploadOperation::initForImage(
    std::shared_ptr<VXSmugMugImageObject> image, std::shared_ptr<VXKestrinUploadManager> manager) {
    return std::make_shared<VXKestrinUploadOperation>(std::move(image), std::move(manager));
}

// Each require runs inside the initializer before its pointer is moved into the member, so a null
// image or manager stops construction; the version name, icon and keywords are read once, here.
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
    // Cancelled before the queue ran it: the operation finishes at once without main, so nothing
    // is uploaded, reported or journaled.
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
        // Published under mutex_ so that setCancelled, called from another thread, can wake this
        // loop while an attempt waits on it.
        std::lock_guard lock(mutex_);
        runLoop_ = RunLoop::currentShared();
    }
    // An exception that escapes upload counts as a failed export; the report below still runs.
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
        // reported_ inside handleImageUploadComplete makes the direct call in the catch a no-op if
        // the UI thread already ran the report.
        UiThread::invoke([this] { handleImageUploadComplete(); });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected exception completing upload %@", e.what());
        handleImageUploadComplete();  // no UI thread at all: report from here
    }
    // Runs whatever the result; settleJournal itself decides whether the entry may be ended.
    settleJournal();
    {
        std::lock_guard lock(mutex_);
        // Cleared before finishing so that a late cancel no longer wakes a loop this operation has
        // left.
        runLoop_.reset();
    }
    completeOperation();
}

void VXKestrinUploadOperation::settleJournal() {
    // With no digest, no entry was written or found. With an unknown outcome, the service may hold
    // the image, so the entry stays and the next export looks in the gallery before sending again.
    if (journalMd5_.empty() || outcomeUnknown_) return;
    try {
        uploadManager_->journal().end(journalAlbumId_, journalMd5_);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected exception %@", e.what());
    }
}

void VXKestrinUploadOperation::upload() {
    exportSucceeded_ = true;
    replacing_ = false;
    auto image = imageDetails_->smugMugImage();
    require(image != nullptr, "Image must not be nil");

    // Update method 2 on an image that already has an id sends no data: only the caption and
    // keywords are updated below.
    if (image->imageId() != 0 && imageDetails_->replaceExisting() &&
        imageDetails_->updateMethodOnReplace() == 2) {
        // Caption and keywords only: the image data on the service stays.
        replacing_ = true;
    } else {
        // Read before loading, so an account without details fails its require before any file is
        // read.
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
    // An adopted copy already had its caption updated in adopt; an image skipped as unchanged on
    // replace still goes through this.
    if (exportSucceeded_ && replacing_ && !adopted_) updateCaption(image);
}

bool VXKestrinUploadOperation::loadImageData(const std::shared_ptr<VXSmugMugImage>& image) {
    std::optional<KError> failure;
    auto data = image->imageData(&failure);
    if (data) {
        // Records the size only if the host gave none, so a size already known wins over the
        // loaded buffer's.
        if (imageDetails_->imageDataSize() == 0)
            imageDetails_->setImageDataSize(static_cast<std::int64_t>(data->size()));
        return true;
    }
    const std::string reason =
        failure ? failure->localizedDescription() : localized("The image has no exported file.");
    L4_WARN("The exported file of %@ cannot be read: %@", caption(), reason);
    // With no error from the read, the code becomes POSIX ENOENT; either way, the description is
    // replaced by one naming the version and the reason.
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
    // An account reporting 0 has no limit: the maximum value means no image is ever too large.
    return limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit;
}

bool VXKestrinUploadOperation::performUpload() {
    bool result = false;
    std::shared_ptr<VXSmugMugImage> image;
    for (;;) {
        Attempt attempt = Attempt::Retry;
        try {
            image = imageDetails_->smugMugImage();
            attempt = attemptUpload(image);
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Exception while uploading image %@", caption());
        }
        // Counted even when the attempt threw, so an exception uses up one of kMaximumAttempts.
        ++retryCount_;
        if (attempt == Attempt::Done) {
            result = true;
            break;
        }
        // Stops on a final result, when retries are off or used up, or on a cancel; the last
        // attempt's error stays for the report.
        if (attempt == Attempt::Final || !retry_ || retryCount_ >= kMaximumAttempts || cancelled_)
            break;
        if (!waitBeforeRetry()) break;
    }
    // Done only when the service holds the image: an answer it refused leaves a replaced image's
    // old identifier in place, which must not pass for success.
    return result && image && image->imageId() != 0 && (didSkip_ || accepted_ || adopted_);
}

bool VXKestrinUploadOperation::waitBeforeRetry() {
    // The schedule sees the attempts made so far and any Retry-After from the last answer; the
    // latter is cleared so that it governs one wait only.
    const auto wait = uploadManager_->retrySchedule().waitAfter(retryCount_, retryAfter_);
    retryAfter_.reset();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    RunLoop& loop = RunLoop::current();
    std::int64_t shown = -1;
    while (!cancelled_) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) break;
        // Rounds up to whole seconds: with 2500 ms left it shows 3, and the run below lasts 2500 −
        // 2000 = 500 ms, waking at 2000 ms left to show 2.
        const std::int64_t seconds = (remaining.count() + 999) / 1000;
        if (seconds != shown) {
            shown = seconds;
            updateProgress(format(localized("Retrying %@ in %d s"), versionName_, seconds));
        }
        // Wakes at each whole second of the countdown, and at once on a cancel.
        loop.runOnce(remaining - std::chrono::milliseconds((seconds - 1) * 1000));
    }
    // False after a cancel, which ends performUpload's loop without another attempt.
    return !cancelled_;
}

VXKestrinUploadOperation::Attempt VXKestrinUploadOperation::attemptUpload(
    const std::shared_ptr<VXSmugMugImage>& image) {
    require(image != nullptr, "Image must not be nil");
    auto album = session_->albumForID(image->albumId());
    require(album != nullptr, "Destination must not be nil");
    L4_INFO("Uploading %@", caption());
    if (retryCount_ > 0) L4_WARN("Retrying %@", caption());
    // These flags are reset for each attempt; didSkip_, adopted_ and outcomeUnknown_ carry across
    // attempts.
    uploadComplete_ = false;
    accepted_ = false;
    setError(std::nullopt);  // what is reported is the last attempt's failure

    const std::int64_t total = uploadManager_->totalNumberOfImages();
    // originalIndex counts from 0: the first image shows as "1 of" the total.
    const std::int64_t number = imageDetails_->originalIndex() + 1;
    const auto currentSum = imageDetails_->currentMD5Sum();
    const auto sum = image->md5Sum();
    if (imageDetails_->replaceExisting()) {
        // Only on replace, and only when both digests are known and equal; the progress marks the
        // image as done.
        if (sum && currentSum && *sum == *currentSum) {
            didSkip_ = true;
            L4_INFO("Skipping unchanged image %@", caption());
            updateProgress(format(localized("Skipping %d of %d, %@ is unchanged"), number, total,
                                  versionName_),
                           true);
            return Attempt::Done;
        }
    }
    if (sum) {
        // Runs before any send, so an unknown outcome or a journal entry from an earlier run is
        // settled by looking first.
        switch (lookInGallery(image, *sum)) {
            case Look::Adopted:
                return Attempt::Done;
            case Look::CannotTell:
                // Sending now could put a second copy in the gallery.
                return Attempt::Retry;
            case Look::NotThere:
                break;
        }
    }
    if (cancelled_) return Attempt::Final;
    L4_INFO("Current sum %@ new sum %@", currentSum, sum);
    // Fills in a size missing so far, for the progress text below.
    if (imageDetails_->imageDataSize() == 0)
        if (auto data = image->imageData())
            imageDetails_->setImageDataSize(static_cast<std::int64_t>(data->size()));
    updateProgress(format(localized("Uploading %d of %d (%0.2f Mb), %@ to %@ on SmugMug"), number,
                          total, megabytes(imageDetails_->imageDataSize()), versionName_,
                          album->title()));

    // On disk before a byte leaves: after a crash the next export knows to look first.
    if (sum) {
        UploadJournal::Entry entry;
        entry.albumId = image->albumId();
        entry.md5 = *sum;
        // A new image is journaled with id 0; a replace records the id it replaces. A negative
        // size is stored as 0.
        entry.imageId = imageDetails_->replaceExisting() ? image->imageId() : 0;
        entry.fileName = image->fileName().value_or("");
        entry.size =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, imageDetails_->imageDataSize()));
        entry.started = static_cast<std::int64_t>(std::time(nullptr));
        uploadManager_->journal().begin(entry);
        journalAlbumId_ = entry.albumId;
        journalMd5_ = entry.md5;
    }

    Attempt outcome = Attempt::Final;
    RunLoop& loop = RunLoop::current();
    {
        // The request lives only in this scope; the loop below pumps this thread's run loop until
        // uploadComplete or updateFailed sets uploadComplete_, or a cancel wakes it.
        VXSmugMugRequestMethodHelper request(session_, this);
        request.uploadImageRequest(*imageDetails_, imageDetails_->replaceExisting(), std::nullopt);
        while (!uploadComplete_ && !cancelled_) loop.runOnce();
        // Classified while the request still exists, since classify reads its response and its
        // send state.
        outcome = classify(request);
    }  // a transfer still running (cancelled) is abandoned here
    // Let the loop take the abandoned transfer off its list now, not at the next upload.
    for (int i = 0; i < 8 && loop.runOnce(std::chrono::milliseconds(0)); ++i) {
    }
    // Only an accepted upload is recorded with the export's gallery cache, under the id that
    // takeUploadAnswer stored.
    if (accepted_) uploadManager_->galleryContents().claimed(image->albumId(), image->imageId());
    return outcome;
}

VXKestrinUploadOperation::Attempt VXKestrinUploadOperation::classify(
    const VXSmugMugRequestMethodHelper& request) {
    // unknownSince_ is set each time the outcome becomes unknown, so lookInGallery rejects
    // listings made before it.
    const auto markUnknown = [this](bool unknown) {
        outcomeUnknown_ = unknown;
        if (unknown) unknownSince_ = std::chrono::steady_clock::now();
    };
    // Acceptance wins over everything else, even a cancel that came after the answer.
    if (accepted_) {
        markUnknown(false);
        return Attempt::Done;
    }
    if (!uploadComplete_) {
        // Cancelled while under way: only a body that left whole can have been stored.
        markUnknown(request.bodyFullySent());
        return Attempt::Final;
    }
    if (const auto& head = request.urlResponse(); head && !request.uploadFailed()) {
        const int status = head->statusCode();
        // Examples: a 429 with Retry-After waits as the service asks; a 502 after the whole body
        // left marks the outcome unknown, so the next attempt lists the gallery before resending;
        // a 404 is final.
        if (status == 429 || status == 503) {
            // Turned away before the upload was taken in: try again when the service asks.
            markUnknown(false);
            if (auto value = head->allHeaderFields().get("Retry-After"))
                retryAfter_ =
                    RetrySchedule::parseRetryAfter(*value, std::chrono::system_clock::now());
            return Attempt::Retry;
        }
        if (status >= 500) {
            // The service broke down somewhere on the way; it may have kept the image.
            markUnknown(request.bodyFullySent());
            return Attempt::Retry;
        }
        // A refusal (a 2xx answer that is not ok, or a 3xx/4xx status) stays a refusal.
        markUnknown(false);
        return Attempt::Final;
    }
    if (!request.uploadFailed()) {
        // Nothing was sent: the request could not be made (an unreadable file).
        markUnknown(false);
        return Attempt::Final;
    }
    // A transport failure is retried; if the whole body had left, the outcome is unknown and the
    // retry looks in the gallery first.
    markUnknown(request.bodyFullySent());
    if (outcomeUnknown_) L4_WARN("The outcome of uploading %@ is unknown", caption());
    return Attempt::Retry;
}

VXKestrinUploadOperation::Look VXKestrinUploadOperation::lookInGallery(
    const std::shared_ptr<VXSmugMugImage>& image, const std::string& md5) {
    const std::uint64_t albumId = image->albumId();
    // An entry left by an earlier run counts once, before this operation writes its own.
    bool journaled = false;
    // Checked once per operation, since later attempts would find the entry this operation writes
    // in attemptUpload.
    if (!journalChecked_) {
        journalChecked_ = true;
        journaled = uploadManager_->journal().find(albumId, md5).has_value();
        if (journaled) {
            // Ended once the image is settled, whichever way.
            journalAlbumId_ = albumId;
            journalMd5_ = md5;
        }
    }
    const bool inFlight = outcomeUnknown_ || journaled;
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // A gallery that was empty when the export began holds no copy made before it.
    auto album = session_->albumForID(albumId);
    const bool emptyBefore = album && album->imageCount() == std::uint64_t{0};
    // Adopting a copy needs a new image (id 0), a gallery that held something at the start, and
    // both the replace and the adopt preferences turned on.
    const bool mayAdopt = image->imageId() == 0 && !emptyBefore &&
                          preferences->shouldReplaceExistingImages() &&
                          preferences->adoptCopiesOnline();
    // Nothing in flight and no adopting to try: the gallery is not listed at all.
    if (!inFlight && !mayAdopt) return Look::NotThere;
    // A cancel answers CannotTell, which attemptUpload turns into Retry; performUpload then stops
    // on the cancel.
    if (cancelled_) return Look::CannotTell;
    updateProgress(format(localized("Looking for %@ in the gallery"), versionName_));
    // A listing from before an attempt whose outcome became unknown cannot answer for it.
    const auto notBefore =
        outcomeUnknown_ ? unknownSince_ : std::chrono::steady_clock::time_point::min();
    bool listed = false;
    std::optional<KError> failure;
    auto online = uploadManager_->galleryContents().claim(session_, albumId, md5, image->imageId(),
                                                          notBefore, listed, &failure);
    // If the listing fails while an earlier send may have landed, this attempt is withheld rather
    // than risk a duplicate, and outcomeUnknown_ stays set for the next try.
    if (!listed) {
        L4_WARN("Cannot list the gallery of %@: %@", caption(),
                failure ? failure->localizedDescription() : std::string("no answer"));
        if (!inFlight) return Look::NotThere;  // only a chance to adopt was lost
        setError(KError(
            KestrinErrorDomain, KestrinErrorUpload,
            {{kLocalizedDescriptionKey,
              format(localized("An earlier upload of %@ may have reached SmugMug, and the gallery "
                               "could not be checked (%@); it is not sent again blindly."),
                     versionName_,
                     failure ? failure->localizedDescription() : localized("no answer"))}}));
        outcomeUnknown_ = true;
        return Look::CannotTell;
    }
    // Listed and absent: nothing earlier landed, so sending is safe.
    if (!online) {
        outcomeUnknown_ = false;
        return Look::NotThere;
    }
    adopt(image, *online);
    return Look::Adopted;
}

void VXKestrinUploadOperation::adopt(const std::shared_ptr<VXSmugMugImage>& image,
                                     const OnlineImage& online) {
    L4_INFO("%@ is in the gallery already as image %@; adopting it", caption(),
            std::to_string(online.id));
    // The adopted copy's key and url replace the image's; an empty one clears the field.
    image->setImageId(online.id);
    image->setKey(online.key.empty() ? std::nullopt : std::optional<std::string>(online.key));
    image->setUrl(online.url.empty() ? std::nullopt : std::optional<std::string>(online.url));
    adopted_ = true;
    outcomeUnknown_ = false;
    updateProgress(format(localized("%@ is already in the gallery"), versionName_));
    // After a cancel the identifiers are kept, but the copy's caption is left as it is online.
    if (cancelled_) return;
    // The copy may carry an older caption and keywords, as after a replace.
    std::optional<KError> failure;
    // A failed caption update is only logged; the adoption still counts as done.
    if (!VXSmugMugImage::updateImage(*imageDetails_, session_, &failure))
        L4_WARN("Caption update failed for adopted image %@: %@", caption(),
                failure ? failure->localizedDescription() : std::string("unknown"));
}

void VXKestrinUploadOperation::uploadComplete(const VXSmugmugResponse& response) {
    L4_INFO("uploadComplete %@", response);
    try {
        auto image = imageDetails_->smugMugImage();
        // Only an ok answer marks the attempt accepted; classify and performUpload go by
        // accepted_, not by didExport_.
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
    // Set after the try, so even an exception ends attemptUpload's wait; didExport_ says that an
    // answer came, not that it was good.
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
    // Ends attemptUpload's wait; classify then finds no acceptance.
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
    // Shrinks only when the preference allows and the data is over the limit; the callback logs
    // each encoded length and quality tried.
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
    // Success needs data within the limit: with a 50 Mb limit, a 60 Mb image shrunk to 45 Mb is
    // swapped in, while one left at 52 Mb fails as too large.
    if (encoded && size <= limit) {
        image->setImageData(encoded);
        return true;
    }

    // The size in the messages is the one from before any shrinking.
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
    // Reached when resizing is off, when no data could be read, or when the shrinker could not get
    // under the limit.
    updateProgress(
        format(localized("Image %@ (%0.2f Mb) is too large for export"), versionName_, shown));
    notify(localized("Image is too large for export"), VXKestrinGrowlDelegate::kImageExported);
    setError(KError(KestrinErrorDomain, KestrinErrorImageTooLarge,
                    {{kLocalizedDescriptionKey,
                      format(localized("Image is too large for export (%0.2f Mb)"), shown)}}));
    return false;
}

void VXKestrinUploadOperation::updateCaption(const std::shared_ptr<VXSmugMugImage>& image) {
    // Nothing is updated after a cancel, without replace, with update method 0, or for an image
    // the service has not given an id.
    if (cancelled_ || !imageDetails_->replaceExisting() ||
        imageDetails_->updateMethodOnReplace() == 0 || !image || image->imageId() == 0)
        return;
    try {
        L4_INFO("Updating caption/keywords %@", caption());
        updateProgress(localized("Updating caption and keywords"));
        std::optional<KError> failure;
        if (VXSmugMugImage::updateImage(*imageDetails_, session_, &failure)) return;
        L4_WARN("Caption update failed when replacing image %@", caption());
        // Only a failure that came with details replaces the operation's error.
        if (failure) setError(failure);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception updating caption %@", caption());
    }
}

void VXKestrinUploadOperation::handleImageUploadComplete() {
    // Reports only once, since main may call this directly after an invoke on the UI thread
    // failed.
    if (reported_.exchange(true)) return;
    try {
        VXKestrinUploadManager& manager = *uploadManager_;
        // Counted first, so the success text includes this image: the third image to report shows
        // 3 of the total.
        manager.incrementUploadCount();
        const bool cancelled = cancelled_;
        // A failure after a cancel adds no error and posts no notification.
        if (!exportSucceeded_ && !cancelled) {
            manager.incrementErrorCount();
            KError failure = error().value_or(
                KError(KestrinErrorDomain, KestrinErrorRequestFailed,
                       {{kLocalizedDescriptionKey, localized("Image upload failed")}}));
            manager.addError(std::make_shared<VXKestrinError>(failure, imageDetails_));
            notify(localized("Upload failed"), VXKestrinGrowlDelegate::kImageExportFailed);
        }
        // After a cancel, an image the service accepted, or one adopted, is still written back to
        // the host, without counting or notifying.
        if (exportSucceeded_ && cancelled && ((didExport_ && accepted_) || adopted_)) {
            // The service took the image before the cancel came: unrecorded, the next export
            // would upload it again.
            if (auto* helper = this->helper()) helper->updateMetaDataForImage(imageDetails_);
        }
        if (exportSucceeded_ && !cancelled) {
            std::string message;
            // Adopted, exported and skipped are checked in that order and the first one that holds
            // names the result; a caption-only replace sets none of them and posts nothing, though
            // its keywords are still stored.
            if (adopted_) {
                if (auto* helper = this->helper()) helper->updateMetaDataForImage(imageDetails_);
                manager.incrementAdoptCount();
                message = format(localized("%@ is already in the gallery"), versionName_);
            } else if (didExport_) {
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
            // Each successful image adds its keywords to the shared store; the store is not saved
            // here.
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
    // The index is read now, but the helper is looked up when the UI thread runs the task, so a
    // helper cleared in between receives nothing.
    const std::int64_t index = imageDetails_->originalIndex();
    try {
        UiThread::invoke([this, &message, index, imageDone] {
            auto* helper = this->helper();
            if (!helper) return;
            // imageDone routes to imageSkipped, whose default forwards to updateProgress.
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
    // The flag is set before the wake, so the woken loop sees the cancel on its next check.
    cancelled_ = value;
    if (!value) return;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        // Copied under mutex_ and woken outside it; outside main no loop is set, and then only the
        // flag matters.
        loop = runLoop_;
    }
    if (loop) loop->wakeUp();
}

std::optional<KError> VXKestrinUploadOperation::error() const {
    // error_ is written on the upload thread and read on the UI thread while reporting, so both
    // sides take the lock.
    std::lock_guard lock(mutex_);
    return error_;
}

void VXKestrinUploadOperation::setError(std::optional<KError> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::string VXKestrinUploadOperation::caption() const {
    // An image without a title logs with an empty caption.
    return imageDetails_->imageTitle().value_or(std::string());
}

// Posts the title with the version name as the description; the delegate ignores the icon and the
// name, and any exception is only logged.
void VXKestrinUploadOperation::notify(const std::string& title, const char* name) {
    try {
        VXKestrinGrowlDelegate::defaultInstance()->postGrowlNotification(title, versionName_,
                                                                         iconData_, name);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
}

}  // namespace kestrin
