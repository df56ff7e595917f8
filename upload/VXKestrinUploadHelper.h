#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kestrin {

class VXSmugMugImageObject;

// How the upload pipeline calls the export controller back. Every call arrives on the UI thread.
//
// The upload manager and its operations do not own the helper: the controller sets itself with
// VXKestrinUploadManager::setHelper and clears it (setHelper(nullptr)) before it goes away; a
// call still queued for the UI thread then finds no helper and is dropped.
class VXKestrinUploadHelper {
  public:
    virtual ~VXKestrinUploadHelper() = default;

    // Writes the service's identifiers of a freshly uploaded image back into the host's metadata.
    virtual void updateMetaDataForImage(const std::shared_ptr<VXSmugMugImageObject>& image) = 0;
    // Every image of the export has been handled (or the export was cancelled).
    virtual void uploadComplete() = 0;
    // A progress text for the image at this host index.
    virtual void updateProgress(const std::string& message, std::int64_t imageIndex) = 0;
    // The image at this host index is done without an upload (its content is unchanged): the
    // progress shows it as complete.
    virtual void imageSkipped(const std::string& message, std::int64_t imageIndex) {
        updateProgress(message, imageIndex);
    }
};

}  // namespace kestrin
