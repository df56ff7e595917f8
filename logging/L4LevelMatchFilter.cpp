/*
 * Builds the level-match filter from properties and decides each event by comparing its level with
 * the level to match.
 */
#include "logging/L4LevelMatchFilter.h"

#include "logging/L4ConfigurationException.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4Properties.h"

namespace kestrin::logging {

L4LevelMatchFilter::L4LevelMatchFilter(const L4Properties& properties)
    : acceptOnMatch_(acceptOnMatchFrom(properties)), levelToMatch_(nullptr) {
    auto name = properties.stringForKey("LevelToMatch");
    if (!name || name->empty()) {
        L4LogLog::error("L4LevelMatchFilter properties require a LevelToMatch.");
        throw L4ConfigurationException("L4LevelMatchFilter without LevelToMatch");
    }
    // An unknown name does not fail here: levelWithName falls back to DEBUG, so "VERBOSE" makes
    // the filter match DEBUG events.
    levelToMatch_ = &L4Level::levelWithName(*name);
}

int L4LevelMatchFilter::decide(const L4LoggingEvent& event) const {
    // ALL is checked first, so it decides every event whatever that event's level is.
    if (*levelToMatch_ == L4Level::all() || event.level() == *levelToMatch_)
        return acceptOnMatch_ ? kAccept : kDeny;
    return kNeutral;
}

}  // namespace kestrin::logging
