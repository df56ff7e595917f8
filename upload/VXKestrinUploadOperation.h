#pragma once

#include "api/VXKestrinUploadResponseDelegate.h"
#include "api/VXSmugmugResponse.h"
#include "exportapi/ApertureExportInterface.h"
#include "logging/Log.h"
#include "platform/KError.h"
#include "platform/OperationQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class RunLoop;
class VXKestrinUploadHelper;
class VXSmugMugRequestMethodHelper;
struct OnlineImage;
class VXKestrinUploadManager;
class VXSmugMugImage;
class VXSmugMugImageObject;
class VXSmugmugSession;

// Carries one image of the export from the rendered file to the service: decides whether to
// upload, replace, only update caption and keywords, or skip unchanged content; shrinks images
// above the account's size limit; uploads with up to three attempts; reports the outcome on the
// UI thread (progress, metadata write-back, counters, errors, keywords, desktop notification).
//
// A concurrent operation: it keeps its own executing and finished states, and its body has the
// upload queue's (serial) thread to itself, spinning that thread's run loop while a request is
// under way. Whatever happens in the body, the operation reports once and
// finishes, so the upload queue always moves on.
class VXKestrinUploadOperation : public Operation, public VXKestrinUploadResponseDelegate {
  public:
    L4_LOGGABLE_ROOT(VXKestrinUploadOperation)

    // Attempts made before an upload is given up.
    static constexpr std::int64_t kMaximumAttempts = 3;

    static std::shared_ptr<VXKestrinUploadOperation> initForImage(
        std::shared_ptr<VXSmugMugImageObject> image,
        std::shared_ptr<VXKestrinUploadManager> manager);
    VXKestrinUploadOperation(std::shared_ptr<VXSmugMugImageObject> image,
                             std::shared_ptr<VXKestrinUploadManager> manager);
    ~VXKestrinUploadOperation() override;

    bool isConcurrent() const { return true; }
    // Runs the body, unless the queue cancelled the operation before it ran.
    void start() override;
    // The body; runs on the upload queue's thread.
    void main() override;
    // Sets the operation's own flag only (it still runs, and finishes quickly) and wakes a
    // waiting attempt, which then ends at once. Any thread.
    void cancel() override;

    // Uploads with up to three attempts; true when the service took the image.
    bool performUpload();
    // Re-encodes the image data as JPEG at falling quality until it fits the account's limit.
    bool resizeImage();
    // After a replace: updates caption and keywords on the service when the replace method asks.
    void updateCaption(const std::shared_ptr<VXSmugMugImage>& image);
    // The outcome: counters, errors, metadata write-back, keywords, notification. UI thread.
    void handleImageUploadComplete();
    // Hands a progress text for this image to the helper, on the UI thread, and waits.
    // `imageDone`: the image needs nothing more (it is unchanged).
    void updateProgress(const std::string& message, bool imageDone = false);
    void completeOperation();

    // VXKestrinUploadResponseDelegate
    void uploadComplete(const VXSmugmugResponse& response) override;
    void updateFailed(const KError& error) override;

    const std::shared_ptr<VXSmugMugImageObject>& imageDetails() const { return imageDetails_; }
    const std::shared_ptr<VXKestrinUploadManager>& uploadManager() const { return uploadManager_; }
    bool didExport() const { return didExport_; }
    void setDidExport(bool value) { didExport_ = value; }
    bool didSkip() const { return didSkip_; }
    void setDidSkip(bool value) { didSkip_ = value; }
    bool exportSucceeded() const { return exportSucceeded_; }
    void setExportSucceeded(bool value) { exportSucceeded_ = value; }
    bool retry() const { return retry_; }
    void setRetry(bool value) { retry_ = value; }
    std::int64_t retryCount() const { return retryCount_; }
    std::optional<KError> error() const;
    void setError(std::optional<KError> error);
    // Not owned; see VXKestrinUploadHelper.
    VXKestrinUploadHelper* helper() const { return helper_; }
    void setHelper(VXKestrinUploadHelper* helper) { helper_ = helper; }
    bool cancelled() const { return cancelled_; }
    void setCancelled(bool value);
    bool uploadComplete() const { return uploadComplete_; }
    void setUploadComplete(bool value) { uploadComplete_ = value; }
    // The gallery held the image already (same content): adopted, not sent.
    bool adopted() const { return adopted_; }
    const std::string& versionName() const { return versionName_; }

  private:
    // How one attempt ended.
    enum class Attempt {
        Done,   // the service holds the image: taken, adopted or unchanged
        Retry,  // worth another attempt (a broken transfer, an overloaded service)
        Final,  // an answer that another attempt would not change, or a cancel
    };
    // What looking in the gallery before sending found.
    enum class Look { Adopted, NotThere, CannotTell };

    // Steps of the body before the report; exceptions leave it to main().
    void upload();
    // The rendered file's bytes, or false with the reason recorded as the operation's error.
    bool loadImageData(const std::shared_ptr<VXSmugMugImage>& image);
    // One attempt: look in the gallery first when the service may hold the image already, else
    // record the upload in the journal and send it.
    Attempt attemptUpload(const std::shared_ptr<VXSmugMugImage>& image);
    // What a finished or abandoned request tells about the image on the service.
    Attempt classify(const VXSmugMugRequestMethodHelper& request);
    // Looks for a copy of this content in the image's gallery when an earlier attempt, in this
    // export or one that died, may have left it there, or when an image without a recorded
    // upload may be adopted.
    Look lookInGallery(const std::shared_ptr<VXSmugMugImage>& image, const std::string& md5);
    // The image is the service's copy `online`: identifiers taken, caption and keywords
    // brought up to date.
    void adopt(const std::shared_ptr<VXSmugMugImage>& image, const OnlineImage& online);
    // Waits before the next attempt, showing the wait; false when cancelled meanwhile.
    bool waitBeforeRetry();
    // Ends the journal's entry unless the image may be on the service without our knowing.
    void settleJournal();
    // The account's limit in bytes; no limit when the account names none (0).
    std::uint64_t fileSizeLimit() const;
    std::string caption() const;
    void notify(const std::string& title, const char* name);

    const std::shared_ptr<VXSmugMugImageObject> imageDetails_;
    const std::shared_ptr<VXKestrinUploadManager> uploadManager_;
    const std::shared_ptr<VXSmugmugSession> session_;
    const std::string versionName_;
    const ExportThumbnail iconData_;
    const std::vector<std::string> keywords_;

    std::atomic<bool> didExport_{false};
    std::atomic<bool> didSkip_{false};
    std::atomic<bool> exportSucceeded_{false};
    std::atomic<bool> retry_{true};
    std::atomic<std::int64_t> retryCount_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> replacing_{false};
    std::atomic<bool> uploadComplete_{false};
    // The current attempt ended with an answer that the service accepted.
    std::atomic<bool> accepted_{false};
    std::atomic<bool> reported_{false};
    std::atomic<bool> adopted_{false};
    // Upload-thread state of the attempts.
    bool outcomeUnknown_ = false;  // the last attempt's body may be on the service
    std::chrono::steady_clock::time_point unknownSince_{};
    std::optional<std::chrono::seconds> retryAfter_;
    bool journalChecked_ = false;
    std::uint64_t journalAlbumId_ = 0;
    std::string journalMd5_;
    std::atomic<VXKestrinUploadHelper*> helper_{nullptr};

    mutable std::mutex mutex_;  // error_ and runLoop_
    std::optional<KError> error_;
    std::shared_ptr<RunLoop> runLoop_;  // of the body's thread, while it runs
};

}  // namespace kestrin
