/*
 * Keeps the appender list as an immutable shared vector. Writers replace it under the mutex with a
 * modified copy; readers take a snapshot under the lock and then iterate without it. Adding and
 * removing post one notification per affected appender, and they do so only after the lock has
 * been released.
 */
#include "logging/L4AppenderAttachable.h"

#include "logging/L4Appender.h"
#include "platform/NotificationCenter.h"

#include <algorithm>

namespace kestrin::logging {

namespace {
// Posts one notification per appender, with the appender wrapped in std::any as the notification's
// object.
void postEach(const char* name, const L4AppenderAttachable::AppenderList& appenders) {
    for (const auto& appender : appenders)
        NotificationCenter::defaultCenter().post(name, std::any(appender));
}
}  // namespace

std::shared_ptr<const L4AppenderAttachable::AppenderList> L4AppenderAttachable::snapshot() const {
    std::lock_guard lock(mutex_);
    return appenders_;
}

size_t L4AppenderAttachable::appendLoopOnAppenders(const L4LoggingEvent& event) const {
    // Holding the snapshot keeps this list alive while other threads replace appenders_. So
    // doAppend runs without the lock, and a change to the list during the loop does not disturb
    // this iteration.
    auto list = snapshot();
    for (const auto& appender : *list) appender->doAppend(event);
    return list->size();
}

void L4AppenderAttachable::addAppender(const std::shared_ptr<L4Appender>& appender) {
    if (!appender) return;
    {
        std::lock_guard lock(mutex_);
        // Appenders are compared by pointer identity. Adding one that is already attached does
        // nothing and posts no notification.
        if (std::find(appenders_->begin(), appenders_->end(), appender) != appenders_->end())
            return;
        auto list = std::make_shared<AppenderList>(*appenders_);
        list->push_back(appender);
        appenders_ = std::move(list);
    }
    // Posted outside the lock: an observer may log.
    postEach(kAppenderAddedEvent, {appender});
}

void L4AppenderAttachable::removeAppender(const std::shared_ptr<L4Appender>& appender) {
    if (!appender) return;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(appenders_->begin(), appenders_->end(), appender);
        if (it == appenders_->end()) return;
        auto list = std::make_shared<AppenderList>(*appenders_);
        // The iterator points into the old list, so its offset is used to erase the same position
        // in the copy.
        list->erase(list->begin() + (it - appenders_->begin()));
        appenders_ = std::move(list);
    }
    postEach(kAppenderRemovedEvent, {appender});
}

void L4AppenderAttachable::removeAppenderWithName(const std::string& name) {
    // Removes only the first appender with that name. The lookup and the removal each take the
    // lock separately.
    if (auto appender = appenderWithName(name)) removeAppender(appender);
}

void L4AppenderAttachable::removeAllAppenders() {
    std::shared_ptr<const AppenderList> removed;
    {
        std::lock_guard lock(mutex_);
        // Moving the list out and installing an empty one lets every removed appender get its
        // removed notification, in list order, once the lock is released.
        removed = std::move(appenders_);
        appenders_ = std::make_shared<const AppenderList>();
    }
    postEach(kAppenderRemovedEvent, *removed);
}

std::shared_ptr<L4Appender> L4AppenderAttachable::appenderWithName(const std::string& name) const {
    for (const auto& appender : *snapshot())
        if (appender->name() == name) return appender;
    return nullptr;
}

L4AppenderAttachable::AppenderList L4AppenderAttachable::allAppenders() const {
    return *snapshot();
}

bool L4AppenderAttachable::isAttached(const std::shared_ptr<L4Appender>& appender) const {
    auto list = snapshot();
    return std::find(list->begin(), list->end(), appender) != list->end();
}

}  // namespace kestrin::logging
