/*
 * Looks up one of the seven shared level instances by name or by integer, and falls back to the
 * caller's default when nothing matches.
 */
#include "logging/L4Level.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrin::logging {

namespace {
// The seven names and the seven values are all distinct, so the first match in this list is the
// only one.
std::array<const L4Level*, 7> allLevels() {
    return {&L4Level::off(),  &L4Level::fatal(), &L4Level::error(), &L4Level::warn(),
            &L4Level::info(), &L4Level::debug(), &L4Level::all()};
}
}  // namespace

const L4Level& L4Level::levelWithName(const std::string& name, const L4Level& defaultLevel) {
    // Going through unsigned char keeps toupper defined for bytes above 127; for example, "warn"
    // becomes "WARN" and matches.
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const L4Level* level : allLevels())
        if (level->name_ == upper) return *level;
    return defaultLevel;
}

const L4Level& L4Level::levelWithInt(int value, const L4Level& defaultLevel) {
    for (const L4Level* level : allLevels())
        if (level->intValue_ == value) return *level;
    return defaultLevel;
}

}  // namespace kestrin::logging
