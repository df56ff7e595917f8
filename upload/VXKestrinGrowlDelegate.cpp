#include "upload/VXKestrinGrowlDelegate.h"

#include "platform/DesktopNotifier.h"

#include <mutex>

namespace kestrin {

namespace {

std::mutex sharedMutex;
std::shared_ptr<VXKestrinGrowlDelegate>& sharedSlot() {
    static std::shared_ptr<VXKestrinGrowlDelegate> shared;
    return shared;
}

}  // namespace

std::shared_ptr<VXKestrinGrowlDelegate> VXKestrinGrowlDelegate::defaultInstance() {
    std::lock_guard lock(sharedMutex);
    auto& shared = sharedSlot();
    if (!shared) shared = std::make_shared<VXKestrinGrowlDelegate>();
    return shared;
}

void VXKestrinGrowlDelegate::cleanup() {
    std::shared_ptr<VXKestrinGrowlDelegate> released;
    {
        std::lock_guard lock(sharedMutex);
        released.swap(sharedSlot());
    }
    // The summary posted just before the tidy-up still goes out.
    if (released) released->waitUntilDelivered();
}

VXKestrinGrowlDelegate::VXKestrinGrowlDelegate() = default;

VXKestrinGrowlDelegate::~VXKestrinGrowlDelegate() {
    queue_.waitUntilAllOperationsAreFinished();
}

void VXKestrinGrowlDelegate::postGrowlNotification(const std::string& title,
                                                   const std::string& description,
                                                   const std::optional<ExportData>& iconData,
                                                   const std::string& notificationName) {
    (void)iconData;
    L4_DEBUG("Notification %@: %@ %@", notificationName, title, description);
    queue_.addOperation([title, description] {
        try {
            if (!DesktopNotifier::notify(kApplicationName, title, description))
                L4_DEBUG("No desktop notification service answered");
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e);
        }
    });
}

Value VXKestrinGrowlDelegate::registrationDictionaryForGrowl() const {
    L4_INFO("Registering with Growl");
    Value names = {kImageExported, kImageTooLarge, kImageExportFailed, kImageExportComplete};
    return {{"AllNotifications", names}, {"DefaultNotifications", names}};
}

void VXKestrinGrowlDelegate::waitUntilDelivered() {
    queue_.waitUntilAllOperationsAreFinished();
}

}  // namespace kestrin
