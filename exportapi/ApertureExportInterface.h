#pragma once

// The host export interface: what a photo application (the host) and an export plug-in say to
// each other. The plug-in talks to the host only through ApertureExportManager, obtained from the
// host's ApertureApiManager; the host talks to the plug-in only through ApertureExportPlugIn.
// Every call in either direction happens on the host's UI thread.
//
// A plug-in ships as a bundle, a folder:
//
//   Kestrin.bundle/
//     Info.plist         XML property list: CFBundleIdentifier, CFBundleShortVersionString,
//                        CFBundleExecutable (the library's file name), NSPrincipalClass
//     libkestrin.so      exports the C entry point ApertureExportPlugInCreate (below)
//     Resources/         whatever the plug-in loads at run time
//
// The host loads the library with dlopen and calls the entry point with the principal class named
// in Info.plist. User interface objects cross the interface as opaque handles (ViewHandle,
// WindowHandle) so that code below the user-interface layers needs no toolkit headers; in
// kestrin-host they are QWidget pointers.

#include "platform/NotificationCenter.h"
#include "platform/UiThread.h"
#include "platform/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

// --- Protocols -------------------------------------------------------------------------------

// Name of the host's export interface, as passed to apiForProtocol and conformsToProtocol.
inline constexpr const char* kApertureExportManagerProtocol = "ApertureExportManager";
// The version of ApertureExportManager described here.
inline constexpr unsigned kApertureExportManagerVersion = 2;
// Name of the interface the plug-in's principal class implements.
inline constexpr const char* kApertureExportPlugInProtocol = "ApertureExportPlugIn";

// --- Property keys of propertiesForImageAtIndex ----------------------------------------------

inline constexpr const char* kExportKeyVersionName = "kExportKeyVersionName";  // string
inline constexpr const char* kExportKeyKeywords = "kExportKeyKeywords";        // list of strings
inline constexpr const char* kExportKeyProjectName = "kExportKeyProjectName";  // string
inline constexpr const char* kExportKeyUniqueID = "kExportKeyUniqueID";  // string, stable per image
// {"width": number, "height": number}, pixels as the rendered image will be oriented.
inline constexpr const char* kExportKeyImageSize = "kExportKeyImageSize";
// Dictionary; GPS position as signed degrees (north and east positive).
inline constexpr const char* kExportKeyEXIFProperties = "kExportKeyEXIFProperties";
// Dictionary of IPTC texts.
inline constexpr const char* kExportKeyIPTCProperties = "kExportKeyIPTCProperties";
// Dictionary of string keys to string values written by addCustomMetadataKeyValues; present only
// when the image has custom metadata.
inline constexpr const char* kExportKeyCustomProperties = "kExportKeyCustomProperties";
// String; the image's comments, when the host keeps any.
inline constexpr const char* kExportKeyComments = "kExportKeyComments";

// Entries of kExportKeyImageSize.
inline constexpr const char* kExportImageSizeWidth = "width";
inline constexpr const char* kExportImageSizeHeight = "height";
// Entries of kExportKeyEXIFProperties (numbers).
inline constexpr const char* kExportEXIFLatitude = "Latitude";
inline constexpr const char* kExportEXIFLongitude = "Longitude";
// Entries of kExportKeyIPTCProperties (strings).
inline constexpr const char* kExportIPTCHeadline = "Headline";
inline constexpr const char* kExportIPTCCaption = "Caption/Abstract";

// --- Events ----------------------------------------------------------------------------------

// Posted by the host on the UI thread, on its notification centre (ApertureApiManager::
// notificationCenter(), which is NotificationCenter::defaultCenter() in kestrin-host), each time
// its export window becomes the key window. The event's object is the window's WindowHandle.
inline constexpr const char* kWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";

// Set to "1" in the host's environment when no one watches the export (kestrin-host export
// --headless): the plug-in must not block on alerts or sheets.
inline constexpr const char* kHeadlessEnvironmentVariable = "KESTRIN_HEADLESS";

// --- Values crossing the interface -----------------------------------------------------------

// A QWidget* in kestrin-host; nullptr for none. A ViewHandle handed to the host stays owned by
// the plug-in: the host places it in its window and destroys the plug-in before the window.
using ViewHandle = void*;
// The host's export window, a top-level QWidget* in kestrin-host: the parent of the plug-in's
// sheets and alerts. It lives as long as the plug-in.
using WindowHandle = void*;

// Encoded image bytes (a JPEG file, a movie file ...), shared rather than copied: a rendered image
// can be large. Whoever holds a copy keeps the bytes alive.
class ExportData {
  public:
    ExportData() = default;
    // `owner` keeps `bytes` alive (a vector, a malloc'd buffer with its free, a mapping).
    ExportData(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
        : owner_(std::move(owner)), bytes_(bytes) {}

    static ExportData fromVector(std::vector<std::uint8_t> bytes) {
        auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        std::span<const std::uint8_t> view(owned->data(), owned->size());
        return ExportData(std::move(owned), view);
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

  private:
    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> bytes_;
};

// Size codes of thumbnailForImageAtIndex.
enum ExportThumbnailSize : int {
    kExportThumbnailSizeSmall = 0,  // longest edge at most 256 pixels
    kExportThumbnailSizeLarge = 1,  // longest edge at most 1024 pixels
};

// A thumbnail whose encoded bytes (JPEG) are produced on first use, so that offering thousands of
// images stays cheap. Copies share the same bytes; data() may be called from any thread.
class ExportThumbnail {
  public:
    using Loader = std::function<ExportData()>;

    ExportThumbnail() = default;
    explicit ExportThumbnail(Loader loader) : state_(std::make_shared<State>()) {
        state_->loader = std::move(loader);
    }

    bool isNull() const { return !state_; }
    // Empty when there is no thumbnail or it could not be made.
    ExportData data() const {
        if (!state_) return {};
        std::call_once(state_->once, [this] {
            try {
                state_->data = state_->loader();
            } catch (...) {
                state_->data = {};
            }
            state_->loader = nullptr;
        });
        return state_->data;
    }

  private:
    struct State {
        std::once_flag once;
        Loader loader;
        ExportData data;
    };
    std::shared_ptr<State> state_;
};

// What the host's progress display shows. The plug-in owns it; the host reads it through
// ApertureExportPlugIn::progress() only between lockProgress() and unlockProgress().
struct ExportProgress {
    std::uint64_t currentValue = 0;
    std::uint64_t totalValue = 0;
    // Absent (nullptr) at first. Shared so that a reader's copy outlives a replacement.
    std::shared_ptr<const std::string> message;
    bool indeterminateProgress = false;
};

// What became of the images of an export, as the plug-in counts them. Every image the plug-in
// set out to export ends in exactly one of the last three counts.
struct ExportOutcome {
    std::uint32_t total = 0;      // images the plug-in set out to export
    std::uint32_t uploaded = 0;   // sent, and accepted by the destination
    std::uint32_t failed = 0;     // not exported; the plug-in has said why
    std::uint32_t unchanged = 0;  // left alone: the destination already holds them as they are
    // Found already at the destination (an upload whose answer was lost, or a copy made before)
    // and recorded as uploaded without being sent again.
    std::uint32_t adopted = 0;
};

// --- The host's side -------------------------------------------------------------------------

// The host's export interface.
class ApertureExportManager {
  public:
    virtual ~ApertureExportManager() = default;

    // True for kApertureExportManagerProtocol at versions up to kApertureExportManagerVersion.
    virtual bool conformsToProtocol(const std::string& protocol, unsigned version) const = 0;
    // The export window: parent of the plug-in's sheets and alerts.
    virtual WindowHandle window() const = 0;
    // Images offered for export; indexes run from 0 to imageCount() - 1.
    virtual std::uint32_t imageCount() const = 0;
    // The image's property dictionary (the kExportKey... keys above); an empty dictionary for an
    // index out of range.
    virtual Value propertiesForImageAtIndex(std::uint32_t index) const = 0;
    // A thumbnail of the image (ExportThumbnailSize code); null when the host has none.
    virtual ExportThumbnail thumbnailForImageAtIndex(std::uint32_t index, int sizeCode) const = 0;
    // Whether the image is a movie (its data is then the movie file as it is).
    virtual bool originalIsMovieAtIndex(std::uint32_t index) const = 0;

    // Called from exportManagerShouldBeginExport to let the export run: the per-image callbacks
    // follow in later turns of the event loop.
    virtual void shouldBeginExport() = 0;
    // The export has ended: the host closes it; no further callbacks.
    virtual void shouldFinishExport() = 0;
    // The export was cancelled: the host stops and closes it.
    virtual void shouldCancelExport() = 0;
    // The plug-in's account of the export, given once, just before shouldFinishExport or
    // shouldCancelExport. A host with nobody at a window reports failures from it (a summary, an
    // exit status); the default ignores it. Plug-ins that never call it leave the host to judge
    // by its own problems alone.
    virtual void reportExportOutcome(const ExportOutcome& outcome) { (void)outcome; }

    // Stores string keys and values as custom metadata of the image; they come back under
    // kExportKeyCustomProperties in later exports. Values that are not strings are stored as
    // their text.
    virtual void addCustomMetadataKeyValues(const Value& keyValues, std::uint32_t index) = 0;
};

// The host object the plug-in is created with.
class ApertureApiManager {
  public:
    virtual ~ApertureApiManager() = default;

    // The interface for the protocol name (kApertureExportManagerProtocol), or nullptr.
    virtual std::shared_ptr<ApertureExportManager> apiForProtocol(const std::string& protocol) = 0;

    // The host's UI-thread dispatcher and notification centre. kestrin-host exports its symbols,
    // so a plug-in that links the same platform layer without hiding its symbols already shares
    // UiThread and NotificationCenter::defaultCenter() with it; a plug-in that keeps its own copy
    // installs this dispatcher (UiThread::setDispatcher) and observes this centre.
    virtual std::shared_ptr<UiDispatcher> uiDispatcher() = 0;
    virtual NotificationCenter& notificationCenter() = 0;
};

// --- The plug-in's side ----------------------------------------------------------------------

// The callbacks of the plug-in's principal class. The host calls them in this order:
//
//   settingsView, willBeActivated, (window becomes key), exportManagerShouldBeginExport
//   -- the plug-in calls shouldBeginExport to accept, else the host asks again later --
//   exportManagerWillBeginExportToPath(destinationPath())
//   for each image index:
//       exportManagerShouldExportImageAtIndex            false skips the image
//       exportManagerWillExportImageAtIndex
//       exportManagerShouldWriteImageData(data, ...)     false: nothing is written
//       (the host writes the data to destinationPath()/relativePath)
//       exportManagerDidWriteImageDataToRelativePath     or, when rendering or writing failed,
//       exportManagerDidFailToWriteImageAtIndex
//   exportManagerDidFinishExport
//   -- the host waits for shouldFinishExport or shouldCancelExport --
//   willBeDeactivated, then the plug-in is destroyed.
//
// exportManagerShouldCancelExport may come at any time once the window is open. The progress
// record is read about ten times a second throughout.
class ApertureExportPlugIn {
  public:
    virtual ~ApertureExportPlugIn() = default;

    // User interface.
    virtual ViewHandle settingsView() = 0;
    virtual ViewHandle firstView() = 0;
    virtual ViewHandle lastView() = 0;
    virtual void willBeActivated() = 0;
    virtual void willBeDeactivated() = 0;

    // Capabilities.
    virtual bool allowsOnlyPlugInPresets() = 0;
    virtual bool allowsMasterExport() = 0;
    virtual bool allowsVersionExport() = 0;
    virtual bool wantsFileNamingControls() = 0;
    virtual bool wantsDestinationPathPrompt() = 0;
    // Folder into which the host writes the rendered files; the host creates it if missing.
    virtual std::string destinationPath() = 0;
    virtual std::optional<std::string> defaultDirectory() = 0;

    // The export.
    virtual void exportManagerExportTypeDidChange() = 0;
    virtual void exportManagerShouldBeginExport() = 0;
    virtual void exportManagerWillBeginExportToPath(const std::string& path) = 0;
    virtual bool exportManagerShouldExportImageAtIndex(std::uint32_t index) = 0;
    virtual void exportManagerWillExportImageAtIndex(std::uint32_t index) = 0;
    virtual bool exportManagerShouldWriteImageData(const ExportData& imageData,
                                                   const std::string& relativePath,
                                                   std::uint32_t index) = 0;
    virtual void exportManagerDidWriteImageDataToRelativePath(const std::string& relativePath,
                                                              std::uint32_t index) = 0;
    // The image the plug-in accepted could not be rendered or written (a full disk, say): no file
    // exists for it and exportManagerDidWriteImageDataToRelativePath does not follow.
    virtual void exportManagerDidFailToWriteImageAtIndex(std::uint32_t index,
                                                         const std::string& reason) {
        (void)index;
        (void)reason;
    }
    virtual void exportManagerDidFinishExport() = 0;
    virtual void exportManagerShouldCancelExport() = 0;

    // Progress: progress() points at the plug-in's record, valid for the plug-in's life; the
    // host reads it only while it holds the lock.
    virtual ExportProgress* progress() = 0;
    virtual void lockProgress() = 0;
    virtual void unlockProgress() = 0;
};

}  // namespace kestrin

// --- Entry point -----------------------------------------------------------------------------

// The bundle's one exported function. Creates the principal class `principalClass` (the bundle's
// NSPrincipalClass) with the host's API manager, which outlives the instance. `bundlePath` is the
// bundle folder, for the plug-in's resources. Returns nullptr when the class is unknown or
// declines (no export interface, or one that does not conform at version 2); never throws. The
// host owns the result and deletes it on the UI thread.
extern "C" kestrin::ApertureExportPlugIn* ApertureExportPlugInCreate(
    const char* principalClass, kestrin::ApertureApiManager* apiManager, const char* bundlePath);

// Name and type of the entry point, for dlsym.
inline constexpr const char* kApertureExportPlugInCreateSymbol = "ApertureExportPlugInCreate";
using ApertureExportPlugInCreateFunction =
    kestrin::ApertureExportPlugIn* (*)(const char*, kestrin::ApertureApiManager*, const char*);
