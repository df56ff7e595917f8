#pragma once

#include "exportapi/ApertureExportInterface.h"
#include "logging/Log.h"
#include "platform/Value.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

// The single gateway for the plug-in's desktop notifications, delivered through the desktop's
// notification service (org.freedesktop.Notifications). Posting returns at once: delivery runs on
// a thread of its own, in order, so that neither the UI thread nor an upload waits for a slow or
// hung service. The backlog is bounded (the oldest waiting notification gives way), and nothing
// ever waits for it to drain but a caller of waitUntilDelivered. A service that is absent or not
// running simply shows nothing.
class VXKestrinGrowlDelegate {
  public:
    L4_LOGGABLE_ROOT(VXKestrinGrowlDelegate)

    // The application name every notification carries, whichever principal class runs.
    static constexpr const char* kApplicationName = "KestrinProForAperture";
    // Notification names.
    static constexpr const char* kImageExported = "Image Exported";
    static constexpr const char* kImageTooLarge = "Image Too Large";
    static constexpr const char* kImageExportFailed = "Image Export Failed";
    static constexpr const char* kImageExportComplete = "Image Export Complete";

    // Notifications that may wait for delivery at once; more push out the oldest.
    static constexpr std::size_t kMaxBacklog = 16;

    static std::shared_ptr<VXKestrinGrowlDelegate> defaultInstance();
    // Releases the shared instance without waiting: of what still waits for delivery only the
    // latest (the export's summary) goes out. The next defaultInstance() creates a new one.
    static void cleanup();

    VXKestrinGrowlDelegate();
    ~VXKestrinGrowlDelegate();
    VXKestrinGrowlDelegate(const VXKestrinGrowlDelegate&) = delete;
    VXKestrinGrowlDelegate& operator=(const VXKestrinGrowlDelegate&) = delete;

    // True: the desktop's own notification service is the one in use, so there is nothing to wait
    // for before posting.
    bool growlReady() const { return growlReady_; }

    // The title becomes the notification's summary and the description its body. The name and
    // the icon (a thumbnail, null for none) select nothing on this service, so the thumbnail is
    // never rendered for it.
    void postGrowlNotification(const std::string& title, const std::string& description,
                               const ExportThumbnail& iconData,
                               const std::string& notificationName);

    // Every notification name, as "AllNotifications" and "DefaultNotifications".
    Value registrationDictionaryForGrowl() const;
    std::string applicationNameForGrowl() const { return kApplicationName; }
    void growlIsReady() { growlReady_ = true; }

    // Blocks until every notification posted so far has been handed to the service (or found no
    // service) or dropped. Never on the UI thread: a hung service holds each call for seconds.
    void waitUntilDelivered();
    // Notifications waiting for delivery, not counting one being delivered.
    std::size_t backlog() const;

  private:
    struct Delivery;  // the backlog, shared with the thread that delivers it

    std::atomic<bool> growlReady_{true};
    std::shared_ptr<Delivery> delivery_;
};

}  // namespace kestrin
