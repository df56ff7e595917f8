#include "fuzz/FuzzEntries.h"

#include "logging/L4LoggerStore.h"
#include "logging/L4Properties.h"
#include "logging/L4PropertyConfigurator.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

namespace kestrin::fuzz {

void loggingProperties(std::string_view data) {
    using namespace kestrin::logging;
    const std::string text(data);
    L4Properties properties = L4Properties::propertiesWithText(text);
    for (const auto& key : properties.allKeys()) (void)properties.stringForKey(key);
    // A file appender would write where the input says: every other part of the configuration
    // is read, but no text that could name a file appender goes on.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("file") != std::string::npos) return;
    L4LoggerStore store;
    try {
        L4PropertyConfigurator(properties).configure(store);
    } catch (const std::exception&) {
        // Refusing a configuration with an exception is an answer too.
    }
}

}  // namespace kestrin::fuzz
