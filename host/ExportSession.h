#pragma once

#include "exportapi/ApertureExportInterface.h"
#include "host/ImageRecord.h"
#include "host/PlugInLoader.h"
#include "host/Renderer.h"
#include "host/Scheduler.h"
#include "platform/OperationQueue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrin {

class LibraryDatabase;

// One export of a set of library images through a plug-in: the host's export interface and its
// API manager, and the driver that makes the plug-in's callbacks in their fixed order, one image
// per turn of the event loop (rendering and writing run on a worker in between). Everything but
// the worker runs on the UI thread, where the Scheduler's tasks run.
class ExportSession : public ApertureExportManager,
                      public ApertureApiManager,
                      public std::enable_shared_from_this<ExportSession> {
  public:
    enum class State {
        Idle,       // the plug-in is loaded; the export has not begun
        Exporting,  // the plug-in accepted; images are being handed over
        Waiting,    // every image was handed over; waiting for the plug-in to finish
        Finished,   // the plug-in called shouldFinishExport
        Cancelled,  // the plug-in called shouldCancelExport, or the user gave up
        Failed,     // the plug-in threw from a callback
    };

    class Observer {
      public:
        virtual ~Observer() = default;
        virtual void exportStateChanged(State) {}
        virtual void imageStarted(std::uint32_t) {}
        // Something the user must hear of: an image that failed, a plug-in that threw.
        virtual void problemReported(const std::string&) {}
        // The plug-in has been deactivated and destroyed.
        virtual void sessionClosed() {}
    };

    // `library` (may be null) receives the custom metadata; it and `scheduler` outlive the
    // session.
    static std::shared_ptr<ExportSession> create(std::vector<ImageRecord> images,
                                                 LibraryDatabase* library, Scheduler& scheduler,
                                                 RenderOptions options);
    ~ExportSession() override;

    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);

    // The export window; set before the plug-in is loaded (it asks for it while it is created).
    void setWindow(WindowHandle window) { window_ = window; }

    bool loadPlugIn(const std::filesystem::path& bundle, std::string* problem);
    const LoadedPlugIn* plugIn() const { return plugIn_.get(); }

    ViewHandle settingsView();
    ViewHandle firstView();
    // willBeActivated.
    void activate();
    // Posts the window-became-key event.
    void windowDidBecomeKey();
    // Asks exportManagerShouldBeginExport; true once the plug-in has accepted.
    bool requestBegin();
    // Asks the plug-in to cancel. Before the export began, the session closes even when the
    // plug-in does not answer.
    void cancel();
    // Closes at once, whatever the plug-in says (the user insisted).
    void forceClose();

    // A copy of the plug-in's progress record, read under its lock; nothing once closed.
    std::optional<ExportProgress> readProgress();

    State state() const { return state_; }
    bool isClosed() const { return closed_; }
    // Finished by the plug-in with no image, metadata or plug-in failure on the way, and no image
    // that the plug-in says failed.
    bool succeeded() const {
        return closed_ && state_ == State::Finished && problems_ == 0 &&
               (!outcome_ || outcome_->failed == 0);
    }
    std::size_t problemCount() const { return problems_; }
    // What the plug-in said became of the images, if it said.
    const std::optional<ExportOutcome>& outcome() const { return outcome_; }
    const std::vector<ImageRecord>& images() const { return images_; }
    // Where the rendered files go (the plug-in's destinationPath), once the export began.
    const std::filesystem::path& destination() const { return destination_; }

    // ApertureApiManager
    std::shared_ptr<ApertureExportManager> apiForProtocol(const std::string& protocol) override;
    std::shared_ptr<UiDispatcher> uiDispatcher() override;
    NotificationCenter& notificationCenter() override;

    // ApertureExportManager
    bool conformsToProtocol(const std::string& protocol, unsigned version) const override;
    WindowHandle window() const override { return window_; }
    std::uint32_t imageCount() const override;
    Value propertiesForImageAtIndex(std::uint32_t index) const override;
    ExportThumbnail thumbnailForImageAtIndex(std::uint32_t index, int sizeCode) const override;
    bool originalIsMovieAtIndex(std::uint32_t index) const override;
    void shouldBeginExport() override;
    void shouldFinishExport() override;
    void shouldCancelExport() override;
    void reportExportOutcome(const ExportOutcome& outcome) override;
    void addCustomMetadataKeyValues(const Value& keyValues, std::uint32_t index) override;

  private:
    ExportSession(std::vector<ImageRecord> images, LibraryDatabase* library, Scheduler& scheduler,
                  RenderOptions options);

    // Runs a plug-in callback; an exception is reported, fails the export and yields `fallback`.
    template <typename T, typename F>
    T call(const char* callback, T fallback, F&& body);
    template <typename F>
    void call(const char* callback, F&& body);
    void plugInThrew(const char* callback, const std::string& what);

    void setState(State state);
    void report(const std::string& message);
    void scheduleClose();
    void close();

    void startWriting();
    void scheduleImage(std::uint32_t index);
    void exportImage(std::uint32_t index);
    void imageRendered(std::uint32_t index, ExportData data, const std::string& problem);
    void imageWritten(std::uint32_t index, const std::string& relativePath, bool written,
                      const std::string& problem);
    void imageFailed(std::uint32_t index, const std::string& why);
    std::string relativePathFor(std::uint32_t index);
    std::string imageName(std::uint32_t index) const;

    std::vector<ImageRecord> images_;
    mutable std::mutex imagesMutex_;  // custom metadata changes while the plug-in may read
    LibraryDatabase* library_;
    Scheduler& scheduler_;
    Renderer renderer_;
    WindowHandle window_ = nullptr;
    std::unique_ptr<LoadedPlugIn> plugIn_;
    std::vector<Observer*> observers_;
    State state_ = State::Idle;
    bool closed_ = false;
    bool closeScheduled_ = false;
    bool inCallback_ = false;
    std::size_t problems_ = 0;
    std::optional<ExportOutcome> outcome_;
    std::filesystem::path destination_;
    std::vector<std::string> relativePaths_;
    std::unordered_set<std::string> usedNames_;  // lower case
    // Last member: destroyed first, so no worker outlives what it reads.
    std::unique_ptr<OperationQueue> worker_;
};

const char* stateName(ExportSession::State state);

}  // namespace kestrin
