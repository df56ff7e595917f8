/*
 * Implements the export plug-in that uploads the host's images to SmugMug. The constructor reads
 * every image's details, thumbnail and keywords from the host's export manager, and finishes setup
 * on the first key-window notification. The settings view is loaded from a .ui file on first use
 * and its controls are wired up. An export starts in exportManagerShouldBeginExport, which checks
 * the login, selection and temporary folder and then creates the upload manager. Each image the
 * host writes is handed to that manager, while images that never arrive are reported as failures
 * so uploads never wait for them. Cancel, finish and destruction share closed_, so the host is
 * told to close only once.
 */
#include "plugin/Kestrin.h"

#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"
#include "platform/OperationQueue.h"
#include "platform/SystemLog.h"
#include "platform/TerminalText.h"
#include "platform/UiThread.h"
#include "platform/WebBrowser.h"
#include "plugin/AlertPresenter.h"
#include "plugin/SettingsViewOutlets.h"
#include "plugin/VXPopUpButton.h"
#include "settings/VXKestrinPreferences.h"
#include "upload/VXKestrinGrowlDelegate.h"
#include "upload/VXKestrinKeywordStore.h"
#include "upload/VXKestrinUploadManager.h"

#include <exiv2/exiv2.hpp>

#include <QFile>
#include <QUiLoader>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace kestrin {

namespace {

// Creates the plug-in's own widget classes named in the interface files.
class KestrinUiLoader : public QUiLoader {
  public:
    // Only VXPopUpButton is built here, given its object name so connectOutlets can find it. Every
    // other class goes to the stock loader.
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        if (className == "VXPopUpButton") {
            auto* widget = new VXPopUpButton(parent);
            widget->setObjectName(name);
            return widget;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
};

}  // namespace

// --- Construction ------------------------------------------------------------------------------

std::unique_ptr<Kestrin> Kestrin::initWithAPIManager(ApertureApiManager* apiManager,
                                                     const std::string& bundlePath) {
    // A constructor that failed leaves valid_ false, so the caller gets nullptr instead of a
    // half-built plug-in.
    std::unique_ptr<Kestrin> plugIn(new Kestrin(apiManager, bundlePath, kIdentity));
    if (!plugIn->isValid()) return nullptr;
    return plugIn;
}

// valid_ becomes true only at the end of the try block. Returning early leaves the plug-in
// invalid, as happens with no API manager, no export manager or an export manager of another
// protocol version.
Kestrin::Kestrin(ApertureApiManager* apiManager, const std::string& bundlePath, Identity identity)
    : identity_(identity), apiManager_(apiManager) {
    SystemLog::write("Loading plugin...");
    setBundlePath(bundlePath);
    if (!apiManager_) return;
    // A host whose platform layer this bundle does not share hands over its UI thread here.
    if (!UiThread::dispatcher()) UiThread::setDispatcher(apiManager_->uiDispatcher());
    init();
    try {
        exportManager_ = apiManager_->apiForProtocol(kApertureExportManagerProtocol);
        if (!exportManager_) return;
        if (!exportManager_->conformsToProtocol(kApertureExportManagerProtocol,
                                                kApertureExportManagerVersion))
            return;
        // Clears the progress message, so a reader sees none until the first one is set.
        exportProgress_.message.reset();
        setWorkspaceWindow(exportManager_->window());

        // Records follow the host's order and carry that index as originalIndex. The export
        // callbacks later use the index the host passes to find a record.
        const std::uint32_t count = exportManager_->imageCount();
        ImageList records;
        records.reserve(count);
        auto keywords = VXKestrinKeywordStore::sharedKeywordStore();
        // The store is loaded before each image's keywords are added and saved once after the
        // loop, so keywords from earlier loads are kept.
        keywords->loadKeywords();
        for (std::uint32_t i = 0; i < count; ++i) {
            auto record =
                VXSmugMugImageObject::initWithDetails(exportManager_->propertiesForImageAtIndex(i));
            record->setImage(
                exportManager_->thumbnailForImageAtIndex(i, kExportThumbnailSizeSmall));
            record->setOriginalIndex(i);
            record->setIsMovie(exportManager_->originalIsMovieAtIndex(i));
            records.push_back(record);
            keywords->addKeywords(record->imageKeywords());
        }
        setImageDetails(std::move(records));
        keywords->saveKeywords();

        // exportWindowDidBecomeKey drops this token, so the handler does its work once. An
        // exception from setup is logged instead of leaving the handler.
        windowKeyToken_ = apiManager_->notificationCenter().addObserver(
            kWindowDidBecomeKeyNotification, [this](const Notification& event) {
                try {
                    exportWindowDidBecomeKey(event);
                } catch (const std::exception& e) {
                    L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
                }
            });
        valid_ = true;
    } catch (const std::exception& e) {
        SystemLog::write(format("An exception occurred loading the plugin %@", e.what()));
        valid_ = false;
    }
}

Kestrin::~Kestrin() {
    // The key-window observer goes first, so a late notification cannot reach an object being
    // destroyed.
    windowKeyToken_.reset();
    unregisterFromEvents();
    // Clearing the helper before cancelling keeps the upload manager from calling back into this
    // object while it is torn down.
    if (auto manager = uploadManager()) {
        manager->setHelper(nullptr);
        manager->cancel();
    }
    if (uploadQueue_) {
        uploadQueue_->cancelAllOperations();
        // A cancelled upload still reports on the UI thread, which may be this one.
        UiThread::waitServing([this](std::chrono::milliseconds slice) {
            return uploadQueue_->waitUntilAllOperationsAreFinished(slice);
        });
    }
    // An export that never began still leaves nothing behind.
    if (!closed_) tidyUp();
}

WindowHandle Kestrin::window() const {
    return exportManager_ ? exportManager_->window() : nullptr;
}

void Kestrin::exportWindowDidBecomeKey(const Notification&) {
    L4_DEBUG("Window did become key");
    setWorkspaceWindow(exportManager_->window());
    windowKeyToken_.reset();  // runs once
    completeSetup();
}

// --- Settings view -----------------------------------------------------------------------------

ViewHandle Kestrin::settingsView() {
    // All three view accessors load on first use. settingsView_ is the marker, and loading sets
    // firstView_ and lastView_ along with it.
    if (!settingsView_) loadSettingsView();
    return settingsView_.data();
}

ViewHandle Kestrin::firstView() {
    if (!settingsView_) loadSettingsView();
    return firstView_.data();
}

ViewHandle Kestrin::lastView() {
    if (!settingsView_) loadSettingsView();
    return lastView_.data();
}

void Kestrin::loadSettingsView() {
    // The interface file is Resources/<mainNibName>.ui inside the bundle.
    const auto file = std::filesystem::path(bundlePath()) / "Resources" / (mainNibName() + ".ui");
    QFile ui(QString::fromStdString(file.string()));
    QWidget* view = nullptr;
    if (ui.open(QFile::ReadOnly)) {
        KestrinUiLoader loader;
        view = loader.load(&ui, nullptr);
        if (!view) L4_WARN("Cannot load %@: %@", file.string(), loader.errorString().toStdString());
    } else {
        L4_WARN("Cannot open the interface file %@", file.string());
    }
    if (!view) view = new QWidget();  // an empty view rather than none
    // topLevelNibObjects_ owns the view, while settingsView_, firstView_, lastView_ and the
    // outlets only point into it.
    topLevelNibObjects_.reset(view);
    settingsView_ = view;
    connectOutlets();
}

// Outlets are found by object name and any of them may be absent, leaving null, so each use below
// is guarded.
void Kestrin::connectOutlets() {
    QWidget* view = settingsView_.data();
    SettingsViewOutlets& o = outlets();
    o.loginLabel = view->findChild<QLabel*>("loginLabel");
    o.loginButton = view->findChild<QPushButton*>("loginButton");
    o.preferencesButton = view->findChild<QPushButton*>("preferencesButton");
    o.createGalleryButton = view->findChild<QPushButton*>("createGalleryButton");
    o.versionLabel = view->findChild<QLabel*>("versionLabel");
    o.albumLoadingProgress = view->findChild<QProgressBar*>("albumLoadingProgress");
    o.loginProgress = view->findChild<QProgressBar*>("loginProgress");
    o.albumPicker = view->findChild<VXPopUpButton*>("albumPicker");
    o.addAccountButton = view->findChild<QPushButton*>("addAccountButton");
    o.accountPicker = view->findChild<VXPopUpButton*>("accountPicker");
    firstView_ = view->findChild<QWidget*>("firstView");
    lastView_ = view->findChild<QWidget*>("lastView");
    // Without controls named firstView and lastView, the account picker and album picker stand in.
    // Failing those, the whole view does.
    if (!firstView_) firstView_ = o.accountPicker ? static_cast<QWidget*>(o.accountPicker) : view;
    if (!lastView_) lastView_ = o.albumPicker ? static_cast<QWidget*>(o.albumPicker) : view;

    if (o.loginButton)
        QObject::connect(o.loginButton, &QPushButton::clicked, this,
                         [this] { handleConnection(); });
    if (o.preferencesButton) {
        QObject::connect(o.preferencesButton, &QPushButton::clicked, this,
                         [this] { showPreferences(); });
        o.preferencesButton->setEnabled(hasPreferencesSheet());
    }
    if (o.createGalleryButton) {
        QObject::connect(o.createGalleryButton, &QPushButton::clicked, this,
                         [this] { createGallery(); });
        o.createGalleryButton->setEnabled(false);
    }
    if (o.addAccountButton)
        QObject::connect(o.addAccountButton, &QPushButton::clicked, this, [this] { addAccount(); });
    if (o.albumPicker) o.albumPicker->setEnabled(false);
    setProgressIndicator(o.loginProgress, false);
    setProgressIndicator(o.albumLoadingProgress, false);
    // findChild gives null when no widget is named imageViewContainer, and createImageView
    // receives that null.
    createImageView(view->findChild<QWidget*>("imageViewContainer"));
}

// --- Activation --------------------------------------------------------------------------------

void Kestrin::willBeActivated() {
    L4_INFO("willBeActivated");
    registerForEvents();
    // Starts each activation with an empty message, a total of 100 and a current value of 0.
    setProgressMessage("", 100, 0);
}

void Kestrin::willBeDeactivated() {
    unregisterFromEvents();
}

void Kestrin::exportManagerExportTypeDidChange() {
    L4_DEBUG("exportManagerExportTypeDidChange");
}

// --- The export --------------------------------------------------------------------------------

void Kestrin::exportManagerShouldBeginExport() {
    AlertRequest refusal;
    // Each refusal only fills in `refusal` and falls through to the shared alert code at the end.
    // The one successful path returns before reaching it.
    if (!session() || !session()->isLoggedIn()) {
        L4_DEBUG("exportManagerShouldBeginExport but not logged in");
        // A headless host asks again shortly: while the login is still under way there is nothing
        // to tell anyone yet.
        if (AlertPresenter::isHeadless() && requestQueue() && requestQueue()->operationCount() > 0)
            return;
        refusal.title = localized("You must be logged in to export images");
    } else {
        std::int32_t count = 0;
        // canStartExport reports the number of images through count. A positive count with a false
        // result means no gallery is chosen, and zero means there is nothing to upload.
        if (!canStartExport(&count)) {
            // The galleries may still be on their way: a headless host asks again shortly.
            if (count > 0 && AlertPresenter::isHeadless() && requestQueue() &&
                requestQueue()->operationCount() > 0)
                return;
            refusal.title = count > 0 ? localized("You must select a destination gallery")
                                      : localized("There are no images to upload");
        } else if (std::string problem; !makeTemporaryDirectory(&problem)) {
            refusal.title = localized("The folder for the exported images cannot be made");
            refusal.informativeText = problem;
        } else {
            applyImageViewKeywords();
            // Edits during the export would change which images the uploads wait for.
            setImageViewEnabled(false);
            // exportedImages_ lists every index the uploads will wait for. arrivedImages_ collects
            // those written or given up, and exportManagerDidFinishExport compares the two.
            exportedImages_.clear();
            arrivedImages_.clear();
            for (const auto& record : imageDetails())
                if (record && record->shouldExport())
                    exportedImages_.push_back(static_cast<std::uint32_t>(record->originalIndex()));
            L4_DEBUG("exportManagerShouldBeginExport");
            setProgressMessage(localized("Starting upload"));
            setExporting(true);
            // The queue is made on the first export and kept for later exports and for the
            // destructor's wait.
            if (!uploadQueue_)
                uploadQueue_ =
                    std::make_unique<OperationQueue>(VXKestrinUploadManager::kQueueName, 1);
            auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(count, session(),
                                                                               *uploadQueue_);
            manager->setHelper(this);
            setUploadManager(manager);
            // The host is told to begin only once the upload manager is in place, because each
            // write callback hands its image to that manager.
            exportManager_->shouldBeginExport();
            preventSleep();
            return;
        }
    }
    // Nobody answers a headless run's alerts and its host asks again and again: say it once.
    if (AlertPresenter::isHeadless() && refusal.title == lastRefusal_) return;
    // Recorded in every run, but only a headless run uses it, to drop a repeat of the same
    // refusal.
    lastRefusal_ = refusal.title;
    showAlert(refusal);
}

void Kestrin::exportManagerWillBeginExportToPath(const std::string& path) {
    L4_DEBUG("Export to %@", path);
}

bool Kestrin::exportManagerShouldExportImageAtIndex(std::uint32_t index) {
    auto record = imageDetailsForIndex(index);
    // The host skips indices with no record or whose record is not marked for export.
    return record && record->shouldExport();
}

void Kestrin::exportManagerWillExportImageAtIndex(std::uint32_t index) {
    L4_DEBUG("Export image at index %d", index);
}

// Reads keywords from the IPTC Keywords datasets in the rendered image bytes, one keyword per
// dataset in file order. Empty data, an unopenable image or an Exiv2 error all give an empty list.
std::vector<std::string> Kestrin::iptcKeywords(const ExportData& data) {
    std::vector<std::string> keywords;
    if (data.empty()) return keywords;
    try {
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        if (!image.get()) return keywords;
        image->readMetadata();
        const Exiv2::IptcData& iptc = image->iptcData();
        for (const auto& datum : iptc)
            if (datum.key() == "Iptc.Application2.Keywords") keywords.push_back(datum.toString());
    } catch (const Exiv2::AnyError&) {
        // No readable metadata: no keywords.
    }
    return keywords;
}

bool Kestrin::exportManagerShouldWriteImageData(const ExportData& imageData,
                                                const std::string& relativePath,
                                                std::uint32_t index) {
    L4_DEBUG("exportManagerShouldWriteImageData image at index %d %d %d %@", index,
             static_cast<std::int64_t>(imageData.size()), totalBytes(), relativePath);
    // totalBytes grows by every image the host offers, including one refused below for lacking a
    // remote image.
    setTotalBytes(totalBytes() + imageData.size());
    const auto keywords = iptcKeywords(imageData);
    L4_DEBUG("Keywords : %@", format("(%@)", [&] {
                 std::string text;
                 for (const auto& k : keywords) text += (text.empty() ? "" : ", ") + k;
                 return text;
             }()));
    auto record = imageDetailsForIndex(index);
    require(record != nullptr, "Image details should never be nil");
    record->setImageDataSize(static_cast<std::int64_t>(imageData.size()));
    record->addFacesKeywords(keywords);
    // An image with no remote counterpart is not written and does not count toward exportCount.
    if (!record->smugMugImage()) return false;
    setExportCount(exportCount() + 1);
    return true;
}

void Kestrin::exportManagerDidWriteImageDataToRelativePath(const std::string& relativePath,
                                                           std::uint32_t index) {
    L4_DEBUG("exportManagerDidWriteImageDataToRelativePath %@", relativePath);
    auto record = imageDetailsForIndex(index);
    require(record != nullptr, "Image details should never be nil");
    auto remote = record->smugMugImage();
    require(remote != nullptr, "Image must not be nil");
    // An album ID of 0 counts as unset and takes the currently chosen album, when there is one.
    if (remote->albumId() == 0 && album()) remote->setAlbumId(album()->albumId());
    record->addKeywords(VXKestrinPreferences::sharedDefaults()->includedKeywords());
    // The temporary folder joined to the host's relative path: "/tmp/k" and "a.jpg" give
    // "/tmp/k/a.jpg".
    remote->setFileName(format("%@/%@", tempDirectoryPath(), relativePath));
    // Marking the arrival before the upload makes a later imageNeverArrived for this index do
    // nothing.
    arrivedImages_.insert(index);
    if (auto manager = uploadManager()) manager->uploadImage(record);
}

void Kestrin::exportManagerDidFailToWriteImageAtIndex(std::uint32_t index,
                                                      const std::string& reason) {
    L4_WARN("The host could not write image %d: %@", index, reason);
    // An empty reason from the host is replaced by a general one.
    imageNeverArrived(index,
                      reason.empty() ? localized("The image could not be rendered.") : reason);
}

void Kestrin::exportManagerDidFinishExport() {
    L4_INFO("Export did finish");
    // Whatever the host has not handed over by now never comes: the uploads must not wait for it.
    for (std::uint32_t index : exportedImages_)
        if (!arrivedImages_.count(index))
            imageNeverArrived(index, localized("The host did not hand the image over for export."));
}

void Kestrin::imageNeverArrived(std::uint32_t index, const std::string& reason) {
    // insert returns false when the index already arrived or was given up, so each image is
    // reported at most once.
    if (!arrivedImages_.insert(index).second) return;
    auto manager = uploadManager();
    auto record = imageDetailsForIndex(index);
    // Without a manager or record there is nothing to report, but the index still counts as
    // handled.
    if (!manager || !record) return;
    manager->imageFailed(record,
                         KError(KestrinErrorDomain, KestrinErrorRequestFailed,
                                {{kLocalizedDescriptionKey,
                                  format(localized("%@ was not exported: %@"),
                                         record->versionName().value_or(std::string()), reason)}}));
}

std::string Kestrin::destinationPath() {
    // The folder is made before its path is handed out. A failure is not reported here.
    makeTemporaryDirectory();
    return tempDirectoryPath();
}

void Kestrin::exportManagerShouldCancelExport() {
    cancelExport();
}

void Kestrin::cancelExport() {
    L4_INFO("Export cancelled");
    setCancelled(true);
    auto manager = uploadManager();
    if (manager) manager->cancel();
    // An upload the service has already taken is written back before the host closes the
    // export; the running upload ends at its next wake-up and reports.
    if (manager && !manager->allReported() && !closed_) {
        // cancelledUploadEnded finishes the close once the manager has reported every upload.
        cancelWaiting_ = true;
        return;
    }
    closeCancelledExport();
}

void Kestrin::cancelledUploadEnded() {
    auto manager = uploadManager();
    // Does nothing unless a cancel is waiting. A missing manager counts as everything reported.
    if (!cancelWaiting_ || (manager && !manager->allReported())) return;
    cancelWaiting_ = false;
    closeCancelledExport();
}

void Kestrin::closeCancelledExport() {
    tidyUp();
    // tidyUp runs on every call, but the host hears shouldCancelExport only once, and never after
    // finished has closed the export.
    if (closed_) return;
    closed_ = true;
    exportManager_->shouldCancelExport();
}

void Kestrin::reportOutcome() {
    auto manager = uploadManager();
    if (!manager) return;
    auto count = [](std::int64_t n) {
        // Clamps each count into the unsigned 32-bit range: -1 becomes 0 and 5000000000 becomes
        // 4294967295.
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, UINT32_MAX));
    };
    ExportOutcome outcome;
    outcome.total = count(manager->totalNumberOfImages());
    outcome.uploaded = count(manager->successCount());
    outcome.failed = count(manager->errorCount());
    outcome.unchanged = count(manager->skipCount());
    outcome.adopted = count(manager->adoptCount());
    exportManager_->reportExportOutcome(outcome);
}

void Kestrin::finished() {
    // An export already closed, by cancelling or an earlier finish, is not finished again.
    if (closed_) return;
    try {
        auto preferences = VXKestrinPreferences::sharedDefaults();
        if (preferences->shouldOpenSmugMug()) {
            // Only the image at index 0 is opened or printed, and only when its remote image has a
            // URL.
            auto first = imageDetailsForIndex(0);
            auto remote = first ? first->smugMugImage() : nullptr;
            if (remote && remote->url()) {
                L4_DEBUG("Open SmugMug URL %@", *remote->url());
                // A headless run prints the escaped address to standard error instead of starting
                // a browser that nobody would see.
                if (AlertPresenter::isHeadless())
                    std::cerr << "Kestrin: the first image is at "
                              << TerminalText::escaped(*remote->url()) << std::endl;
                else
                    WebBrowser::openURL(*remote->url());
            }
        }
        if (exportCount() > 0) {
            std::int64_t successes = 0;
            std::int64_t adopted = 0;
            if (auto manager = uploadManager()) {
                successes = manager->successCount();
                adopted = manager->adoptCount();
            }
            // For example, 3 successes and 2 adopted give "Uploaded 3 images; 2 already in the
            // gallery"; exactly 1 success uses the singular wording.
            std::string summary = successes == 1
                                      ? localized("Uploaded 1 image")
                                      : format(localized("Uploaded %d images"), successes);
            if (adopted > 0) summary += format(localized("; %d already in the gallery"), adopted);
            L4_INFO("%@", summary);
            VXKestrinGrowlDelegate::defaultInstance()->postGrowlNotification(
                localized("Upload is complete"), summary, ExportThumbnail(),
                VXKestrinGrowlDelegate::kImageExported);
        }
        tidyUp();
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected expection %@", e.what());
        SystemLog::write(format("Unexpected expection %@", e.what()));
    }
    SystemLog::write("Finishing export");
    // Once closed_ is set, the destructor skips tidyUp and a later cancel does not tell the host
    // to cancel.
    closed_ = true;
    reportOutcome();
    exportManager_->shouldFinishExport();
}

// --- Progress ----------------------------------------------------------------------------------

void Kestrin::setProgressCurrentValue(std::uint64_t value) {
    // Each setter holds the progress lock, so a reader never sees a half-written record.
    lockProgress();
    exportProgress_.currentValue = value;
    unlockProgress();
}

void Kestrin::setProgressTotalValue(std::uint64_t value) {
    lockProgress();
    exportProgress_.totalValue = value;
    unlockProgress();
}

void Kestrin::setProgressMessage(const std::string& message) {
    lockProgress();
    try {
        // The record shares its text: a reader holding the old one keeps it alive.
        exportProgress_.message = std::make_shared<const std::string>(message);
    } catch (const std::exception& e) {
        SystemLog::write(format("Unexpected exception in update progress %@", e.what()));
    }
    unlockProgress();
}

void Kestrin::setProgressMessage(const std::string& message, std::uint64_t total,
                                 std::uint64_t current) {
    lockProgress();
    exportProgress_.currentValue = current;
    exportProgress_.totalValue = total;
    // The counts and the message change under one hold of the lock, so a reader sees them
    // together.
    setProgressMessage(message);
    unlockProgress();
}

// --- Metadata write-back -----------------------------------------------------------------------

std::string Kestrin::uploadDateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    // Gives "YYYY-MM-DD HH:MM:SS +hhmm" in local time, well within the 64-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

void Kestrin::updateMetaDataForImage(const std::shared_ptr<VXSmugMugImageObject>& image) {
    require(image != nullptr, "Image oject must not be nil");
    auto remote = image->smugMugImage();
    require(remote != nullptr, "Image must not be nil");
    try {
        auto preferences = VXKestrinPreferences::sharedDefaults();
        // The account and galleries the upload went to, whatever the window shows by now.
        auto manager = uploadManager();
        // The upload manager's session is preferred, and the window's session is used only when
        // the manager has none.
        const auto uploadedWith = manager && manager->session() ? manager->session() : session();
        Value values = Value::object();
        std::shared_ptr<VXSmugMugAlbum> gallery;
        // Each preference adds only its own keys, so turning one off leaves its keys out of the
        // host's metadata.
        if (preferences->shouldAddSmugMugID()) {
            L4_DEBUG("Storing image ID %@", image->description());
            values["SmugMug ID"] = std::to_string(remote->imageId());
            values["SmugMug Image Key"] = remote->key().value_or(std::string());
            // The gallery ID and key are written only when the session knows the album. An unknown
            // album leaves them out.
            gallery = uploadedWith ? uploadedWith->albumForID(remote->albumId()) : nullptr;
            if (gallery) {
                values["SmugMug Gallery ID"] = std::to_string(gallery->albumId());
                values["SmugMug Gallery Key"] = gallery->key().value_or(std::string());
            }
            values["SmugMug MD5 Sum"] = remote->md5Sum().value_or(std::string());
            values["SmugMug Upload Date"] = uploadDateText();
            values["SmugMug Account"] =
                uploadedWith ? uploadedWith->userName().value_or(std::string()) : std::string();
        }
        if (preferences->shouldAddSmugMugURL()) {
            L4_DEBUG("Storing image URL %@", remote->url().value_or("(null)"));
            values["SmugMug URL"] = remote->url().value_or(std::string());
        }
        if (preferences->shouldAddSmugMugAlbum()) {
            // Looked up again, because the ID preference may be off and have left gallery unset.
            gallery = uploadedWith ? uploadedWith->albumForID(remote->albumId()) : nullptr;
            if (gallery) {
                L4_DEBUG("Storing image %@ in album %@", remote->caption().value_or("(null)"),
                         gallery->description());
                values["SmugMug Gallery"] = gallery->title().value_or(std::string());
            }
        }
        L4_INFO("Store album succeeded for %d", remote->albumId());
        // With every preference off, nothing is sent to the host.
        if (!values.empty())
            exportManager_->addCustomMetadataKeyValues(
                values, static_cast<std::uint32_t>(image->originalIndex()));
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected exception %@", e.what());
    }
}

}  // namespace kestrin
