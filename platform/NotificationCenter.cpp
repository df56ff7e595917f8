/*
 * Implements observer registration, removal and synchronous delivery. Each registration is a
 * shared Entry held by both the center's list and the token. post copies the matching entries
 * under the list mutex, then calls each handler under that entry's own running lock, so no handler
 * runs with the list locked. Removal takes the entry off the list, then waits on its running lock
 * before marking it removed, so once a token is reset its handler is not called again.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace kestrin {

struct ObserverToken::Entry {
    std::string name;
    NotificationCenter::Handler handler;
    // Held while the handler runs, so that unregistering waits for a call in progress on another
    // thread; recursive so that a handler may unregister itself.
    std::recursive_mutex running;
    bool removed = false;
};

// Drops this token's own registration first, then takes over the other's; the moved-from token is
// left without a center, so its destructor unregisters nothing.
ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = other.center_;
        entry_ = std::move(other.entry_);
        other.center_ = nullptr;
    }
    return *this;
}

ObserverToken::~ObserverToken() {
    reset();
}

void ObserverToken::reset() {
    // A default-constructed or moved-from token has no entry and does nothing here.
    if (entry_ && center_) center_->remove(entry_);
    entry_.reset();
    center_ = nullptr;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so tokens held by static objects can still unregister while the process
    // exits.
    static NotificationCenter* center = new NotificationCenter();  // outlives every static observer
    return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, Handler handler) {
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->name = name;
    entry->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return ObserverToken(this, entry);
}

void NotificationCenter::remove(const std::shared_ptr<ObserverToken::Entry>& entry) {
    {
        std::lock_guard lock(mutex_);
        // Erase-remove matches by pointer; a second removal of the same entry finds nothing and
        // only sets removed again.
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }
    // Blocks until a handler call running on another thread returns; on the handler's own thread
    // the recursive lock is simply taken again.
    std::lock_guard running(entry->running);
    entry->removed = true;
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<ObserverToken::Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->name == notification.name) targets.push_back(e);
    }
    for (const auto& e : targets) {
        std::lock_guard running(e->running);
        // An entry removed after the copy was taken is skipped here.
        if (!e->removed) e->handler(notification);
    }
}

void NotificationCenter::post(const std::string& name, std::any object, Value userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

}  // namespace kestrin
