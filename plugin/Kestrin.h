#pragma once

#include "exportapi/ApertureExportInterface.h"
#include "logging/Log.h"
#include "plugin/VXKestrinBase.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrin {

// The principal class of the plug-in bundle: the object the host creates for an export and the
// only one it talks to. One instance serves one export.
class Kestrin : public VXKestrinBase, public ApertureExportPlugIn {
  public:
    L4_LOGGABLE(Kestrin, VXKestrinBase)

    // What tells the two principal classes apart.
    struct Identity {
        const char* pluginName;
        const char* mainNibName;
        bool isProVersion;
    };
    static constexpr Identity kIdentity{"KestrinForAperture", "Kestrin", false};

    // Nothing when the host's export interface is missing or unsuitable, or the image records
    // cannot be built. `bundlePath` is the bundle folder (for the interface files).
    static std::unique_ptr<Kestrin> initWithAPIManager(ApertureApiManager* apiManager,
                                                       const std::string& bundlePath);
    ~Kestrin() override;

    std::optional<std::string> pluginName() const override { return identity_.pluginName; }
    std::string mainNibName() const { return identity_.mainNibName; }
    bool isProVersion() const { return identity_.isProVersion; }
    WindowHandle window() const override;

    // ApertureExportPlugIn
    ViewHandle settingsView() override;
    ViewHandle firstView() override;
    ViewHandle lastView() override;
    void willBeActivated() override;
    void willBeDeactivated() override;
    bool allowsOnlyPlugInPresets() override { return false; }
    bool allowsMasterExport() override { return false; }
    bool allowsVersionExport() override { return true; }
    bool wantsFileNamingControls() override { return false; }
    bool wantsDestinationPathPrompt() override { return false; }
    // This export's private folder, made on first request.
    std::string destinationPath() override;
    std::optional<std::string> defaultDirectory() override { return std::nullopt; }
    void exportManagerExportTypeDidChange() override;
    void exportManagerShouldBeginExport() override;
    void exportManagerWillBeginExportToPath(const std::string& path) override;
    bool exportManagerShouldExportImageAtIndex(std::uint32_t index) override;
    void exportManagerWillExportImageAtIndex(std::uint32_t index) override;
    bool exportManagerShouldWriteImageData(const ExportData& imageData,
                                           const std::string& relativePath,
                                           std::uint32_t index) override;
    void exportManagerDidWriteImageDataToRelativePath(const std::string& relativePath,
                                                      std::uint32_t index) override;
    void exportManagerDidFailToWriteImageAtIndex(std::uint32_t index,
                                                 const std::string& reason) override;
    void exportManagerDidFinishExport() override;
    void exportManagerShouldCancelExport() override;
    ExportProgress* progress() override { return &exportProgress_; }
    void lockProgress() override { VXKestrinBase::lockProgress(); }
    void unlockProgress() override { VXKestrinBase::unlockProgress(); }

    // For the rest of the plug-in.
    void setProgressCurrentValue(std::uint64_t value) override;
    void setProgressTotalValue(std::uint64_t value) override;
    void setProgressMessage(const std::string& message) override;
    void setProgressMessage(const std::string& message, std::uint64_t total,
                            std::uint64_t current) override;
    void finished() override;
    void cancelExport() override;
    void updateMetaDataForImage(const std::shared_ptr<VXSmugMugImageObject>& image) override;
    void exportWindowDidBecomeKey(const Notification& event);

    // The keywords of the "{IPTC}" properties embedded in rendered image data.
    static std::vector<std::string> iptcKeywords(const ExportData& data);
    // "2012-05-01 13:45:10 +0000": the current local time with its zone offset.
    static std::string uploadDateText();

  protected:
    Kestrin(ApertureApiManager* apiManager, const std::string& bundlePath, Identity identity);
    bool isValid() const { return valid_; }

  private:
    void loadSettingsView();
    void connectOutlets();
    void cancelledUploadEnded() override;
    // Tidies up and tells the host, once every upload of the cancelled export has reported.
    void closeCancelledExport();
    // Tells the host what became of the images.
    void reportOutcome();
    // The record of an image the host will not hand over, counted as failed with `reason`.
    void imageNeverArrived(std::uint32_t index, const std::string& reason);

    Identity identity_;
    ApertureApiManager* apiManager_ = nullptr;  // not owned
    std::shared_ptr<ApertureExportManager> exportManager_;
    // The uploads' thread: owned here, not by the upload manager, so that it is joined by the
    // object that outlives every upload.
    std::unique_ptr<OperationQueue> uploadQueue_;
    std::unique_ptr<QWidget> topLevelNibObjects_;  // the settings view and what it holds
    ExportProgress exportProgress_;
    QPointer<QWidget> settingsView_;
    QPointer<QWidget> firstView_;
    QPointer<QWidget> lastView_;
    ObserverToken windowKeyToken_;
    std::string lastRefusal_;
    bool valid_ = false;
    bool closed_ = false;
    bool cancelWaiting_ = false;  // cancelled; waiting for the running upload to report
    // Host indexes of the images the export set out with, and of those the host has accounted
    // for since (handed over, or failed to render or write).
    std::vector<std::uint32_t> exportedImages_;
    std::set<std::uint32_t> arrivedImages_;
};

}  // namespace kestrin
