#include "upload/VXKestrinGrowlDelegate.h"

#include "platform/DesktopNotifier.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrin {

namespace {

std::mutex sharedMutex;
std::shared_ptr<VXKestrinGrowlDelegate>& sharedSlot() {
    static std::shared_ptr<VXKestrinGrowlDelegate> shared;
    return shared;
}

}  // namespace

// Notifications waiting for delivery and whether a thread is delivering them. The thread holds
// this, not the delegate: a released delegate never waits for a slow service.
struct VXKestrinGrowlDelegate::Delivery : std::enable_shared_from_this<Delivery> {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::pair<std::string, std::string>> waiting;  // title, description
    bool delivering = false;

    void post(std::string title, std::string description) {
        std::lock_guard lock(mutex);
        if (waiting.size() >= kMaxBacklog) waiting.pop_front();
        waiting.emplace_back(std::move(title), std::move(description));
        if (delivering) return;
        delivering = true;
        try {
            std::thread([self = shared_from_this()] { self->deliver(); }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: these notifications are not shown.
            waiting.clear();
            delivering = false;
            idle.notify_all();
        }
    }

    // Runs on the delivering thread until nothing waits.
    void deliver() {
        std::unique_lock lock(mutex);
        while (!waiting.empty()) {
            auto [title, description] = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            try {
                DesktopNotifier::notify(kApplicationName, title, description);
            } catch (const std::exception&) {
                // A notification that cannot be shown is not worth more than that.
            }
            lock.lock();
        }
        delivering = false;
        idle.notify_all();
    }

    void keepOnlyLatest() {
        std::lock_guard lock(mutex);
        while (waiting.size() > 1) waiting.pop_front();
    }

    void waitUntilIdle() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return !delivering && waiting.empty(); });
    }
};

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
    // The summary posted just before the tidy-up still goes out; the per-image ones before it
    // are stale by now.
    if (released) released->delivery_->keepOnlyLatest();
}

VXKestrinGrowlDelegate::VXKestrinGrowlDelegate() : delivery_(std::make_shared<Delivery>()) {}

VXKestrinGrowlDelegate::~VXKestrinGrowlDelegate() = default;

void VXKestrinGrowlDelegate::postGrowlNotification(const std::string& title,
                                                   const std::string& description,
                                                   const ExportThumbnail& iconData,
                                                   const std::string& notificationName) {
    (void)iconData;
    L4_DEBUG("Notification %@: %@ %@", notificationName, title, description);
    delivery_->post(title, description);
}

Value VXKestrinGrowlDelegate::registrationDictionaryForGrowl() const {
    L4_INFO("Registering with Growl");
    Value names = {kImageExported, kImageTooLarge, kImageExportFailed, kImageExportComplete};
    return {{"AllNotifications", names}, {"DefaultNotifications", names}};
}

void VXKestrinGrowlDelegate::waitUntilDelivered() {
    delivery_->waitUntilIdle();
}

std::size_t VXKestrinGrowlDelegate::backlog() const {
    std::lock_guard lock(delivery_->mutex);
    return delivery_->waiting.size();
}

}  // namespace kestrin
