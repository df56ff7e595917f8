#include "logging/L4Logger.h"

#include <map>
#include <memory>
#include <mutex>

namespace kestrin::logging {

namespace {
std::mutex storeMutex;
std::map<std::string, std::unique_ptr<L4Logger>>& store() {
    static auto* loggers = new std::map<std::string, std::unique_ptr<L4Logger>>();
    return *loggers;
}
}  // namespace

L4Logger* L4Logger::rootLogger() {
    return loggerForName("root");
}

L4Logger* L4Logger::loggerForName(const std::string& name) {
    std::lock_guard lock(storeMutex);
    auto& slot = store()[name];
    if (!slot) slot = std::make_unique<L4Logger>(name);
    return slot.get();
}

L4Logger* L4Logger::loggerForClassName(const std::string& ancestry) {
    return loggerForName(ancestry);
}

bool L4Logger::isEnabledFor(const L4Level&) const {
    return false;
}

void L4Logger::lineNumber(int, const char*, const char*, const std::string&, const L4Level&,
                          const std::exception*) {}

void L4Logger::lineNumber(int, const char*, const char*, bool, const std::string&) {}

}  // namespace kestrin::logging
