/*
 * Builds a logger-name filter from properties and decides each event by whether its logger name
 * contains the configured string anywhere, staying neutral otherwise.
 */
#include "logging/L4LoggerNameMatchFilter.h"

#include "logging/L4ConfigurationException.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4Properties.h"

namespace kestrin::logging {

L4LoggerNameMatchFilter::L4LoggerNameMatchFilter(const L4Properties& properties)
    : acceptOnMatch_(acceptOnMatchFrom(properties)),
      stringToMatch_(properties.stringForKey("StringToMatch", "")) {
    // An empty string is found in every name, so the properties constructor refuses it instead of
    // building a filter that matches all events.
    if (stringToMatch_.empty()) {
        L4LogLog::error("L4LoggerNameMatchFilter properties require a StringToMatch.");
        throw L4ConfigurationException("L4LoggerNameMatchFilter without StringToMatch");
    }
}

int L4LoggerNameMatchFilter::decide(const L4LoggingEvent& event) const {
    // Substring, not prefix: "net" matches "app.network.Client".
    if (event.loggerName().find(stringToMatch_) == std::string::npos) return kNeutral;
    return acceptOnMatch_ ? kAccept : kDeny;
}

}  // namespace kestrin::logging
