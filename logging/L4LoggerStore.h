#pragma once

#include "logging/L4Level.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrin::logging {

class L4Logger;
class L4LoggerFactory;

// The repository of loggers: the root, every logger by name, provision nodes for names that
// loggers are waiting on as their parent, and the threshold below which nothing is logged.
// One per process (defaultStore()); tests may make their own.
class L4LoggerStore {
  public:
    L4LoggerStore();
    ~L4LoggerStore();
    L4LoggerStore(const L4LoggerStore&) = delete;
    L4LoggerStore& operator=(const L4LoggerStore&) = delete;

    static L4LoggerStore& defaultStore();

    L4Logger* rootLogger() const { return root_; }
    // Finds or creates the logger; a factory, when given, makes a new one.
    L4Logger* loggerForName(const std::string& name, L4LoggerFactory* factory = nullptr);
    // The logger of that name, without creating one.
    L4Logger* existingLogger(const std::string& name) const;
    // Every logger in creation order, the root first.
    std::vector<L4Logger*> currentLoggers() const;
    bool holdsOnlyRoot() const;

    const L4Level& threshold() const { return *threshold_.load(); }
    void setThreshold(const L4Level& level);
    bool isDisabled(int levelInt) const {
        return thresholdInt_.load(std::memory_order_relaxed) > levelInt;
    }

    // The warning pair about a logger without appenders, the first time only.
    void reportNoAppendersFor(const L4Logger& logger);

    void shutdown();
    void resetConfiguration();

    // Recomputes every logger's enabled floor; called after a level changes.
    void levelsChanged();

  private:
    using ProvisionNode = std::vector<L4Logger*>;
    using Node = std::variant<L4Logger*, ProvisionNode>;

    L4Logger* adopt(std::unique_ptr<L4Logger> logger);
    void linkToParent(L4Logger* logger);
    void adoptWaiting(L4Logger* logger, const ProvisionNode& waiting);
    void refreshFloorsLocked();

    // Recursive: a factory or a level change may come back into the store.
    mutable std::recursive_mutex mutex_;
    L4Logger* root_ = nullptr;
    std::unordered_map<std::string, Node> map_;
    std::vector<std::unique_ptr<L4Logger>> loggers_;
    std::atomic<const L4Level*> threshold_;
    std::atomic<int> thresholdInt_;
    std::atomic<bool> warnedNoAppenders_{false};
};

}  // namespace kestrin::logging
