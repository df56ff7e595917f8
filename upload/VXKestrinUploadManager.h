#pragma once

#include "errors/VXKestrinError.h"
#include "errors/VXKestrinErrorStore.h"
#include "logging/Log.h"
#include "upload/GalleryContentsCache.h"
#include "upload/RetrySchedule.h"
#include "upload/UploadJournal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrin {

class OperationQueue;
class VXKestrinUploadHelper;
class VXKestrinUploadOperation;
class VXSmugMugImageObject;
class VXSmugmugSession;

// Event names and user-info keys of the upload pipeline. The pipeline itself posts neither event:
// progress and completion reach the export controller through VXKestrinUploadHelper.
inline constexpr const char* UploadCompleteNotification = "UploadCompleteNotification";
inline constexpr const char* UploadProgressNotification = "UploadProgressNotification";
inline constexpr const char* ImageIndexKey = "ImageIndexKey";      // number: the host index
inline constexpr const char* ImageMessageKey = "ImageMessageKey";  // string: the progress text

// The uploads of one export: a serial queue of upload operations, the counters and the errors,
// and the helper's final uploadComplete once every image has been handled.
//
// The upload queue belongs to whoever outlives the uploads (the export controller): it joins the
// queue's thread, so no operation outlives its owner and the manager can be let go on any thread.
//
// uploadImage, cancel and the counters are for the UI thread. Wait for the uploads on the UI
// thread only with UiThread::waitServing: each operation reports there before it finishes.
class VXKestrinUploadManager : public std::enable_shared_from_this<VXKestrinUploadManager> {
  public:
    L4_LOGGABLE_ROOT(VXKestrinUploadManager)

    static constexpr const char* kQueueName = "UploadQueue";

    // `uploadQueue`: serial (at most one operation at a time), named kQueueName, and alive for as
    // long as the manager may queue on it.
    static std::shared_ptr<VXKestrinUploadManager> initWithTotalNumberOfImages(
        std::int64_t totalNumberOfImages, std::shared_ptr<VXSmugmugSession> session,
        OperationQueue& uploadQueue);
    VXKestrinUploadManager(std::int64_t totalNumberOfImages,
                           std::shared_ptr<VXSmugmugSession> session, OperationQueue& uploadQueue);
    VXKestrinUploadManager(const VXKestrinUploadManager&) = delete;
    VXKestrinUploadManager& operator=(const VXKestrinUploadManager&) = delete;

    // Queues the upload of one image. An image whose gallery the session does not know fails at
    // once with error 80 and counts as handled, so the export still completes.
    void uploadImage(const std::shared_ptr<VXSmugMugImageObject>& image);
    // An image of the export that will never reach the queue (the host could not render it, or
    // never handed it over): it counts as handled and failed with `error`, so that the export
    // does not wait for it.
    void imageFailed(const std::shared_ptr<VXSmugMugImageObject>& image, const KError& error);
    void addError(std::shared_ptr<VXKestrinError> error);
    // Cancels every operation, running or waiting; each still finishes (quickly) and reports.
    // An image queued after this is cancelled as it is queued.
    void cancel();
    // Every image handed to uploadImage or imageFailed has reported its end.
    bool allReported() const { return uploadCount_ >= handedOver_; }

    void incrementUploadCount() { ++uploadCount_; }
    void incrementErrorCount() { ++errorCount_; }
    void incrementSkipCount() { ++skipCount_; }
    void incrementAdoptCount() { ++adoptCount_; }
    // Sent and taken by the service in this export (adopted copies and skips not counted).
    std::int64_t successCount() const {
        return uploadCount_ - errorCount_ - skipCount_ - adoptCount_;
    }

    std::int64_t totalNumberOfImages() const { return totalNumberOfImages_; }
    void setTotalNumberOfImages(std::int64_t total) { totalNumberOfImages_ = total; }
    std::int64_t uploadCount() const { return uploadCount_; }
    std::int64_t errorCount() const { return errorCount_; }
    std::int64_t skipCount() const { return skipCount_; }
    // Images found already in their gallery and adopted instead of being sent.
    std::int64_t adoptCount() const { return adoptCount_; }

    // The uploads in flight, on disk (the user's journal unless set otherwise).
    UploadJournal& journal() { return *journal_; }
    void setJournal(std::shared_ptr<UploadJournal> journal) { journal_ = std::move(journal); }
    // What the export's galleries hold, as far as the uploads needed to ask.
    GalleryContentsCache& galleryContents() { return galleryContents_; }
    const RetrySchedule& retrySchedule() const { return retrySchedule_; }
    void setRetrySchedule(RetrySchedule schedule) { retrySchedule_ = std::move(schedule); }
    const std::shared_ptr<VXSmugmugSession>& session() const { return session_; }
    const std::shared_ptr<VXKestrinErrorStore>& errorList() const { return errorList_; }
    // Not owned; see VXKestrinUploadHelper. Also handed to the operations already made.
    VXKestrinUploadHelper* helper() const { return helper_; }
    void setHelper(VXKestrinUploadHelper* helper);
    bool cancelled() const { return cancelled_; }
    void setCancelled(bool value) { cancelled_ = value; }

    // Operations queued and not yet finished.
    std::size_t pendingOperationCount() const;

  private:
    // Runs after each operation, on a queue thread.
    void operationFinished();
    // Asks the UI thread to tell the helper that the export is done: once when every image has
    // been handled, and after every operation once the export was cancelled.
    void reportCompletionIfDone();

    std::atomic<std::int64_t> totalNumberOfImages_;
    std::atomic<std::int64_t> uploadCount_{0};
    std::atomic<std::int64_t> errorCount_{0};
    std::atomic<std::int64_t> skipCount_{0};
    std::atomic<std::int64_t> adoptCount_{0};
    std::atomic<std::int64_t> handedOver_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> completionReported_{false};
    std::atomic<VXKestrinUploadHelper*> helper_{nullptr};
    const std::shared_ptr<VXSmugmugSession> session_;
    const std::shared_ptr<VXKestrinErrorStore> errorList_;
    OperationQueue& uploadQueue_;
    std::shared_ptr<UploadJournal> journal_;
    GalleryContentsCache galleryContents_;
    RetrySchedule retrySchedule_ = RetrySchedule::standard();

    mutable std::mutex operationsMutex_;
    // Every operation made so far and still alive: for cancelling and for handing on the helper.
    // Weak, since each operation keeps its manager.
    std::vector<std::weak_ptr<VXKestrinUploadOperation>> operations_;
};

}  // namespace kestrin
