// An export plug-in that records every call it receives, one JSON object a line, in the file
// named by KESTRIN_RECORDER_LOG, and behaves as KESTRIN_RECORDER_CONFIG (a JSON object) asks:
//   "skip": [i...]          exportManagerShouldExportImageAtIndex answers false
//   "refuseWrite": [i...]   exportManagerShouldWriteImageData answers false
//   "refuseBegin": n        the first n requests to begin are refused
//   "customMetadata": {}    written to each image after its write, plus "Written": relative path
//   "throwIn": "callback"   that callback throws
//   "cancelAtImage": i      the plug-in cancels (shouldCancelExport) when image i starts
//   "finish": "later" (default: the turn after exportManagerDidFinishExport), "now", "never"
//   "decline": true         the entry point returns nothing
//   "destination": path     destinationPath (default: $TMPDIR/recorder-<pid>)
//   "loadThumbnails": true  the thumbnails' bytes are fetched while the plug-in is created

#include "exportapi/ApertureExportInterface.h"
#include "platform/Paths.h"
#include "platform/UiThread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using kestrin::Value;

// Every callback calls record before maybeThrow, so the log shows a call even when the configured
// throw then leaves it. config_ is only read after the constructor, while the progress fields are
// shared between the host's reads and setProgress.
class RecordingPlugIn : public kestrin::ApertureExportPlugIn {
  public:
    // Any configuration text that does not yield a JSON object leaves config_ as an empty object,
    // so each setting falls back to its default.
    RecordingPlugIn(kestrin::ApertureApiManager* api, const char* bundlePath) {
        if (const char* config = std::getenv("KESTRIN_RECORDER_CONFIG"); config && *config)
            config_ = Value::parse(config, nullptr, false);
        if (!config_.is_object()) config_ = Value::object();
        // Opened for appending, so several instances in one run add to one file; without the
        // variable log_ stays null and record writes nothing.
        if (const char* log = std::getenv("KESTRIN_RECORDER_LOG"); log && *log)
            log_ = std::fopen(log, "a");

        manager_ = api->apiForProtocol(kestrin::kApertureExportManagerProtocol);
        // Without a manager that conforms to version 2 of the protocol the constructor stops here:
        // nothing is logged, valid_ stays false and the entry point returns null.
        if (!manager_ || !manager_->conformsToProtocol(kestrin::kApertureExportManagerProtocol, 2))
            return;
        Value images = Value::array();
        Value thumbnails = Value::array();
        const bool loadThumbnails = config_.value("loadThumbnails", false);
        for (std::uint32_t i = 0; i < manager_->imageCount(); ++i) {
            images.push_back(manager_->propertiesForImageAtIndex(i));
            kestrin::ExportThumbnail thumbnail = manager_->thumbnailForImageAtIndex(i, 0);
            // With loadThumbnails each entry is the thumbnail's byte count; otherwise it is 1 or 0
            // for whether a thumbnail exists, so three images with thumbnails log [1,1,1].
            thumbnails.push_back(loadThumbnails ? static_cast<std::int64_t>(thumbnail.data().size())
                                                : static_cast<std::int64_t>(!thumbnail.isNull()));
        }
        const char* headless = std::getenv(kestrin::kHeadlessEnvironmentVariable);
        record("init", {{"bundle", bundlePath},
                        {"headless", headless ? headless : ""},
                        {"window", manager_->window() != nullptr},
                        {"images", images},
                        {"thumbnails", thumbnails}});
        // Logs the window becoming key, then resets keyToken_, the token this registration
        // returned.
        keyToken_ = kestrin::NotificationCenter::defaultCenter().addObserver(
            kestrin::kWindowDidBecomeKeyNotification, [this](const kestrin::Notification&) {
                record("windowDidBecomeKey");
                keyToken_.reset();
            });
        valid_ = true;
    }

    // Logs before closing the file; a plug-in turned down by valid() is destroyed right after
    // construction, so its log ends with init and then destroyed.
    ~RecordingPlugIn() override {
        record("destroyed");
        if (log_) std::fclose(log_);
    }

    bool valid() const { return valid_ && !config_.value("decline", false); }

    kestrin::ViewHandle settingsView() override {
        record("settingsView");
        return nullptr;
    }
    kestrin::ViewHandle firstView() override { return nullptr; }
    kestrin::ViewHandle lastView() override { return nullptr; }
    void willBeActivated() override {
        record("willBeActivated");
        // Puts progress at 0 of 100 with an empty message before any export starts.
        setProgress("", 100, 0);
    }
    void willBeDeactivated() override { record("willBeDeactivated"); }

    bool allowsOnlyPlugInPresets() override { return false; }
    bool allowsMasterExport() override { return false; }
    bool allowsVersionExport() override { return true; }
    bool wantsFileNamingControls() override { return false; }
    bool wantsDestinationPathPrompt() override { return false; }
    std::string destinationPath() override {
        record("destinationPath");
        if (config_.contains("destination")) return config_["destination"].get<std::string>();
        return kestrin::Paths::temporaryDirectory() + "recorder-" + std::to_string(::getpid());
    }
    std::optional<std::string> defaultDirectory() override { return std::nullopt; }

    void exportManagerExportTypeDidChange() override { record("exportManagerExportTypeDidChange"); }

    // maybeThrow runs before the refusal count, so a throw uses up no refusal. Refusing means
    // returning without calling shouldBeginExport: with refuseBegin 2 the first two requests are
    // ignored and the third begins. refusedBegins_ is never reset, so the count spans every export
    // of this instance.
    void exportManagerShouldBeginExport() override {
        record("exportManagerShouldBeginExport");
        maybeThrow("exportManagerShouldBeginExport");
        if (refusedBegins_ < config_.value("refuseBegin", 0)) {
            ++refusedBegins_;
            return;
        }
        setProgress("Starting upload", 100, 0);
        manager_->shouldBeginExport();
    }

    void exportManagerWillBeginExportToPath(const std::string& path) override {
        record("exportManagerWillBeginExportToPath", {{"path", path}});
        maybeThrow("exportManagerWillBeginExportToPath");
    }

    bool exportManagerShouldExportImageAtIndex(std::uint32_t index) override {
        record("exportManagerShouldExportImageAtIndex", {{"index", index}});
        maybeThrow("exportManagerShouldExportImageAtIndex");
        return !listed("skip", index);
    }

    void exportManagerWillExportImageAtIndex(std::uint32_t index) override {
        record("exportManagerWillExportImageAtIndex", {{"index", index}});
        maybeThrow("exportManagerWillExportImageAtIndex");
        // Progress counts images, so index 2 of 5 images reads as 2 out of 5 while that image is
        // exported.
        setProgress("Exporting image " + std::to_string(index), manager_->imageCount(), index);
        // The plug-in asks the manager to cancel from inside this callback, after the image's
        // progress was set.
        if (config_.contains("cancelAtImage") && config_["cancelAtImage"] == index)
            manager_->shouldCancelExport();
    }

    bool exportManagerShouldWriteImageData(const kestrin::ExportData& data,
                                           const std::string& relativePath,
                                           std::uint32_t index) override {
        // The first bytes tell the test what kind of file came (FFD8 for JPEG).
        std::string head;
        // Hex of at most the first two bytes, so empty data logs an empty head.
        for (size_t i = 0; i < std::min<size_t>(2, data.size()); ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", data.data()[i]);
            head += hex;
        }
        record("exportManagerShouldWriteImageData",
               {{"index", index}, {"path", relativePath}, {"size", data.size()}, {"head", head}});
        maybeThrow("exportManagerShouldWriteImageData");
        return !listed("refuseWrite", index);
    }

    void exportManagerDidWriteImageDataToRelativePath(const std::string& relativePath,
                                                      std::uint32_t index) override {
        record("exportManagerDidWriteImageDataToRelativePath",
               {{"index", index}, {"path", relativePath}});
        maybeThrow("exportManagerDidWriteImageDataToRelativePath");
        // The configured object is copied for each image, and a Written key in the configuration
        // is replaced by this image's relative path.
        if (config_.contains("customMetadata")) {
            Value values = config_["customMetadata"];
            values["Written"] = relativePath;
            manager_->addCustomMetadataKeyValues(values, index);
        }
    }

    void exportManagerDidFailToWriteImageAtIndex(std::uint32_t index,
                                                 const std::string& reason) override {
        record("exportManagerDidFailToWriteImageAtIndex", {{"index", index}, {"reason", reason}});
    }

    void exportManagerDidFinishExport() override {
        record("exportManagerDidFinishExport");
        maybeThrow("exportManagerDidFinishExport");
        setProgress("Upload complete", 100, 100);
        // Any value other than now and later, such as never, makes no call to shouldFinishExport.
        std::string finish = config_.value("finish", "later");
        if (finish == "now") {
            manager_->shouldFinishExport();
        } else if (finish == "later") {
            // The posted task holds its own copy of the shared manager pointer instead of this, so
            // the manager stays alive even if the plug-in is destroyed before the task runs.
            auto manager = manager_;
            kestrin::UiThread::post([manager] { manager->shouldFinishExport(); });
        }
    }

    void exportManagerShouldCancelExport() override {
        record("exportManagerShouldCancelExport");
        maybeThrow("exportManagerShouldCancelExport");
        manager_->shouldCancelExport();
    }

    kestrin::ExportProgress* progress() override {
        // lockCount_ is above zero while the host holds lockProgress or setProgress runs, so only
        // reads made outside both are logged; every read is still counted in progressReads_.
        const bool locked = lockCount_.load() > 0;
        // Only a read outside the lock is worth a line: the host reads ten times a second.
        if (!locked) record("progress", {{"locked", false}});
        ++progressReads_;
        maybeThrow("progress");
        return &progress_;
    }
    void lockProgress() override {
        // The mutex is recursive, so setProgress can run on a thread that already holds the host's
        // lock without deadlocking.
        progressMutex_.lock();
        ++lockCount_;
    }
    void unlockProgress() override {
        // An unlock without a matching lock is logged, then the count and the mutex are released
        // as usual.
        if (lockCount_.load() <= 0) record("unlockProgress", {{"unbalanced", true}});
        --lockCount_;
        progressMutex_.unlock();
    }

  private:
    // Each line is one JSON object: the given fields plus the call name, whether it ran on the UI
    // thread and, except for progress and init, how many progress reads came before it. Flushing
    // after every line lets a reader see each call even if the process ends abruptly.
    void record(const std::string& call, Value fields = Value::object()) {
        if (!log_) return;
        fields["call"] = call;
        fields["ui"] = kestrin::UiThread::isUiThread();
        if (call != "progress" && call != "init") fields["progressReads"] = progressReads_.load();
        std::string line = fields.dump() + "\n";
        std::fputs(line.c_str(), log_);
        std::fflush(log_);
    }

    void maybeThrow(const char* callback) {
        if (config_.value("throwIn", "") == callback)
            throw std::runtime_error(std::string("recorder was told to fail in ") + callback);
    }

    // A missing key means nothing is listed; the index is compared as a JSON value with each
    // element of the array.
    bool listed(const char* key, std::uint32_t index) const {
        if (!config_.contains(key)) return false;
        const Value& list = config_[key];
        return std::find(list.begin(), list.end(), Value(index)) != list.end();
    }

    // lockCount_ is raised while the fields change, so a progress() read during the update is not
    // logged as unlocked; the message is replaced by a new shared string, not modified in place.
    void setProgress(const std::string& message, std::uint64_t total, std::uint64_t current) {
        std::lock_guard lock(progressMutex_);
        ++lockCount_;
        progress_.totalValue = total;
        progress_.currentValue = current;
        progress_.message = std::make_shared<const std::string>(message);
        --lockCount_;
    }

    Value config_;
    std::FILE* log_ = nullptr;
    std::shared_ptr<kestrin::ApertureExportManager> manager_;
    kestrin::ObserverToken keyToken_;
    bool valid_ = false;
    int refusedBegins_ = 0;
    std::recursive_mutex progressMutex_;
    std::atomic<int> lockCount_{0};
    std::atomic<int> progressReads_{0};
    kestrin::ExportProgress progress_;
};

}  // namespace

// Only the principal class RecordingPlugIn is served; any exception during construction becomes a
// null return, and on success release hands ownership of the plug-in to the caller.
extern "C" __attribute__((visibility("default"))) kestrin::ApertureExportPlugIn*
ApertureExportPlugInCreate(const char* principalClass, kestrin::ApertureApiManager* apiManager,
                           const char* bundlePath) {
    try {
        if (!principalClass || std::string(principalClass) != "RecordingPlugIn") return nullptr;
        auto plugIn = std::make_unique<RecordingPlugIn>(apiManager, bundlePath);
        if (!plugIn->valid()) return nullptr;
        return plugIn.release();
    } catch (...) {
        return nullptr;
    }
}
