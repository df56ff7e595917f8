/*
 * Builds the range filter from properties, where a missing or empty bound leaves that side open,
 * and decides events by their integer level.
 */
#include "logging/L4LevelRangeFilter.h"

#include "logging/L4LoggingEvent.h"
#include "logging/L4Properties.h"

namespace kestrin::logging {

namespace {
const L4Level* optionalLevel(const L4Properties& properties, const std::string& key) {
    auto name = properties.stringForKey(key);
    return name && !name->empty() ? &L4Level::levelWithName(*name) : nullptr;
}
}  // namespace

L4LevelRangeFilter::L4LevelRangeFilter(const L4Properties& properties)
    : acceptOnMatch_(acceptOnMatchFrom(properties)),
      minimum_(optionalLevel(properties, "MinimumLevel")),
      maximum_(optionalLevel(properties, "MaximumLevel")) {}

int L4LevelRangeFilter::decide(const L4LoggingEvent& event) const {
    int level = event.level().intValue();
    // Both bounds are inclusive. With MinimumLevel INFO (20) and MaximumLevel ERROR (40), a WARN
    // event (30) is decided and a DEBUG event (10) gets neutral.
    if (minimum_ && level < minimum_->intValue()) return kNeutral;
    if (maximum_ && level > maximum_->intValue()) return kNeutral;
    return acceptOnMatch_ ? kAccept : kDeny;
}

}  // namespace kestrin::logging
