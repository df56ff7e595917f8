/*
 * Maps class names to factories tagged with their kind, and builds appenders, layouts and filters
 * from property subsets through them. Registration and lookup hold the mutex, but lookup copies
 * the entry out, so a factory runs without the lock. Layout and filter creation report unknown
 * names, wrong kinds and std::exception failures through the internal diagnostics and answer
 * nullptr. Appender creation answers nullptr silently for unknown or wrongly kinded names and lets
 * the factory's exceptions through.
 */
#include "logging/L4ClassRegistry.h"

#include "logging/L4ConfigurationException.h"
#include "logging/L4ConsoleAppender.h"
#include "logging/L4DailyRollingFileAppender.h"
#include "logging/L4DenyAllFilter.h"
#include "logging/L4FileAppender.h"
#include "logging/L4LevelMatchFilter.h"
#include "logging/L4LevelRangeFilter.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggerNameMatchFilter.h"
#include "logging/L4PatternLayout.h"
#include "logging/L4Properties.h"
#include "logging/L4RollingFileAppender.h"
#include "logging/L4SimpleLayout.h"
#include "logging/L4StringMatchFilter.h"
#include "platform/Format.h"

namespace kestrin::logging {

namespace {

template <typename T>
std::shared_ptr<T> build(const L4Properties& properties) {
    // Every built-in class is made through its constructor that takes properties.
    return std::make_shared<T>(properties);
}

// Builds a layout or filter, reporting why it could not be built.
template <typename T, typename Factory>
std::shared_ptr<T> buildReporting(const std::string& className, const L4Properties& properties,
                                  const Factory& factory) {
    // A configuration exception means the class already reported the cause, so it is swallowed
    // without a second message. Any other std::exception gets one generic message. Exceptions not
    // derived from std::exception still propagate.
    try {
        return factory(properties);
    } catch (const L4ConfigurationException&) {
        // Already reported by the class.
    } catch (const std::exception& e) {
        L4LogLog::error(format("Failed to create instance with name \"%@\".", className), e);
    }
    return nullptr;
}

}  // namespace

L4ClassRegistry& L4ClassRegistry::shared() {
    // The registry is created once, thread-safely by the rules for function-local statics, and
    // never deleted, so it is never destroyed during program exit.
    static auto* registry = new L4ClassRegistry();
    return *registry;
}

// The built-in classes are registered in the constructor, so they are present before shared()
// first returns.
L4ClassRegistry::L4ClassRegistry() {
    registerAppender("L4ConsoleAppender", build<L4ConsoleAppender>);
    registerAppender("L4FileAppender", build<L4FileAppender>);
    registerAppender("L4RollingFileAppender", build<L4RollingFileAppender>);
    registerAppender("L4DailyRollingFileAppender", build<L4DailyRollingFileAppender>);
    registerLayout("L4SimpleLayout", build<L4SimpleLayout>);
    registerLayout("L4PatternLayout", build<L4PatternLayout>);
    registerFilter("L4DenyAllFilter", build<L4DenyAllFilter>);
    registerFilter("L4LevelMatchFilter", build<L4LevelMatchFilter>);
    registerFilter("L4LevelRangeFilter", build<L4LevelRangeFilter>);
    registerFilter("L4StringMatchFilter", build<L4StringMatchFilter>);
    registerFilter("L4LoggerNameMatchFilter", build<L4LoggerNameMatchFilter>);
}

void L4ClassRegistry::registerAppender(const std::string& className, AppenderFactory factory) {
    std::lock_guard lock(mutex_);
    // Registering a name that already exists replaces its entry, even with a different kind. Only
    // the factory member that matches the entry's kind is set.
    entries_[className] = Entry{Kind::Appender, std::move(factory), {}, {}};
}

void L4ClassRegistry::registerLayout(const std::string& className, LayoutFactory factory) {
    std::lock_guard lock(mutex_);
    entries_[className] = Entry{Kind::Layout, {}, std::move(factory), {}};
}

void L4ClassRegistry::registerFilter(const std::string& className, FilterFactory factory) {
    std::lock_guard lock(mutex_);
    entries_[className] = Entry{Kind::Filter, {}, {}, std::move(factory)};
}

std::optional<L4ClassRegistry::Entry> L4ClassRegistry::entry(const std::string& className) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(className);
    if (it == entries_.end()) return std::nullopt;
    // Copies the entry, factory included, so the caller can use it after the lock is released.
    return it->second;
}

std::optional<L4ClassRegistry::Kind> L4ClassRegistry::kindOf(const std::string& className) const {
    auto found = entry(className);
    return found ? std::optional<Kind>(found->kind) : std::nullopt;
}

std::shared_ptr<L4Appender> L4ClassRegistry::makeAppender(const std::string& className,
                                                          const L4Properties& properties) const {
    auto found = entry(className);
    // A missing name and a name of another kind both answer nullptr with no diagnostic, unlike
    // layouts and filters. The factory is called outside any try, so its exceptions reach the
    // caller.
    if (!found || found->kind != Kind::Appender) return nullptr;
    return found->appender(properties);
}

std::shared_ptr<L4Layout> L4ClassRegistry::makeLayout(const std::string& className,
                                                      const L4Properties& properties) const {
    auto found = entry(className);
    if (!found) {
        L4LogLog::error(format("Cannot find L4Layout class with name:\"%@\".", className));
        return nullptr;
    }
    if (found->kind != Kind::Layout) {
        L4LogLog::error(
            format("Failed to create instance with name \"%@\" since it is not of kind L4Layout.",
                   className));
        return nullptr;
    }
    // The name exists and has the layout kind at this point, so only failures inside the factory
    // are left for buildReporting to handle.
    return buildReporting<L4Layout>(className, properties, found->layout);
}

std::shared_ptr<L4Filter> L4ClassRegistry::makeFilter(const std::string& className,
                                                      const L4Properties& properties) const {
    auto found = entry(className);
    if (!found) {
        L4LogLog::error(format("Cannot find L4Filter class with name:\"%@\".", className));
        return nullptr;
    }
    if (found->kind != Kind::Filter) {
        L4LogLog::error(
            format("Failed to create instance with name \"%@\" since it is not of kind L4Filter.",
                   className));
        return nullptr;
    }
    // As for layouts: lookup and kind are settled, and buildReporting reports a failing factory
    // and answers nullptr.
    return buildReporting<L4Filter>(className, properties, found->filter);
}

}  // namespace kestrin::logging
