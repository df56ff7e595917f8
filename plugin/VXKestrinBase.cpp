/*
 * Implements the export controller shared by both editions. It drives login, gallery loading, the
 * settings view's menus and the sheets, and turns upload notifications into progress. Network work
 * runs on requestQueue_ and returns through postToUi, which runs a task only while alive_ still
 * exists; the destructor resets alive_ before draining the queue. registerForEvents subscribes the
 * notification handlers and moves those that touch widgets onto the UI thread. exporting_ blocks
 * most user actions, and setExporting disables the controls an export must not change, then
 * restores them afterwards.
 */
#include "plugin/VXKestrinBase.h"

#include "api/GalleryListing.h"
#include "api/VXSmugMugAlbum.h"
#include "errors/KestrinErrorDomain.h"
#include "logging/L4PropertyConfigurator.h"
#include "platform/Format.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SleepInhibitor.h"
#include "platform/SystemLog.h"
#include "platform/UiThread.h"
#include "plugin/AlertPresenter.h"
#include "plugin/ErrorAlert.h"
#include "plugin/FileNoticeAlert.h"
#include "plugin/MenuBuilder.h"
#include "plugin/PrivateTemporaryFolder.h"
#include "plugin/QtAlertPresenter.h"
#include "plugin/SettingsViewOutlets.h"
#include "plugin/VXKestrinUpdateChecker.h"
#include "plugin/VXPopUpButton.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinAccountPreferences.h"
#include "settings/VXKestrinPreferences.h"
#include "upload/VXKestrinGrowlDelegate.h"
#include "upload/VXKestrinKeywordStore.h"

#include "ui/VXAccountManagerViewController.h"
#include "ui/VXCreateGallerySheetController.h"
#include "ui/VXKestrinErrorViewController.h"
#include "ui/VXKestrinImageViewController.h"
#include "ui/VXKestrinPreferenceController.h"
#include "ui/VXLoginSheetController.h"
#include "upload/VXKestrinUploadManager.h"

#include <dlfcn.h>

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace kestrin {

namespace {

// Log text such as "(a, (null), b)" built from each record's description.
std::string listDescription(const VXKestrinBase::ImageList& list) {
    std::string text = "(";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) text += ", ";
        text += list[i] ? list[i]->description() : "(null)";
    }
    return text + ")";
}

}  // namespace

// alive_ is a shared pointer to this object; callbacks keep weak copies and skip their work once
// it has been reset.
VXKestrinBase::VXKestrinBase()
    : outlets_(std::make_unique<SettingsViewOutlets>()),
      alive_(std::make_shared<VXKestrinBase*>(this)) {}

VXKestrinBase::~VXKestrinBase() {
    // Observers go first, so no new notification reaches a controller being destroyed.
    observers_.clear();
    // After this reset, every pending UI task and guarded handler finds its weak pointer expired.
    alive_.reset();
    if (requestQueue_) {
        // Pending operations are cancelled and running ones waited for, so none outlives the
        // members it reaches through this.
        requestQueue_->cancelAllOperations();
        requestQueue_->waitUntilAllOperationsAreFinished();
    }
}

std::string VXKestrinBase::executableFolder() {
    Dl_info info{};
    // dladdr finds the shared object containing this very function, i.e. the plug-in's own binary,
    // rather than the host executable.
    if (::dladdr(reinterpret_cast<void*>(&VXKestrinBase::executableFolder), &info) &&
        info.dli_fname) {
        std::error_code ec;
        auto path = std::filesystem::weakly_canonical(info.dli_fname, ec);
        // If canonicalising fails, the raw path from dladdr is used.
        if (ec) path = info.dli_fname;
        return path.parent_path().string();
    }
    // Fallback when dladdr finds nothing.
    return std::filesystem::current_path().string();
}

void VXKestrinBase::init() {
    // A fresh progress lock; lockProgress also makes one lazily if init has not run yet.
    progressLock_ = std::make_unique<std::recursive_mutex>();
    cancelled_ = false;
    exportCount_ = 0;
    exporting_ = false;
    lockCount_ = 0;
    assertionID_ = 0;

    // Logging comes first: reading the preferences below already creates loggers, and the
    // configuration only applies while the root logger is the only one.
    const std::string configPath = (std::filesystem::path(executableFolder()) /
                                    logging::L4PropertyConfigurator::kReleaseFileName)
                                       .string();
    SystemLog::write(format("Config path is %@", configPath));
    try {
        logging::L4PropertyConfigurator::configureOnceWithFileName(configPath);
    } catch (const std::exception& e) {
        SystemLog::write(format("Unexpected exception configuring logging %@", e.what()));
    }

    // The session and queue come after logging is configured, so their loggers are made under that
    // configuration.
    session_ = VXSmugmugSession::create();
    requestQueue_ = std::make_unique<OperationQueue>("RequestQueue");
}

// --- Small helpers -----------------------------------------------------------------------------

void VXKestrinBase::postToUi(std::weak_ptr<VXKestrinBase*> alive, std::function<void()> task) {
    // Both a failure to post and an exception from the task are logged and never reach the caller
    // or the UI loop.
    try {
        UiThread::post([alive = std::move(alive), task = std::move(task)] {
            // Checked on the UI thread, where the controller is destroyed.
            if (!alive.lock()) return;
            try {
                task();
            } catch (const std::exception& e) {
                L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
            }
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
}

QWidget* VXKestrinBase::parentWidget() const {
    return static_cast<QWidget*>(workspaceWindow_);
}

void VXKestrinBase::setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    alertPresenter_ = std::move(presenter);
}

std::shared_ptr<AlertPresenter> VXKestrinBase::alertPresenter() {
    // Made lazily on first use over the current parent widget; a presenter set earlier through
    // setAlertPresenter takes precedence.
    if (!alertPresenter_) alertPresenter_ = AlertPresenter::standard(parentWidget());
    return alertPresenter_;
}

void VXKestrinBase::showAlert(const AlertRequest& request) {
    alertPresenter()->runModal(request);
}

void VXKestrinBase::setProgressIndicator(QProgressBar* indicator, bool running) {
    if (!indicator) return;
    // A busy indicator: range 0..0 spins, an empty range shows nothing.
    indicator->setRange(0, running ? 0 : 1);
    indicator->setValue(0);
    indicator->setVisible(running);
}

// --- Sleep assertion ---------------------------------------------------------------------------

void VXKestrinBase::preventSleep() {
    if (assertionID_ != 0) return;  // one export holds one assertion
    // A handle of 0 or below counts as failure: assertionID_ stays 0 and the export runs without
    // holding sleep off.
    const int handle = SleepInhibitor::acquire("idle", "Kestrin", kSleepReason, "block");
    if (handle > 0) {
        assertionID_ = static_cast<std::uint32_t>(handle);
        L4_INFO("Prevent sleep");
    }
}

void VXKestrinBase::enableSleep() {
    if (assertionID_ == 0) return;
    SleepInhibitor::release(static_cast<int>(assertionID_));
    assertionID_ = 0;
    L4_INFO("Re-enable sleep");
}

// --- Tidy-up -----------------------------------------------------------------------------------

void VXKestrinBase::tidyUp() {
    // Sleep is re-enabled and pending requests cancelled before files and shared objects are torn
    // down.
    enableSleep();
    if (requestQueue_) requestQueue_->cancelAllOperations();
    // Keywords are saved before the store's cleanup further down.
    VXKestrinKeywordStore::sharedKeywordStore()->saveKeywords();
    if (temporaryFolder_) {
        // A partial removal is only written to the system log; the folder object is dropped either
        // way.
        if (!temporaryFolder_->remove()) SystemLog::write("Failed to remove temporary files");
        temporaryFolder_.reset();
    }
    VXKestrinKeywordStore::cleanup();
    VXKestrinUpdateChecker::cleanup();
    VXKestrinPreferences::cleanup();
    VXKestrinGrowlDelegate::cleanup();
    L4_INFO("Final lock count is %d", lockCount_.load());
}

bool VXKestrinBase::makeTemporaryDirectory(std::string* problem) {
    // One folder per controller: later calls reuse it.
    if (temporaryFolder_) return true;
    // A folder of this export's own: a fixed, shared name would let another user of the machine
    // read the photos or have the export write through links.
    std::string why;
    // The plug-in name is the folder prefix, so each edition cleans up only its own abandoned
    // folders.
    auto folder = PrivateTemporaryFolder::create(pluginName().value_or("Kestrin"), &why);
    if (!folder) {
        L4_WARN("Cannot make the folder for the exported images: %@", why);
        if (problem) *problem = why;
        return false;
    }
    // The path is also kept as a plain string beside the owning folder object.
    tempDirectoryPath_ = folder->path();
    temporaryFolder_ = std::move(folder);
    return true;
}

// --- Progress lock -----------------------------------------------------------------------------

void VXKestrinBase::lockProgress() {
    // Made lazily in case lockProgress is called before init.
    if (!progressLock_) progressLock_ = std::make_unique<std::recursive_mutex>();
    // The recursive mutex lets the same thread nest lockProgress calls.
    progressLock_->lock();
    // lockCount_ counts holds and is logged at tidy-up, where a balanced run shows 0.
    ++lockCount_;
}

void VXKestrinBase::unlockProgress() {
    // Must pair with an earlier lockProgress on the same thread.
    --lockCount_;
    progressLock_->unlock();
}

// --- Set-up once the window is on screen -------------------------------------------------------

void VXKestrinBase::completeSetup() {
    // The account menu is filled at once. The image view, pending file notices and login follow
    // from the UI queue after this call returns.
    buildAccountPopup();
    if (outlets_->versionLabel)
        outlets_->versionLabel->setText(QString::fromStdString("Version " + bundleVersion()));
    SystemLog::write(format("Setting up images %@", listDescription(imageDetails_)));
    auto preferences = VXKestrinPreferences::sharedDefaults();
    if (preferences->checkForUpdates()) {
        L4_INFO("Checking for updates...");
        auto checker = VXKestrinUpdateChecker::sharedUpdateChecker();
        checker->setParentWindow(parentWidget());
        checker->setCurrentVersion(bundleVersion());
        checker->checkForUpdates(this);
    }
    postToUi(alive_, [this] {
        setUpImageView();
        // Settings or keywords found damaged while the plug-in opened.
        FileNoticeAlert::showPending(*alertPresenter());
        performLogin();
    });
}

// --- Export checks -----------------------------------------------------------------------------

bool VXKestrinBase::canStartExport(std::int32_t* count) {
    // A null count is a programming error, reported through require.
    require(count != nullptr, "Count must not be nil");
    *count = static_cast<std::int32_t>(
        std::count_if(imageDetails_.begin(), imageDetails_.end(),
                      [](const auto& record) { return record && record->shouldExport(); }));
    L4_DEBUG("Export count %d", *count);
    // Images to send plus a chosen gallery are enough to start.
    if (*count > 0 && currentAlbum_) return true;
    if (*count == 0) return false;
    // Replacing alone needs each earlier upload's gallery, known only once the galleries have
    // arrived (an export under way keeps out galleries that arrive later).
    for (const auto& record : imageDetails_) {
        auto remote = record ? record->smugMugImage() : nullptr;
        // Every record must be an earlier upload (nonzero imageId) set to replace it. For example,
        // three replacing records whose galleries are loaded can start with no current gallery,
        // but one record with imageId 0 blocks the export.
        if (!remote || remote->imageId() == 0 || !record->replaceExisting()) return false;
        // A gallery missing from the loaded list, or galleries not loaded yet, also blocks it.
        if (!session_ || !session_->albumForID(remote->albumId())) return false;
    }
    return true;
}

std::shared_ptr<VXSmugMugImageObject> VXKestrinBase::imageDetailsForIndex(
    std::int64_t index) const {
    // Linear search: null records are skipped and the first record with a matching index is
    // returned.
    for (const auto& record : imageDetails_)
        if (record && record->originalIndex() == index) return record;
    return nullptr;
}

std::shared_ptr<VXSmugMugImageObject> VXKestrinBase::imageDetailsForID(
    const std::string& uid) const {
    for (const auto& record : imageDetails_)
        if (record && record->imageUID() == uid) return record;
    return nullptr;
}

bool VXKestrinBase::isCancelled() const {
    // cancelled_ is read from the request and upload threads as well, so its own mutex guards it,
    // apart from the progress lock.
    std::lock_guard lock(cancelledLock_);
    return cancelled_;
}

void VXKestrinBase::setCancelled(bool cancelled) {
    std::lock_guard lock(cancelledLock_);
    cancelled_ = cancelled;
}

// --- Upload callbacks --------------------------------------------------------------------------

void VXKestrinBase::updateProgress(const std::string& message, std::int64_t imageIndex) {
    L4_DEBUG("uploadProgress %@ %d", message, imageIndex);
    auto record = imageDetailsForIndex(imageIndex);
    // The message goes out with the image's data size as total and 0 done; an unknown index or a
    // negative size gives a total of 0.
    const std::uint64_t total =
        record ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, record->imageDataSize())) : 0;
    setProgressMessage(message, total, 0);
}

void VXKestrinBase::imageSkipped(const std::string& message, std::int64_t imageIndex) {
    L4_DEBUG("uploadProgress %@ %d", message, imageIndex);
    auto record = imageDetailsForIndex(imageIndex);
    const std::uint64_t size =
        record ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, record->imageDataSize())) : 0;
    // Nothing to send: the image is as done as an uploaded one.
    const std::uint64_t total = std::max<std::uint64_t>(size, 1);
    // The total is at least 1, so current equal to total reads as complete even for a zero-byte
    // image: size 0 shows as 1 of 1.
    setProgressMessage(message, total, total);
}

void VXKestrinBase::uploadComplete() {
    L4_DEBUG("uploadComplete");
    // A cancelled export ends through cancelledUploadEnded instead of the normal finish, and
    // completionHandled_ does not apply to it.
    if (isCancelled()) {
        // Controls are restored before the cancelled export is closed.
        setExporting(false);
        cancelledUploadEnded();
        return;
    }
    // The normal finish runs once, even if completion is reported again.
    if (completionHandled_) return;
    completionHandled_ = true;
    setProgressMessage(localized("Upload complete"));
    setExporting(false);
    showUploadErrorsOrFinish();
}

// --- Event handlers ----------------------------------------------------------------------------

void VXKestrinBase::captionFormatChanged(const Notification&) {
    // The notification's contents are unused: every record recomputes its caption.
    for (const auto& record : imageDetails_) record->updateCaption();
}

void VXKestrinBase::titleFormatChanged(const Notification&) {
    for (const auto& record : imageDetails_) record->updateTitle();
}

void VXKestrinBase::replaceImagesStatusChanged(const Notification&) {
    // The preference is read once and applied to every record.
    const bool replace = VXKestrinPreferences::sharedDefaults()->shouldReplaceExistingImages();
    for (const auto& record : imageDetails_) record->setReplaceExisting(replace);
}

void VXKestrinBase::replaceMethodChanged(const Notification&) {
    L4_DEBUG("replaceMethodChanged");
}

void VXKestrinBase::uploadProgress(const Notification& event) {
    // Events without userInfo are ignored.
    if (event.userInfo.is_null() || event.userInfo.empty()) return;
    const Value& index = event.userInfo.value("ImageIndexKey", Value());
    const Value& message = event.userInfo.value("ImageMessageKey", Value());
    L4_DEBUG("uploadProgress %@ %@", valueText(index), valueText(message));
    // Both keys must be present with the right types; a missing key gives a null Value and fails
    // these checks.
    if (!index.is_number() || !message.is_string()) return;
    updateProgress(message.get<std::string>(), index.get<std::int64_t>());
}

void VXKestrinBase::imageDataSent(const Notification& event) {
    if (event.userInfo.is_null() || event.userInfo.empty()) return;
    L4_DEBUG("Notify %@", valueText(event.userInfo));
    const Value& written = event.userInfo.value("ImageTotalBytesWritten", Value());
    const Value& total = event.userInfo.value("ImageTotalBytes", Value());
    if (!written.is_number() || !total.is_number()) return;
    const auto totalBytes = total.get<std::int64_t>();
    const auto writtenBytes = written.get<std::int64_t>();
    // The total and current values are set together under the progress lock, so anyone holding
    // that lock sees a matching pair.
    lockProgress();
    try {
        setProgressTotalValue(static_cast<std::uint64_t>(std::max<std::int64_t>(0, totalBytes)));
        setProgressCurrentValue(
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, writtenBytes)));
        // Once written equals total, all bytes are sent and the message switches to waiting for
        // the server's confirmation.
        if (static_cast<std::int32_t>(totalBytes) == static_cast<std::int32_t>(writtenBytes))
            setProgressMessage(localized("Waiting for confirmation"));
    } catch (...) {
        // The lock is released on the exception path too, before rethrowing.
        unlockProgress();
        throw;
    }
    unlockProgress();
}

void VXKestrinBase::registerForEvents() {
    auto& center = NotificationCenter::defaultCenter();
    using Handler = void (VXKestrinBase::*)(const Notification&);
    // Handled on the thread that posts the event: progress comes from the upload thread.
    auto guarded = [this](Handler handler) {
        std::weak_ptr<VXKestrinBase*> weak = alive_;
        return [weak, handler](const Notification& event) {
            // The weak pointer keeps events from reaching a destroyed controller; the member
            // function is then called through the stored this.
            auto self = weak.lock();
            if (!self) return;
            try {
                ((**self).*handler)(event);
            } catch (const std::exception& e) {
                L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
            }
        };
    };
    // The rest touch widgets: those posted elsewhere (the session announces its login on the
    // request queue's thread) move to the UI thread.
    auto onUiThread = [this, &guarded](Handler handler) {
        std::weak_ptr<VXKestrinBase*> weak = alive_;
        return [weak, handler, direct = guarded(handler)](const Notification& event) {
            // On the UI thread the guarded handler runs at once; otherwise the event is copied
            // into a task posted there.
            if (UiThread::isUiThread()) return direct(event);
            postToUi(weak, [weak, handler, event] {
                // Checked again on the UI thread, since the controller may be destroyed between
                // posting and running.
                if (auto self = weak.lock()) ((**self).*handler)(event);
            });
        };
    };
    // Clearing first keeps a second registration from doubling every handler.
    observers_.clear();
    observers_.push_back(
        center.addObserver(LoginNotification, onUiThread(&VXKestrinBase::loginComplete)));
    observers_.push_back(
        center.addObserver(LogoutNotification, onUiThread(&VXKestrinBase::logoutComplete)));
    observers_.push_back(
        center.addObserver("AlbumAddedNotification", onUiThread(&VXKestrinBase::albumCreated)));
    observers_.push_back(center.addObserver("CaptionFormatChangeNotification",
                                            guarded(&VXKestrinBase::captionFormatChanged)));
    observers_.push_back(center.addObserver("ReplaceOrDuplicateChangeNotification",
                                            guarded(&VXKestrinBase::replaceImagesStatusChanged)));
    observers_.push_back(
        center.addObserver("ImageDataSentNotification", guarded(&VXKestrinBase::imageDataSent)));
    observers_.push_back(center.addObserver("GalleryMenuFormatChangeNotification",
                                            onUiThread(&VXKestrinBase::galleryMenuFormatChanged)));
    observers_.push_back(center.addObserver("ReplaceMethodChangeNotification",
                                            guarded(&VXKestrinBase::replaceMethodChanged)));
    observers_.push_back(
        center.addObserver("UploadProgressNotification", guarded(&VXKestrinBase::uploadProgress)));
    observers_.push_back(center.addObserver("TitleFormatChangeNotification",
                                            guarded(&VXKestrinBase::titleFormatChanged)));
    observers_.push_back(center.addObserver(VXAccountManagerViewController::kClosedNotification,
                                            onUiThread(&VXKestrinBase::accountManagerDidClose)));
}

void VXKestrinBase::unregisterFromEvents() {
    observers_.clear();
}

// --- Interface actions -------------------------------------------------------------------------

void VXKestrinBase::createGallery() {
    // No sheet without a logged-in session, and none during an export.
    if (!session_ || !session_->isLoggedIn() || exporting_) return;
    // The sheet is made once and reused. The QPointer clears if it is destroyed, and a new one is
    // made then.
    auto* sheet = qobject_cast<VXCreateGallerySheetController*>(createGalleryController_.data());
    if (!sheet) {
        sheet = new VXCreateGallerySheetController(parentWidget(), this);
        createGalleryController_ = sheet;
    }
    sheet->setWindow(parentWidget());
    sheet->showSheetForSession(session_);
}

void VXKestrinBase::updateCreateGalleryButton() {
    if (outlets_->createGalleryButton)
        outlets_->createGalleryButton->setEnabled(session_ && session_->isLoggedIn() &&
                                                  !exporting_);
}

void VXKestrinBase::showPreferences() {
    auto* sheet = qobject_cast<VXKestrinPreferenceController*>(preferenceController_.data());
    if (!sheet) {
        sheet = new VXKestrinPreferenceController(parentWidget(), this);
        // The bundle's Resources folder, set only when the sheet is first made.
        sheet->setResourceDirectory(
            QString::fromStdString((std::filesystem::path(bundlePath_) / "Resources").string()));
        VXKestrinPreferenceController::KestrinController controller;
        controller.updateKeywords = [this] { updateKeywords(); };
        controller.checkForUpdates = [this](QWidget* over) { checkForUpdatesFromSheet(over); };
        sheet->setKestrinController(std::move(controller));
        preferenceController_ = sheet;
    }
    sheet->setWindow(parentWidget());
    sheet->showPreferenceSheetForAccount(session_ ? session_->accountDetails() : nullptr);
}

void VXKestrinBase::checkForUpdatesFromSheet(QWidget* sheet) {
    auto checker = VXKestrinUpdateChecker::sharedUpdateChecker();
    checker->setCurrentVersion(bundleVersion());
    // Message boxes over the sheet; other presenters (standard error, a test's) as they are.
    auto presenter = alertPresenter();
    // A null sheet falls back to the export window as the parent of the new presenter.
    if (std::dynamic_pointer_cast<QtAlertPresenter>(presenter))
        presenter = std::make_shared<QtAlertPresenter>(sheet ? sheet : parentWidget());
    checker->setAlertPresenter(presenter);
    checker->checkForUpdates(this);
}

void VXKestrinBase::updateKeywords() {
    L4_DEBUG("Update image keywords");
    applyImageViewKeywords();
}

// --- Gallery menus -----------------------------------------------------------------------------

namespace {
MenuBuilder::GalleryForm galleryForm() {
    // Read on every build, so a changed preference shows at the next rebuild.
    return VXKestrinPreferences::sharedDefaults()->showGalleriesAsList()
               ? MenuBuilder::GalleryForm::List
               : MenuBuilder::GalleryForm::Hierarchy;
}
}  // namespace

void VXKestrinBase::buildPopup(VXPopUpButton* button, const VXSmugmugSession::AlbumGroups& groups,
                               const AlbumAction& action) {
    // The flat list may be null before galleries load; MenuBuilder then fills an empty list menu.
    auto albums = session_ ? session_->albums() : nullptr;
    MenuBuilder::fillGalleryPopUp(button, galleryForm(), groups, albums.get(), action);
}

void VXKestrinBase::buildPopup(QMenu* menu, const VXSmugmugSession::AlbumGroups& groups,
                               const AlbumAction& action) {
    auto albums = session_ ? session_->albums() : nullptr;
    MenuBuilder::fillGalleryMenu(menu, galleryForm(), groups, albums.get(), action);
}

void VXKestrinBase::setCurrentAlbum(std::shared_ptr<VXSmugMugAlbum> album) {
    L4_INFO("Setting the current album %@", album ? album->description() : std::string("(null)"));
    // A null album clears the choice but leaves the menu and the saved gallery id as they are.
    currentAlbum_ = album;
    if (!album) return;
    MenuBuilder::showGallery(outlets_->albumPicker, galleryForm(), *album);
    L4_INFO("Full title for current album %@", album->fullTitle());
    // Remembered so installGalleries can select it again on the next load.
    VXKestrinPreferences::sharedDefaults()->setLastGalleryID(album->albumId());
}

void VXKestrinBase::albumChanged(QObject* sender) {
    // A trigger from the picker itself is ignored; only gallery items carry an album.
    if (!sender || sender == outlets_->albumPicker.data()) return;
    // The running export uploads to the gallery it started with.
    if (exporting_) return;
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    // The album that addGallery stored is read back from the item's data.
    auto album = item->data().value<std::shared_ptr<VXSmugMugAlbum>>();
    setCurrentAlbum(album);
    L4_INFO("Set album : %@", album ? album->description() : std::string("(null)"));
}

void VXKestrinBase::rebuildGalleryMenus() {
    auto groups = session_ ? session_->albumGroups() : nullptr;
    // Without groups the menus are still rebuilt, from an empty set.
    const VXSmugmugSession::AlbumGroups empty;
    buildPopup(outlets_->albumPicker.data(), groups ? *groups : empty,
               [this](QAction* item) { albumChanged(item); });
    // The image view's gallery menu is rebuilt from the same groups.
    rebuildImageViewMenu(groups ? *groups : empty);
}

void VXKestrinBase::albumCreated(const Notification& event) {
    L4_INFO("A new album was created");
    rebuildGalleryMenus();
    std::shared_ptr<VXSmugMugAlbum> album;
    // The notification object may not hold an album; any_cast on a pointer then gives null instead
    // of throwing.
    if (auto* held = std::any_cast<std::shared_ptr<VXSmugMugAlbum>>(&event.object)) album = *held;
    // Remembered so that a gallery listing already in flight, which may lack this gallery, does
    // not drop it (see installGalleries).
    if (album) createdSinceListRequest_.push_back(album);
    // Even a null album is passed on, which clears the current choice.
    setCurrentAlbum(album);
}

void VXKestrinBase::galleryMenuFormatChanged(const Notification&) {
    try {
        rebuildGalleryMenus();
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception building galleries");
        SystemLog::write(format("Exception building galleries %@", e.what()));
    }
}

// --- Account menu ------------------------------------------------------------------------------

std::vector<std::string> VXKestrinBase::accountNames() {
    return VXKestrinPreferences::sharedDefaults()->accountNames();
}

void VXKestrinBase::buildAccountPopup() {
    L4_INFO("Build account popup");
    // The saved user name selects the matching account. The controller is the receiver, so the
    // items stop calling once it goes.
    MenuBuilder::fillAccountPopUp(
        outlets_->accountPicker, accountNames(),
        VXKestrinPreferences::sharedDefaults()->stringForKey(prefs::kUserName), this,
        [this](QAction* item) { accountSelectionChanged(item); }, [this] { manageAccounts(); },
        hasAccountManager());
}

void VXKestrinBase::addAccount() {
    L4_INFO("Add account");
    if (exporting_) return;
    // The new session has no credentials yet and is numbered by the current session's account
    // count.
    newSession_ = std::make_shared<VXSmugmugSession>(std::nullopt, std::nullopt,
                                                     session_ ? session_->numAccounts() : 0);
    // Only a login completed on the sheet makes the new session the controller's (loginComplete).
    if (!showLoginSheet(newSession_)) newSession_.reset();
}

void VXKestrinBase::accountSelectionChanged(QAction* item) {
    const std::string title = item ? item->text().toStdString() : std::string();
    if (exporting_) {
        L4_INFO("Account change to %@ refused while exporting", title);
        return;
    }
    L4_INFO("Account change %@", title);
    // The choice is saved as the user name before a fresh session replaces the current one and
    // logs in.
    VXKestrinPreferences::sharedDefaults()->setObject(Value(title), prefs::kUserName);
    switchSession(VXSmugmugSession::create());
    // After switchSession, the picker is set to mark the chosen item.
    if (outlets_->accountPicker && item) outlets_->accountPicker->selectItem(item);
    doLogin();
}

void VXKestrinBase::manageAccounts() {
    L4_INFO("Manage accounts");
    if (exporting_) return;
    auto* sheet = qobject_cast<VXAccountManagerViewController*>(accountManager_.data());
    if (!sheet) {
        sheet = new VXAccountManagerViewController(parentWidget(), this);
        accountManager_ = sheet;
    }
    sheet->setWindow(parentWidget());
    sheet->showAccountManagerSheet(accountNames());
}

void VXKestrinBase::accountsChanged() {
    buildAccountPopup();
}

void VXKestrinBase::accountManagerDidClose(const Notification& event) {
    // During an export, a closed account manager changes nothing.
    if (exporting_) return;
    const auto names = accountNames();
    const auto user = session_ ? session_->userName() : std::nullopt;
    // The current user missing from the remembered names means the manager removed it.
    if (user && std::find(names.begin(), names.end(), *user) == names.end()) {
        // The account in use was removed, its login with it: nothing may upload there any more.
        L4_INFO("The account in use was removed");
        switchSession(VXSmugmugSession::create());
        buildAccountPopup();
        // The logout handler is reused to reset the buttons and the image view.
        logoutComplete(event);
        if (outlets_->loginButton) outlets_->loginButton->setEnabled(true);
        return;
    }
    // A logged-in session is handled like a fresh login, which also reloads the galleries; a
    // logged-out one only has its menu rebuilt.
    if (session_ && session_->isLoggedIn())
        loginComplete(event);
    else
        buildAccountPopup();
}

// --- Login -------------------------------------------------------------------------------------

void VXKestrinBase::performLogin() {
    auto session = session_;
    // Automatic login needs the preference and a session able to connect. Otherwise the user is
    // offered the login sheet, unless already logged in.
    if (VXKestrinPreferences::sharedDefaults()->shouldLoginAutomatically() && session &&
        session->canConnect()) {
        doLogin();
    } else if (!session || !session->isLoggedIn()) {
        if (outlets_->loginButton) outlets_->loginButton->setEnabled(true);
        showLogin();
    }
}

void VXKestrinBase::showLogin() {
    // Only an existing session that is not logged in gets the sheet.
    if (session_ && !session_->isLoggedIn()) showLoginSheet(session_);
}

void VXKestrinBase::handleConnection() {
    if (exporting_) return;
    if (session_ && session_->isLoggedIn()) {
        // The button toggles: a logged-in session is disconnected.
        session_->disconnect();
    } else if (session_ && session_->canConnect()) {
        doLogin();
    } else {
        // Nothing stored to connect with, so the sheet asks for credentials.
        showLoginSheet(session_);
    }
}

void VXKestrinBase::doLogin() {
    // Controls that could start other work stay disabled until the login attempt finishes.
    if (outlets_->loginButton) outlets_->loginButton->setEnabled(false);
    if (outlets_->preferencesButton) outlets_->preferencesButton->setEnabled(false);
    if (outlets_->createGalleryButton) outlets_->createGalleryButton->setEnabled(false);
    setImageViewEnabled(false);
    setProgressIndicator(outlets_->loginProgress, true);
    require(requestQueue_ != nullptr, "Queue must exist");

    // The session is captured by value, so a later switchSession does not change which session
    // this attempt connects.
    auto session = session_;
    std::weak_ptr<VXKestrinBase*> weak = alive_;
    // Runs on the request queue; every widget change goes back through postToUi, which drops it if
    // the controller is gone.
    requestQueue_->addOperation([this, weak, session] {
        try {
            std::optional<KError> error;
            const bool connected = session && session->connect(&error);
            if (connected) {
                postToUi(weak, [this] {
                    updateCreateGalleryButton();
                    setImageViewEnabled(true);
                });
            } else {
                L4_INFO("Connection failed %@", error ? error->description() : "(null)");
                if (error) postToUi(weak, [this, error] { reportError(error); });
            }
            // Posted whether or not the connection succeeded, so the indicator always stops.
            postToUi(weak, [this] {
                setProgressIndicator(outlets_->loginProgress, false);
                if (outlets_->preferencesButton)
                    outlets_->preferencesButton->setEnabled(hasPreferencesSheet());
                // A credentials file the login found refused or damaged.
                FileNoticeAlert::showPending(*alertPresenter());
            });
            // Nothing more once the controller has gone during the connection.
            if (!weak.lock()) return;
            // A login locked in the keyring needs unlocking, not a new login: the error said so.
            const bool keyringLocked = error && error->domain == KestrinErrorDomain &&
                                       error->code == KestrinErrorKeyringLocked;
            // A token the service did not refuse (it could not be reached, or answered with its
            // own trouble) is kept: logging in anew would not help, trying again later does.
            const bool loginKept = session && session->accessToken() != nullptr;
            // Only a failed, uncancelled attempt brings the login button back. The sheet opens
            // only when neither a locked keyring nor a kept token explains the failure.
            if ((!session || !session->isLoggedIn()) && !isCancelled()) {
                postToUi(weak, [this, session, keyringLocked, loginKept] {
                    // A later login may have replaced the session meanwhile.
                    if (session != session_) return;
                    if (outlets_->loginButton) outlets_->loginButton->setEnabled(true);
                    if (!keyringLocked && !loginKept) showLogin();
                });
            }
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
        }
    });
}

void VXKestrinBase::loginComplete(const Notification&) {
    L4_DEBUG("Logged in");
    // The galleries and records in use by the upload thread stay as they are.
    if (exporting_) {
        L4_INFO("Login ignored while exporting");
        return;
    }
    // A session being added is taken only once its own login has completed: this event may be
    // the login of the current session.
    if (newSession_ && newSession_->isLoggedIn()) {
        // std::exchange hands the new session over and clears newSession_ in one step.
        switchSession(std::exchange(newSession_, nullptr));
        if (auto name = session_->userName()) {
            VXKestrinAccountPreferences details;
            auto token = session_->accessToken();
            // The token's key is saved when present; otherwise the session's own key is saved.
            details.setConnectionKey(token && token->key() ? token->key() : session_->key());
            VXKestrinPreferences::sharedDefaults()->setAccountDetails(details, *name);
        }
    }
    buildAccountPopup();
    updateCreateGalleryButton();
    if (outlets_->preferencesButton) outlets_->preferencesButton->setEnabled(hasPreferencesSheet());
    setImageViewEnabled(true);
    // The picker stays disabled, with the indicator running, until installGalleries fills it.
    if (outlets_->albumPicker) outlets_->albumPicker->setEnabled(false);
    setProgressIndicator(outlets_->albumLoadingProgress, true);
    loadGalleries();
}

void VXKestrinBase::loadGalleries() {
    require(requestQueue_ != nullptr, "Queue must exist");
    // Galleries created from now on are tracked, so a listing that misses them can be completed.
    createdSinceListRequest_.clear();
    auto session = session_;
    std::weak_ptr<VXKestrinBase*> weak = alive_;
    requestQueue_->addOperation([this, weak, session] {
        try {
            // Runs on the request queue, with the session captured at call time.
            GalleryListing listing = GalleryListing::load(session);
            if (!weak.lock()) return;
            // A failed listing reports its error and stops the indicator; the galleries stay as
            // they were.
            if (!listing.galleries) {
                postToUi(weak, [this, error = listing.error] {
                    reportError(error);
                    setProgressIndicator(outlets_->albumLoadingProgress, false);
                });
                return;
            }
            // A cancelled export drops the listing.
            if (isCancelled()) return;
            postToUi(weak, [this, session, list = listing.galleries] {
                // Galleries of a session that has since been replaced are of no use, and an
                // export under way keeps the galleries and records it started with.
                if (session != session_ || exporting_) {
                    setProgressIndicator(outlets_->albumLoadingProgress, false);
                    return;
                }
                installGalleries(list);
            });
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
            // Nothing else will stop the indicator: no galleries are coming.
            postToUi(weak, [this] { setProgressIndicator(outlets_->albumLoadingProgress, false); });
        }
    });
}

void VXKestrinBase::installGalleries(std::shared_ptr<const AlbumList> albums) {
    try {
        AlbumList missing;
        for (const auto& created : createdSinceListRequest_) {
            // A created gallery counts as listed when an album with the same id is there. For
            // example, created id 42 absent from a listing of 10 albums gives 11 after the merge.
            const bool listed = std::any_of(albums->begin(), albums->end(), [&](const auto& a) {
                return a && a->albumId() == created->albumId();
            });
            if (!listed) missing.push_back(created);
        }
        createdSinceListRequest_.clear();
        if (!missing.empty()) {
            AlbumList merged = *albums;
            merged.insert(merged.end(), missing.begin(), missing.end());
            // The listing is shared and const, so a merged copy replaces it instead of being
            // edited.
            albums = std::make_shared<const AlbumList>(std::move(merged));
        }
        session_->setAlbums(albums);
        // Records pointing at an earlier upload whose gallery is gone become new uploads:
        // replacing is turned off and both ids are zeroed.
        for (const auto& record : imageDetails_) {
            auto remote = record ? record->smugMugImage() : nullptr;
            if (!remote || remote->imageId() == 0) continue;
            if (!session_->albumForID(remote->albumId())) {
                L4_WARN(
                    "Requested gallery is missing, probably deleted on SmugMug, treating as a new "
                    "image");
                record->setReplaceExisting(false);
                remote->setAlbumId(0);
                remote->setImageId(0);
            }
        }
        // A current gallery that is gone from the account would fail every upload.
        if (currentAlbum_ && !session_->albumForID(currentAlbum_->albumId()))
            setCurrentAlbum(nullptr);
        rebuildGalleryMenus();
        imageViewDidLoadGalleries();
        // The last remembered gallery becomes current again if it is still listed; 0 means none
        // was remembered.
        const std::uint64_t last = VXKestrinPreferences::sharedDefaults()->lastGalleryID();
        if (last != 0) {
            if (auto album = session_->albumForID(last)) setCurrentAlbum(album);
        }
        if (outlets_->albumPicker) {
            // With no gallery chosen, the picker shows its first item.
            if (!currentAlbum_) outlets_->albumPicker->synchronizeTitleAndSelectedItem();
            outlets_->albumPicker->setEnabled(true);
        }
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
    // Reached even after an exception, so the indicator always stops.
    setProgressIndicator(outlets_->albumLoadingProgress, false);
}

void VXKestrinBase::logoutComplete(const Notification&) {
    L4_DEBUG("Not logged in");
    if (outlets_->loginButton) outlets_->loginButton->setText(localized("Log In").c_str());
    if (outlets_->preferencesButton) outlets_->preferencesButton->setEnabled(hasPreferencesSheet());
    if (outlets_->createGalleryButton) outlets_->createGalleryButton->setEnabled(false);
    setImageViewEnabled(false);
}

// --- Errors ------------------------------------------------------------------------------------

void VXKestrinBase::reportError(const std::optional<KError>& error) {
    if (!error) return;
    try {
        AlertRequest alert = ErrorAlert::alertFor(*error);
        // During an export the alert is shown at once and the call waits for it; otherwise it is
        // queued to the UI thread.
        if (exporting_) {
            showAlert(alert);
        } else {
            // Over the export window, without holding up the caller.
            postToUi(alive_, [this, alert] {
                try {
                    showAlert(alert);
                } catch (const std::exception& e) {
                    L4_WARN_EXCEPTION(&e, "Exception generating error messages - BAD! %@",
                                      e.what());
                }
            });
        }
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception generating error messages - BAD! %@", e.what());
    }
}

// --- Hooks of the views and sheets ---------------------------------------------------------------

std::string VXKestrinBase::bundleVersion() const {
    // Info.plist in the bundle folder supplies the version. An empty path, an unreadable file, or
    // a missing or non-string key falls back to KESTRIN_VERSION.
    if (!bundlePath_.empty()) {
        auto info = PropertyList::readFile(std::filesystem::path(bundlePath_) / "Info.plist");
        if (info && info->is_object()) {
            const Value& version = info->value("CFBundleShortVersionString", Value());
            if (version.is_string()) return version.get<std::string>();
        }
    }
    return KESTRIN_VERSION;
}

namespace {
VXKestrinImageViewController* imageView(const QPointer<QObject>& controller) {
    // Null when there is no controller or it is of another type.
    return qobject_cast<VXKestrinImageViewController*>(controller.data());
}
}  // namespace

bool VXKestrinBase::showLoginSheet(const std::shared_ptr<VXSmugmugSession>& session) {
    // No session, no sheet; the false answer makes addAccount drop its new session.
    if (!session) return false;
    auto* sheet = qobject_cast<VXLoginSheetController*>(loginController_.data());
    if (!sheet) {
        sheet = new VXLoginSheetController(parentWidget(), this);
        loginController_ = sheet;
        // An account being added that did not log in on the sheet is dropped with it.
        QObject::connect(sheet, &VXLoginSheetController::sheetDidEnd, this, [this] {
            if (newSession_ && !newSession_->isLoggedIn()) newSession_.reset();
        });
    }
    // The sheet now serves another session: the account being added is no longer on it.
    if (session != newSession_) newSession_.reset();
    sheet->setWindow(parentWidget());
    // Headless, the sheet says what to run instead and counts as cancelled.
    return sheet->showLoginSheetForSession(session);
}

void VXKestrinBase::setExporting(bool exporting) {
    // The flag is set before any control changes, so handlers triggered meanwhile already see it.
    exporting_ = exporting;
    if (!exporting) {
        // Ending restores the controls that were disabled at the start, then recomputes the
        // create-gallery button.
        exportDisabledControls_.restore();
        updateCreateGalleryButton();
        return;
    }
    auto* view = imageView(outlets_->viewController);
    // The controls an export must not change: account, gallery, login and create-gallery, plus the
    // image view's own gallery picker.
    exportDisabledControls_.disable(
        {outlets_->accountPicker.data(), outlets_->addAccountButton.data(),
         outlets_->albumPicker.data(), outlets_->createGalleryButton.data(),
         outlets_->loginButton.data(), view ? view->albumPicker() : nullptr});
}

void VXKestrinBase::switchSession(std::shared_ptr<VXSmugmugSession> session) {
    session_ = std::move(session);
    // The old current gallery belonged to the old account, so it is cleared and the menus are
    // rebuilt from the new session.
    setCurrentAlbum(nullptr);
    rebuildGalleryMenus();
    if (outlets_->albumPicker) outlets_->albumPicker->setEnabled(false);
    if (auto* view = imageView(outlets_->viewController)) {
        if (view->albumPicker()) view->albumPicker()->setEnabled(false);
        view->setSession(session_);
    }
}

void VXKestrinBase::createImageView(QWidget* container) {
    // Only one image view controller is made; a missing container or an existing controller makes
    // this do nothing.
    if (!container || outlets_->viewController) return;
    auto* controller = new VXKestrinImageViewController(container);
    // Parented to this controller, while its view is laid into the container.
    controller->setParent(this);
    outlets_->viewController = controller;
    if (QWidget* view = controller->view()) {
        if (container->layout()) container->layout()->addWidget(view);
    }
}

void VXKestrinBase::setUpImageView() {
    // Browsing is set up before the records are handed over.
    if (auto* view = imageView(outlets_->viewController)) {
        view->setupBrowsing();
        view->setImageDetails(imageDetails_);
    }
}

void VXKestrinBase::setImageViewEnabled(bool enabled) {
    if (auto* view = imageView(outlets_->viewController)) view->setEnabled(enabled);
}

void VXKestrinBase::applyImageViewKeywords() {
    if (auto* view = imageView(outlets_->viewController)) {
        // Keywords are refreshed, then the selection is re-read so the shown keywords follow.
        view->keywordsDidChange();
        view->imageBrowserSelectionDidChange();
    }
}

void VXKestrinBase::rebuildImageViewMenu(const VXSmugmugSession::AlbumGroups& groups) {
    // The view follows its menu's triggered() signal itself.
    if (auto* view = imageView(outlets_->viewController))
        buildPopup(view->albumMenu(), groups, nullptr);
}

void VXKestrinBase::imageViewDidLoadGalleries() {
    if (auto* view = imageView(outlets_->viewController)) {
        // The image view's picker is enabled again, and the view gets the session whose galleries
        // just loaded.
        if (view->albumPicker()) view->albumPicker()->setEnabled(true);
        view->setSession(session_);
    }
}

void VXKestrinBase::showUploadErrorsOrFinish() {
    // The upload manager's collected errors decide between the error window and finishing straight
    // away.
    auto store = uploadManager_ ? uploadManager_->errorList() : nullptr;
    if (store && store->numberOfErrors() > 0) {
        L4_WARN("Upload errors %@", store->description());
        bool shown = false;
        try {
            auto* view = qobject_cast<VXKestrinErrorViewController*>(errorController_.data());
            if (!view) {
                view = new VXKestrinErrorViewController(store, this);
                errorController_ = view;
            }
            view->setErrorStore(store);
            std::weak_ptr<VXKestrinBase*> weak = alive_;
            // The view queues this on the UI thread once the user has dismissed the errors.
            view->setMainController([weak] {
                // finished() is reached through the weak pointer, so a controller destroyed before
                // dismissal is never called.
                if (auto self = weak.lock()) (*self)->finished();
            });
            shown = view->showErrorWindow(parentWidget());
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
        }
        // Dismissing the window will call finished, so returning here keeps the export from ending
        // twice.
        if (shown) return;
        // Nobody will dismiss a window that is not there: the export must still end.
        L4_ERROR("The error window cannot be shown; the errors of this export were: %@",
                 store->description());
        SystemLog::write("The error window cannot be shown; the errors are in the log");
    }
    // Queued rather than called, so finished runs after the current call has unwound.
    postToUi(alive_, [this] { finished(); });
}

}  // namespace kestrin
