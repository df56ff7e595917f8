#include "logging/L4LoggerStore.h"

#include "logging/L4LogLog.h"
#include "logging/L4Logger.h"
#include "logging/L4LoggerFactory.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4RootLogger.h"
#include "platform/Format.h"

namespace kestrin::logging {

L4LoggerStore::L4LoggerStore()
    : threshold_(&L4Level::all()), thresholdInt_(L4Level::all().intValue()) {
    (void)L4LoggingEvent::startTime();
    auto root = std::make_unique<L4RootLogger>(L4Level::debug());
    root_ = root.get();
    root_->store_.store(this);
    loggers_.push_back(std::move(root));
    refreshFloorsLocked();
}

L4LoggerStore::~L4LoggerStore() = default;

L4LoggerStore& L4LoggerStore::defaultStore() {
    // Never destroyed: loggers are reachable from static class loggers until the very end.
    static L4LoggerStore* store = new L4LoggerStore();
    return *store;
}

L4Logger* L4LoggerStore::adopt(std::unique_ptr<L4Logger> logger) {
    L4Logger* raw = logger.get();
    raw->store_.store(this, std::memory_order_release);
    loggers_.push_back(std::move(logger));
    return raw;
}

L4Logger* L4LoggerStore::loggerForName(const std::string& name, L4LoggerFactory* factory) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(name);
    if (it != map_.end())
        if (L4Logger* const* existing = std::get_if<L4Logger*>(&it->second)) return *existing;

    std::unique_ptr<L4Logger> made =
        factory ? factory->newLoggerInstance(name) : std::make_unique<L4Logger>(name);
    if (!made) {
        L4LogLog::error("The logger factory made no logger for " + name);
        return nullptr;
    }
    L4Logger* logger = adopt(std::move(made));
    it = map_.find(name);  // the factory may have changed the map
    if (it != map_.end() && std::holds_alternative<ProvisionNode>(it->second)) {
        ProvisionNode waiting = std::move(std::get<ProvisionNode>(it->second));
        it->second = logger;
        adoptWaiting(logger, waiting);
    } else {
        map_[name] = logger;
    }
    linkToParent(logger);
    refreshFloorsLocked();
    return logger;
}

// "a.b.c" looks at "a.b", then "a": the first existing logger is the parent; names without one
// get a provision node so that a later "a.b" adopts "a.b.c".
void L4LoggerStore::linkToParent(L4Logger* logger) {
    const std::string& name = logger->name();
    L4Logger* parent = nullptr;
    for (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0;
         dot = name.rfind('.', dot - 1)) {
        std::string prefix = name.substr(0, dot);
        auto it = map_.find(prefix);
        if (it == map_.end()) {
            map_.emplace(prefix, ProvisionNode{logger});
        } else if (L4Logger* const* found = std::get_if<L4Logger*>(&it->second)) {
            parent = *found;
            break;
        } else {
            std::get<ProvisionNode>(it->second).push_back(logger);
        }
    }
    logger->parent_.store(parent ? parent : root_, std::memory_order_release);
}

void L4LoggerStore::adoptWaiting(L4Logger* logger, const ProvisionNode& waiting) {
    // A waiting logger whose parent is already below the new one keeps it; the rest move under
    // the new logger, which takes their old parent as its own. Compared with the trailing dot
    // so that "ro" does not mistake "root" or "rot" for one of its descendants.
    const std::string below = logger->name() + ".";
    for (L4Logger* child : waiting) {
        L4Logger* parent = child->parent();
        if (parent && parent != root_ && parent->name().rfind(below, 0) == 0) continue;
        logger->parent_.store(parent, std::memory_order_release);
        child->parent_.store(logger, std::memory_order_release);
    }
}

L4Logger* L4LoggerStore::existingLogger(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(name);
    if (it == map_.end()) return nullptr;
    L4Logger* const* found = std::get_if<L4Logger*>(&it->second);
    return found ? *found : nullptr;
}

std::vector<L4Logger*> L4LoggerStore::currentLoggers() const {
    std::lock_guard lock(mutex_);
    std::vector<L4Logger*> list;
    list.reserve(loggers_.size());
    for (const auto& logger : loggers_) list.push_back(logger.get());
    return list;
}

bool L4LoggerStore::holdsOnlyRoot() const {
    std::lock_guard lock(mutex_);
    return loggers_.size() == 1;
}

void L4LoggerStore::setThreshold(const L4Level& level) {
    std::lock_guard lock(mutex_);
    threshold_.store(&level);
    thresholdInt_.store(level.intValue());
    refreshFloorsLocked();
}

void L4LoggerStore::levelsChanged() {
    std::lock_guard lock(mutex_);
    refreshFloorsLocked();
}

void L4LoggerStore::refreshFloorsLocked() {
    int threshold = thresholdInt_.load();
    for (const auto& logger : loggers_) logger->refreshEnabledFloor(threshold);
}

void L4LoggerStore::reportNoAppendersFor(const L4Logger& logger) {
    if (warnedNoAppenders_.exchange(true)) return;
    L4LogLog::warn(format("No appenders could be found for logger(%@).", logger.name()));
    L4LogLog::warn("Please initialize the logging system properly.");
}

void L4LoggerStore::shutdown() {
    std::vector<L4Logger*> loggers = currentLoggers();  // the root first
    for (L4Logger* logger : loggers) logger->closeNestedAppenders();
    for (L4Logger* logger : loggers) logger->removeAllAppenders();
}

void L4LoggerStore::resetConfiguration() {
    {
        std::lock_guard lock(mutex_);
        root_->level_.store(&L4Level::debug());
        threshold_.store(&L4Level::all());
        thresholdInt_.store(L4Level::all().intValue());
        refreshFloorsLocked();
    }
    // Outside the lock: closing posts notifications, and their observers may log.
    shutdown();
    std::lock_guard lock(mutex_);
    for (const auto& logger : loggers_) {
        if (logger.get() != root_) logger->level_.store(nullptr);
        logger->setAdditivity(true);
    }
    refreshFloorsLocked();
}

}  // namespace kestrin::logging
