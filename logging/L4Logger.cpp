/*
 * Implements the logger node. The static helpers forward to the process-wide store, levels feed a
 * cached enabled floor, and appenders live in a list created on first use. A log call compares the
 * level with the floor, builds an event and hands it to each appender list up the parent chain.
 * The walk stops after the first logger without additivity. Failures on the log path go to
 * L4LogLog instead of reaching the caller.
 */
#include "logging/L4Logger.h"

#include "logging/L4Appender.h"
#include "logging/L4AppenderAttachable.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggerStore.h"
#include "logging/L4LoggingEvent.h"

namespace kestrin::logging {

L4Logger::L4Logger(std::string name) : name_(std::move(name)) {}

L4Logger::~L4Logger() = default;

L4Logger* L4Logger::rootLogger() {
    return L4LoggerStore::defaultStore().rootLogger();
}

L4Logger* L4Logger::loggerForName(const std::string& name) {
    return L4LoggerStore::defaultStore().loggerForName(name);
}

L4Logger* L4Logger::loggerForName(const std::string& name, L4LoggerFactory* factory) {
    return L4LoggerStore::defaultStore().loggerForName(name, factory);
}

// The ancestry string is used as the logger name unchanged.
L4Logger* L4Logger::loggerForClassName(const std::string& ancestry) {
    return loggerForName(ancestry);
}

std::vector<L4Logger*> L4Logger::currentLoggers() {
    return L4LoggerStore::defaultStore().currentLoggers();
}

void L4Logger::shutdown() {
    L4LoggerStore::defaultStore().shutdown();
}

void L4Logger::resetConfiguration() {
    L4LoggerStore::defaultStore().resetConfiguration();
}

L4LoggerStore* L4Logger::loggerRepository() {
    return &L4LoggerStore::defaultStore();
}

void L4Logger::setLevel(const L4Level* level) {
    level_.store(level, std::memory_order_release);
    // Inside a store, the store recomputes the floors. A detached logger refreshes only itself
    // with ALL (0) as the threshold, so its floor equals its effective level.
    if (L4LoggerStore* s = store()) {
        s->levelsChanged();
    } else {
        refreshEnabledFloor(L4Level::all().intValue());
    }
}

const L4Level* L4Logger::findEffectiveLevel() const {
    // The result is nullptr only when no logger from this one to the top of the chain has a level
    // of its own.
    for (const L4Logger* logger = this; logger; logger = logger->parent())
        if (const L4Level* found = logger->level()) return found;
    return nullptr;
}

const L4Level* L4Logger::effectiveLevel() const {
    const L4Level* found = findEffectiveLevel();
    if (!found) L4LogLog::error("Root Logger Not Found!");
    return found;
}

void L4Logger::refreshEnabledFloor(int threshold) {
    const L4Level* effective = findEffectiveLevel();
    // For example, an effective level of INFO (20) with a threshold of 30 gives a floor of 30, so
    // INFO calls are off and WARN passes. With no effective level the floor is INT_MAX, which
    // disables every level, OFF (99) included.
    int floor = effective ? std::max(effective->intValue(), threshold) : kNothingEnabled;
    enabledFloor_.store(floor, std::memory_order_relaxed);
}

void L4Logger::addAppender(const std::shared_ptr<L4Appender>& appender) {
    L4AppenderAttachable* list = attachable();
    // The atomic is read without the lock, and only creation takes the mutex. The re-check under
    // the lock means two racing threads build a single list.
    if (!list) {
        std::lock_guard lock(mutex_);
        if (!ownedAttachable_) {
            ownedAttachable_ = std::make_unique<L4AppenderAttachable>();
            // The list is published with release only after it is fully built, which pairs with
            // the acquire load in attachable().
            attachable_.store(ownedAttachable_.get(), std::memory_order_release);
        }
        list = ownedAttachable_.get();
    }
    list->addAppender(appender);
}

void L4Logger::removeAppender(const std::shared_ptr<L4Appender>& appender) {
    if (auto* list = attachable()) list->removeAppender(appender);
}

void L4Logger::removeAppenderWithName(const std::string& name) {
    if (auto* list = attachable()) list->removeAppenderWithName(name);
}

void L4Logger::removeAllAppenders() {
    if (auto* list = attachable()) list->removeAllAppenders();
}

std::shared_ptr<L4Appender> L4Logger::appenderWithName(const std::string& name) const {
    auto* list = attachable();
    return list ? list->appenderWithName(name) : nullptr;
}

std::vector<std::shared_ptr<L4Appender>> L4Logger::allAppenders() const {
    auto* list = attachable();
    return list ? list->allAppenders() : std::vector<std::shared_ptr<L4Appender>>{};
}

bool L4Logger::isAttached(const std::shared_ptr<L4Appender>& appender) const {
    auto* list = attachable();
    return list && list->isAttached(appender);
}

void L4Logger::closeNestedAppenders() {
    // allAppenders returns a vector by value, so closing works on a snapshot. An appender whose
    // close throws is reported, and the rest are still closed.
    for (const auto& appender : allAppenders()) {
        try {
            appender->close();
        } catch (const std::exception& e) {
            L4LogLog::error("Could not close appender " + appender->name(), e);
        }
    }
}

void L4Logger::lineNumber(int line, const char* file, const char* method, std::string message,
                          const L4Level& level, const std::exception* exception) noexcept {
    // The enabled floor already combines the store threshold and the effective level.
    if (!isEnabledFor(level)) return;
    try {
        L4LoggingEvent event(this, level, line, file, method, std::move(message), exception);
        forcedLog(event);
    } catch (const std::exception& e) {
        L4LogLog::error("Failed to log a message to " + name_, e);
    } catch (...) {
        L4LogLog::error("Failed to log a message to " + name_);
    }
}

void L4Logger::lineNumber(int line, const char* file, const char* method, bool assertion,
                          std::string message) noexcept {
    // A true assertion logs nothing; a false one logs at ERROR with no exception.
    if (assertion) return;
    lineNumber(line, file, method, std::move(message), L4Level::error(), nullptr);
}

void L4Logger::forcedLog(const L4LoggingEvent& event) noexcept {
    callAppenders(event);
}

void L4Logger::callAppenders(const L4LoggingEvent& event) noexcept {
    size_t reached = 0;
    try {
        for (const L4Logger* logger = this; logger; logger = logger->parent()) {
            // The counts from each list are summed, so reached stays 0 only if no list on the
            // walked chain took the event.
            if (auto* list = logger->attachable()) reached += list->appendLoopOnAppenders(event);
            if (!logger->additivity()) break;
        }
    } catch (const std::exception& e) {
        L4LogLog::error("Failed to hand an event to the appenders of " + name_, e);
        // After a failure the no-appender report is skipped, because the count is incomplete.
        return;
    }
    if (reached == 0)
        if (L4LoggerStore* s = store()) s->reportNoAppendersFor(*this);
}

}  // namespace kestrin::logging
