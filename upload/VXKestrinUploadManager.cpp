/*
 * Coordinates one export's uploads. uploadImage turns each image into an operation on the serial
 * upload queue, or fails it at once when its album is unknown, and imageFailed counts images that
 * never get that far. The counters are atomics that the operations also increment as they report.
 * Each operation's completion block calls reportCompletionIfDone, which posts the helper's
 * uploadComplete to the UI thread. cancel and setHelper reach the live operations through a list
 * of weak references guarded by operationsMutex_.
 */
#include "upload/VXKestrinUploadManager.h"

#include "api/VXSmugMugImage.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"
#include "platform/OperationQueue.h"
#include "platform/SystemLog.h"
#include "platform/UiThread.h"
#include "upload/VXKestrinUploadHelper.h"
#include "upload/VXKestrinUploadOperation.h"
#include "upload/VXSmugMugImageObject.h"

#include <algorithm>

namespace kestrin {

namespace {

// Builds a log text such as "(Album A, (null), Album B)"; a null list gives "()".
std::string describeAlbums(const std::shared_ptr<const AlbumList>& albums) {
    std::string text = "(";
    if (albums)
        for (size_t i = 0; i < albums->size(); ++i) {
            if (i) text += ", ";
            text += (*albums)[i] ? (*albums)[i]->description() : std::string("(null)");
        }
    return text + ")";
}

}  // namespace

std::shared_ptr<VXKestrinUploadManager> VXKestrinUploadManager::initWithTotalNumberOfImages(
    std::int64_t totalNumberOfImages, std::shared_ptr<VXSmugmugSession> session,
    OperationQueue& uploadQueue) {
    return std::make_shared<VXKestrinUploadManager>(totalNumberOfImages, std::move(session),
                                                    uploadQueue);
}

VXKestrinUploadManager::VXKestrinUploadManager(std::int64_t totalNumberOfImages,
                                               std::shared_ptr<VXSmugmugSession> session,
                                               OperationQueue& uploadQueue)
    : totalNumberOfImages_(totalNumberOfImages),
      session_(std::move(session)),
      errorList_(std::make_shared<VXKestrinErrorStore>()),
      uploadQueue_(uploadQueue),
      journal_(std::make_shared<UploadJournal>(UploadJournal::defaultPath())) {
    // The operations assume one upload at a time; a queue that allows more fails this check when
    // the manager is made.
    require(uploadQueue.maxConcurrentOperationCount() == 1, "Uploads must not overlap");
    // A negative total reserves nothing instead of converting to a huge size.
    operations_.reserve(static_cast<size_t>(std::max<std::int64_t>(totalNumberOfImages, 0)));
}

void VXKestrinUploadManager::uploadImage(const std::shared_ptr<VXSmugMugImageObject>& image) {
    require(image != nullptr, "Image must not be nil");
    // Counted before anything can fail, so allReported stays false until this image's report
    // arrives.
    ++handedOver_;
    auto remote = image->smugMugImage();
    // Without a remote image the lookup uses album 0.
    const uint64_t albumId = remote ? remote->albumId() : 0;
    if (!session_ || !session_->albumForID(albumId)) {
        SystemLog::write(format("The destination album (%d) was not found, this is bad %@.",
                                static_cast<int32_t>(albumId),
                                describeAlbums(session_ ? session_->albums() : nullptr)));
        addError(std::make_shared<VXKestrinError>(
            KError(KestrinErrorDomain, KestrinErrorAlbumNotFound,
                   {{kLocalizedDescriptionKey,
                     localized("The destination album details were not found.")}}),
            image));
        // Handled, and failed: the export's count must still come round to its total.
        incrementUploadCount();
        incrementErrorCount();
        reportCompletionIfDone();
        return;
    }
    auto operation = VXKestrinUploadOperation::initForImage(image, shared_from_this());
    // The helper is read now; a later setHelper reaches this operation through operations_.
    operation->setHelper(helper());
    // A write the host reported after the cancel: its file may be gone already.
    if (cancelled_) operation->cancel();
    {
        std::lock_guard lock(operationsMutex_);
        // Dead entries are pruned on each add, so through a long export the list holds only
        // operations that are still alive.
        std::erase_if(operations_, [](const auto& weak) { return weak.expired(); });
        operations_.push_back(operation);
    }
    std::weak_ptr<VXKestrinUploadManager> weak = weak_from_this();
    // Captures the manager weakly so the block keeps nothing alive; once the manager is gone, a
    // finished operation reports nothing.
    operation->setCompletionBlock([weak] {
        if (auto manager = weak.lock()) manager->operationFinished();
    });
    uploadQueue_.addOperation(operation);
}

void VXKestrinUploadManager::imageFailed(const std::shared_ptr<VXSmugMugImageObject>& image,
                                         const KError& error) {
    require(image != nullptr, "Image must not be nil");
    ++handedOver_;
    addError(std::make_shared<VXKestrinError>(error, image));
    incrementUploadCount();
    incrementErrorCount();
    reportCompletionIfDone();
}

void VXKestrinUploadManager::addError(std::shared_ptr<VXKestrinError> error) {
    L4_INFO("Add error to list %@", error);
    errorList_->addError(std::move(error));
}

void VXKestrinUploadManager::cancel() {
    // Set before the list is walked, so an image queued meanwhile is cancelled by uploadImage
    // instead.
    cancelled_ = true;
    std::vector<std::shared_ptr<VXKestrinUploadOperation>> all;
    {
        std::lock_guard lock(operationsMutex_);
        for (const auto& weak : operations_)
            if (auto operation = weak.lock()) all.push_back(std::move(operation));
    }
    // Cancelled outside operationsMutex_, which is held only long enough to take strong
    // references.
    for (const auto& operation : all) operation->cancel();
}

void VXKestrinUploadManager::setHelper(VXKestrinUploadHelper* helper) {
    // The atomic store serves operations created later; the loop below updates those already made.
    helper_ = helper;
    std::lock_guard lock(operationsMutex_);
    for (const auto& weak : operations_)
        if (auto operation = weak.lock()) operation->setHelper(helper);
}

std::size_t VXKestrinUploadManager::pendingOperationCount() const {
    return uploadQueue_.operationCount();
}

void VXKestrinUploadManager::operationFinished() {
    try {
        // Catches here so that no exception escapes into the queue thread that runs the completion
        // block.
        reportCompletionIfDone();
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected expection %@", e.what());
    }
}

void VXKestrinUploadManager::reportCompletionIfDone() {
    const bool cancelled = cancelled_;
    // Without a cancel, only the exact total reports: with a total of 3, the third handled image
    // does and the first two return here.
    if (!cancelled && uploadCount_ != totalNumberOfImages_) return;
    // Two paths may see the last count (an operation's end and a rejected image): one call.
    if (!cancelled && completionReported_.exchange(true)) return;
    // completionReported_ is already set by now, so without a UI thread this report is not made
    // later either.
    if (!UiThread::dispatcher()) {
        L4_WARN("No UI thread to report the end of the uploads to");
        return;
    }
    // The task holds the manager, so that it is let go on the UI thread.
    UiThread::post([manager = shared_from_this()] {
        // The helper is read when the task runs, so a helper cleared in the meantime receives
        // nothing.
        if (auto* helper = manager->helper()) helper->uploadComplete();
    });
}

}  // namespace kestrin
