/*
 * Applies the "logging." part of a properties file to a logger store in three passes, run under
 * mutex_ by configure. Appenders come first, stored in appenders_ by name, because the logger pass
 * attaches appenders by looking them up there; then root and named loggers get their levels and
 * appenders; then additivity. An exception stops the remaining passes and is reported. appenders_
 * is emptied afterwards, so each configure call attaches only appenders it created itself.
 * configureOnceWithFileName is the start-up path, guarded by the store holding nothing but the
 * root.
 */
#include "logging/L4PropertyConfigurator.h"

#include "logging/L4Appender.h"
#include "logging/L4ClassRegistry.h"
#include "logging/L4ConfigurationException.h"
#include "logging/L4LogLog.h"
#include "logging/L4Logger.h"
#include "logging/L4LoggerStore.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace kestrin::logging {

namespace {

// Drops every white-space character, inner ones too: " INFO, A " gives "INFO,A".
std::string withoutWhiteSpace(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// For all-white-space text both iterators meet, so first < last fails and the result is empty.
std::string trimmed(const std::string& text) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    auto first = std::find_if(text.begin(), text.end(), notSpace);
    auto last = std::find_if(text.rbegin(), text.rend(), notSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::shared_ptr<L4PropertyConfigurator> L4PropertyConfigurator::propertyConfiguratorWithFileName(
    const std::string& fileName) {
    return std::make_shared<L4PropertyConfigurator>(L4Properties::propertiesWithFileName(fileName));
}

std::shared_ptr<L4PropertyConfigurator> L4PropertyConfigurator::propertyConfiguratorWithProperties(
    const L4Properties& properties) {
    return std::make_shared<L4PropertyConfigurator>(properties);
}

// Only the subset is kept, so every later lookup uses keys with "logging." already removed.
L4PropertyConfigurator::L4PropertyConfigurator(const L4Properties& properties)
    : properties_(properties.subsetForPrefix(kPrefix)) {}

void L4PropertyConfigurator::configure() {
    configure(L4LoggerStore::defaultStore());
}

void L4PropertyConfigurator::configure(L4LoggerStore& store) {
    // appenders_ is shared across the passes, so concurrent configure calls on one configurator
    // are serialised.
    std::lock_guard lock(mutex_);
    try {
        configureAppenders();
        configureLoggers(store);
        configureAdditivity(store);
    } catch (const std::exception& e) {
        L4LogLog::error("Logging configuration stopped", e);
    }
    // Cleared even after an exception, so a later call cannot attach appenders left from this one.
    appenders_.clear();
}

bool L4PropertyConfigurator::configureOnceWithFileName(const std::string& fileName) {
    try {
        L4LoggerStore& store = L4LoggerStore::defaultStore();
        // Any logger besides the root means configuration already happened; the file is then not
        // even read.
        if (!store.holdsOnlyRoot()) return false;
        propertyConfiguratorWithFileName(fileName)->configure(store);
        return true;
    } catch (const std::exception& e) {
        SystemLog::write(format("Unexpected exception configuring logging %@", e.what()));
    }
    return false;
}

void L4PropertyConfigurator::configureAppenders() {
    L4Properties appenderProperties = properties_.subsetForPrefix("appender.");
    auto& registry = L4ClassRegistry::shared();
    // The keys include "A" as well as "A.layout" and the like; keys with a dot are an appender's
    // own settings, so only bare names define appenders.
    for (const std::string& name : appenderProperties.allKeys()) {
        if (name.find('.') != std::string::npos) continue;
        const std::string className = trimmed(appenderProperties.stringForKey(name, ""));
        // No kind means the class is unknown; a kind other than Appender means the name belongs to
        // another sort of class.
        auto kind = registry.kindOf(className);
        if (!kind) {
            L4LogLog::error(
                format("Cannot find %@ class with name: \"%@\".", "L4Appender", className));
            continue;
        }
        if (*kind != L4ClassRegistry::Kind::Appender) {
            L4LogLog::error(
                format("Failed to create instance with name \"%@\" since it does not "
                       "conform to the %@ protocol.",
                       className, "L4Appender"));
            continue;
        }
        // Built before the try so both catch clauses report the same text.
        const std::string failure =
            format("Error while creating appender \"%@\" with name \"%@\".", className, name);
        try {
            // The appender gets its own keys with "A." removed, such as "layout" and
            // "layout.ConversionPattern".
            auto appender =
                registry.makeAppender(className, appenderProperties.subsetForPrefix(name + "."));
            if (!appender) {
                L4LogLog::error(failure);
                continue;
            }
            appender->setName(name);
            L4LogLog::debug(format("Created appender \"%@\" of class %@.", name, className));
            appenders_[name] = std::move(appender);
        } catch (const L4ConfigurationException&) {
            L4LogLog::error(failure);
        } catch (const std::exception& e) {
            L4LogLog::error(failure, e);
        }
    }
}

// The root logger has its own key; the "logger." keys then name other loggers, handled in key
// order.
void L4PropertyConfigurator::configureLoggers(L4LoggerStore& store) {
    if (auto value = properties_.stringForKey("rootLogger"))
        configureLogger(store.rootLogger(), *value);
    L4Properties loggerProperties = properties_.subsetForPrefix("logger.");
    for (const std::string& name : loggerProperties.allKeys()) {
        L4Logger* logger = store.loggerForName(name);
        // A name the store cannot resolve to a logger is skipped silently.
        if (logger) configureLogger(logger, loggerProperties.stringForKey(name, ""));
    }
}

// "INFO, A, B" => level INFO, appenders A and B attached.
void L4PropertyConfigurator::configureLogger(L4Logger* logger, const std::string& value) {
    const std::string compact = withoutWhiteSpace(value);
    if (compact.empty()) {
        L4LogLog::error(
            format("Invalid config string(Logger = %@): \"%@\".", logger->name(), value));
        return;
    }
    size_t start = 0;
    bool first = true;
    // "<=" lets a trailing comma yield one last empty item. Tracing "INFO,A": "INFO" sets start to
    // 5; no further comma, so comma becomes 6, the item is "A" and start becomes 7, ending the
    // loop.
    while (start <= compact.size()) {
        size_t comma = compact.find(',', start);
        if (comma == std::string::npos) comma = compact.size();
        const std::string item = compact.substr(start, comma - start);
        start = comma + 1;
        // The first item is always the level, even when empty; "INHERITED" in any case leaves the
        // logger's level as it is.
        if (first) {
            first = false;
            if (strcasecmp(item.c_str(), "INHERITED") != 0) {
                logger->setLevel(L4Level::levelWithName(item));
                L4LogLog::debug(format("Logger %@ set to %@.", logger->name(),
                                       L4Level::levelWithName(item).stringValue()));
            }
            continue;
        }
        if (item.empty()) continue;  // "INFO, A," has no third appender
        // Only appenders created in this configure call can be attached; any other name is
        // reported and skipped.
        auto it = appenders_.find(item);
        if (it == appenders_.end()) {
            L4LogLog::error(format("Invalid appender: \"%@\".", item));
            continue;
        }
        logger->addAppender(it->second);
        L4LogLog::debug(format("Appender %@ attached to logger %@.", item, logger->name()));
    }
}

// Only "true" or "false", in any case, change additivity; other text is reported and changes
// nothing, and an unknown logger is skipped silently.
void L4PropertyConfigurator::configureAdditivity(L4LoggerStore& store) {
    L4Properties additivity = properties_.subsetForPrefix("additivity.");
    for (const std::string& name : additivity.allKeys()) {
        const std::string value = trimmed(additivity.stringForKey(name, ""));
        L4Logger* logger = store.loggerForName(name);
        if (!logger) continue;
        if (strcasecmp(value.c_str(), "true") == 0) {
            logger->setAdditivity(true);
        } else if (strcasecmp(value.c_str(), "false") == 0) {
            logger->setAdditivity(false);
        } else {
            L4LogLog::error(format("Invalid additivity value for logger %@: \"%@\".", name, value));
        }
    }
}

}  // namespace kestrin::logging
