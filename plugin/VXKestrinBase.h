#pragma once

#include "api/VXSmugmugSession.h"
#include "exportapi/ApertureExportInterface.h"
#include "logging/Log.h"
#include "platform/KError.h"
#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"
#include "plugin/DisabledControls.h"
#include "upload/VXKestrinUploadHelper.h"
#include "upload/VXSmugMugImageObject.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QProgressBar;
class QWidget;

namespace kestrin {

class AlertPresenter;
class PrivateTemporaryFolder;
class VXKestrinUploadManager;
class VXPopUpButton;
struct AlertRequest;
struct SettingsViewOutlets;

// The controller behind the plug-in's settings view and the base of the principal classes: owns
// the export's image records, temporary directory, session, current gallery, request queue,
// upload manager, progress lock and cancelled flag. Lives on the UI thread; work of the request
// queue reaches it only through UiThread::post.
class VXKestrinBase : public QObject, public VXKestrinUploadHelper {
  public:
    L4_LOGGABLE_ROOT(VXKestrinBase)

    using ImageList = std::vector<std::shared_ptr<VXSmugMugImageObject>>;
    // What a gallery item does when chosen.
    using AlbumAction = std::function<void(QAction* item)>;

    static constexpr const char* kSleepReason = "Exporting images to SmugMug";

    VXKestrinBase();
    ~VXKestrinBase() override;
    VXKestrinBase(const VXKestrinBase&) = delete;
    VXKestrinBase& operator=(const VXKestrinBase&) = delete;

    // Set-up: locks, temporary directory, logging (once per process), session, request queue.
    // Called by the principal class once its identity is known.
    void init();

    // Overridden by the principal class.
    virtual std::optional<std::string> pluginName() const { return std::nullopt; }
    virtual WindowHandle window() const { return nullptr; }
    virtual void setProgressCurrentValue(std::uint64_t) {}
    virtual void setProgressTotalValue(std::uint64_t) {}
    virtual void setProgressMessage(const std::string&) {}
    virtual void setProgressMessage(const std::string&, std::uint64_t, std::uint64_t) {}
    virtual void finished() {}
    virtual void cancelExport() {}
    void updateMetaDataForImage(const std::shared_ptr<VXSmugMugImageObject>&) override {}

    // Sleep assertion.
    void preventSleep();
    void enableSleep();
    std::uint32_t assertionID() const { return assertionID_; }

    void tidyUp();
    // Makes this export's private folder for the rendered files, once; false with the reason in
    // `problem` when it cannot be made. tidyUp removes it.
    bool makeTemporaryDirectory(std::string* problem = nullptr);
    void lockProgress();
    void unlockProgress();
    int lockCount() const { return lockCount_; }
    void completeSetup();
    // Counts the records to export into `count` (which must be given).
    bool canStartExport(std::int32_t* count);
    std::shared_ptr<VXSmugMugImageObject> imageDetailsForIndex(std::int64_t index) const;
    std::shared_ptr<VXSmugMugImageObject> imageDetailsForID(const std::string& uid) const;
    bool isCancelled() const;
    void setCancelled(bool cancelled);

    // VXKestrinUploadHelper
    void updateProgress(const std::string& message, std::int64_t imageIndex) override;
    void imageSkipped(const std::string& message, std::int64_t imageIndex) override;
    void uploadComplete() override;

    // Event handlers.
    void captionFormatChanged(const Notification& event);
    void titleFormatChanged(const Notification& event);
    void replaceImagesStatusChanged(const Notification& event);
    void replaceMethodChanged(const Notification& event);
    void imageDataSent(const Notification& event);
    void uploadProgress(const Notification& event);

    // Interface actions.
    void createGallery();
    void showPreferences();
    // The preferences sheet's update check: now, its alerts over the sheet.
    void checkForUpdatesFromSheet(QWidget* sheet);
    void updateKeywords();

    // Gallery and account menus (built by MenuBuilder).
    void buildPopup(QMenu* menu, const VXSmugmugSession::AlbumGroups& groups,
                    const AlbumAction& action);
    void buildPopup(VXPopUpButton* button, const VXSmugmugSession::AlbumGroups& groups,
                    const AlbumAction& action);
    void setCurrentAlbum(std::shared_ptr<VXSmugMugAlbum> album);
    void albumChanged(QObject* sender);
    std::shared_ptr<VXSmugMugAlbum> album() const { return currentAlbum_; }
    void albumCreated(const Notification& event);
    void galleryMenuFormatChanged(const Notification& event);
    std::vector<std::string> accountNames();
    void buildAccountPopup();
    void addAccount();
    void accountSelectionChanged(QAction* item);
    void manageAccounts();
    void accountsChanged();
    // "AccountManagerNotification": the account manager sheet closed.
    void accountManagerDidClose(const Notification& event);

    // Login and gallery loading.
    void performLogin();
    void showLogin();
    void handleConnection();
    void doLogin();
    void loginComplete(const Notification& event);
    void logoutComplete(const Notification& event);
    // Shows one error as an alert: modal while exporting, else over the export window.
    void reportError(const std::optional<KError>& error);

    // Accessors.
    const ImageList& imageDetails() const { return imageDetails_; }
    void setImageDetails(ImageList list) { imageDetails_ = std::move(list); }
    const std::string& tempDirectoryPath() const { return tempDirectoryPath_; }
    void setTempDirectoryPath(std::string path) { tempDirectoryPath_ = std::move(path); }
    std::uint64_t totalBytes() const { return totalBytes_; }
    void setTotalBytes(std::uint64_t bytes) { totalBytes_ = bytes; }
    const std::shared_ptr<VXSmugmugSession>& session() const { return session_; }
    void setSession(std::shared_ptr<VXSmugmugSession> session) { session_ = std::move(session); }
    const std::shared_ptr<VXSmugMugAlbum>& currentAlbum() const { return currentAlbum_; }
    std::int32_t exportCount() const { return exportCount_; }
    void setExportCount(std::int32_t count) { exportCount_ = count; }
    bool isExporting() const { return exporting_; }
    WindowHandle workspaceWindow() const { return workspaceWindow_; }
    void setWorkspaceWindow(WindowHandle window) { workspaceWindow_ = window; }
    const std::shared_ptr<VXSmugmugSession>& newSession() const { return newSession_; }
    OperationQueue* requestQueue() const { return requestQueue_.get(); }
    const std::shared_ptr<VXKestrinUploadManager>& uploadManager() const { return uploadManager_; }

    // The login sheet's controller once it was needed (a VXLoginSheetController), else nullptr.
    QObject* loginController() const { return loginController_.data(); }
    // The preferences sheet's controller once it was needed (a VXKestrinPreferenceController).
    QObject* preferenceController() const { return preferenceController_.data(); }
    // The create-gallery sheet's controller once it was needed, else nullptr.
    QObject* createGalleryController() const { return createGalleryController_.data(); }
    // The account manager sheet's controller once it was needed (a
    // VXAccountManagerViewController), else nullptr.
    QObject* accountManager() const { return accountManager_.data(); }

    // How alerts are shown (by default: standard error when headless, else message boxes).
    void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
    std::shared_ptr<AlertPresenter> alertPresenter();
    // The folder holding the plug-in's library.
    static std::string executableFolder();
    // The bundle folder (resources, Info.plist); empty outside a bundle.
    const std::string& bundlePath() const { return bundlePath_; }
    void setBundlePath(std::string path) { bundlePath_ = std::move(path); }
    // CFBundleShortVersionString of the bundle, else the project's version.
    std::string bundleVersion() const;

    // The settings view's widgets, filled from its interface file by the principal class.
    SettingsViewOutlets& outlets() const { return *outlets_; }

  protected:
    // Runs `task` on the UI thread later, unless the controller of `alive` is gone by then; what
    // it throws is logged. Workers pass the token taken on the UI thread, never read `alive_`.
    static void postToUi(std::weak_ptr<VXKestrinBase*> alive, std::function<void()> task);
    // Shows an alert: modal when `modal`, else without waiting where the presenter can.
    void showAlert(const AlertRequest& request);
    QWidget* parentWidget() const;
    // Registers the handlers of the plug-in's events (willBeActivated) or drops them.
    void registerForEvents();
    void unregisterFromEvents();
    void setProgressIndicator(QProgressBar* indicator, bool running);
    // While an export runs, the controls that change its account or gallery are disabled.
    void setExporting(bool exporting);
    void setUploadManager(std::shared_ptr<VXKestrinUploadManager> manager) {
        uploadManager_ = std::move(manager);
    }
    // Shows the login sheet for the session; headless, says what to run instead (and answers
    // false, as when the sheet cannot be shown).
    bool showLoginSheet(const std::shared_ptr<VXSmugmugSession>& session);
    bool hasPreferencesSheet() const { return true; }
    // "New Gallery..." is offered while logged in and not exporting.
    void updateCreateGalleryButton();
    bool hasAccountManager() const { return true; }
    // The image settings view's part in set-up, login and gallery loading.
    // Puts the image settings view into its place in the settings view.
    void createImageView(QWidget* container);
    void setUpImageView();
    void setImageViewEnabled(bool enabled);
    void applyImageViewKeywords();
    void rebuildImageViewMenu(const VXSmugmugSession::AlbumGroups& groups);
    void imageViewDidLoadGalleries();
    // The end of the uploads: the error list when there were errors, else finished.
    void showUploadErrorsOrFinish();
    // An upload of a cancelled export has reported its end (the principal class closes the
    // export once all have).
    virtual void cancelledUploadEnded() {}
    void loadGalleries();
    void installGalleries(std::shared_ptr<const AlbumList> albums);
    void rebuildGalleryMenus();
    // Makes `session` the controller's session. The gallery choice belongs to the account it was
    // made in: the current gallery and the menus are cleared until the new galleries arrive.
    void switchSession(std::shared_ptr<VXSmugmugSession> session);
    // Only the first completion report after a cancel is acted on.
    bool completionHandled_ = false;
    std::atomic<std::int32_t> exportCount_{0};

  private:
    std::unique_ptr<SettingsViewOutlets> outlets_;
    std::unique_ptr<std::recursive_mutex> progressLock_;
    ImageList imageDetails_;
    std::string tempDirectoryPath_;
    std::unique_ptr<PrivateTemporaryFolder> temporaryFolder_;
    std::atomic<std::uint64_t> totalBytes_{0};
    std::unique_ptr<OperationQueue> requestQueue_;
    std::shared_ptr<VXSmugmugSession> session_;
    std::shared_ptr<VXSmugMugAlbum> currentAlbum_;
    // Galleries created since the gallery list was last asked for: a list that left before
    // they existed must not take them away.
    AlbumList createdSinceListRequest_;
    mutable std::recursive_mutex cancelledLock_;
    bool cancelled_ = false;
    std::atomic<bool> exporting_{false};
    std::shared_ptr<VXKestrinUploadManager> uploadManager_;
    WindowHandle workspaceWindow_ = nullptr;
    std::atomic<int> lockCount_{0};
    std::shared_ptr<VXSmugmugSession> newSession_;
    std::uint32_t assertionID_ = 0;
    std::shared_ptr<AlertPresenter> alertPresenter_;
    std::vector<ObserverToken> observers_;
    // Tasks posted to the UI thread hold a weak reference: they do nothing once this is gone.
    // Read and reset on the UI thread only.
    std::shared_ptr<VXKestrinBase*> alive_;
    std::string bundlePath_;
    QPointer<QObject> loginController_;
    QPointer<QObject> preferenceController_;
    QPointer<QObject> createGalleryController_;
    QPointer<QObject> errorController_;
    QPointer<QObject> accountManager_;
    DisabledControls exportDisabledControls_;
};

}  // namespace kestrin
