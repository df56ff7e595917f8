/*
 * Reads the AcceptOnMatch property that filter subclasses share when they are built from
 * properties.
 */
#include "logging/L4Filter.h"

#include "logging/L4Properties.h"

namespace kestrin::logging {

bool L4Filter::acceptOnMatchFrom(const L4Properties& properties) {
    return properties.boolForKey("AcceptOnMatch", true);
}

}  // namespace kestrin::logging
