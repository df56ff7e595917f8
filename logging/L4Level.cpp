#include "logging/L4Level.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrin::logging {

const L4Level& L4Level::off() {
    static const L4Level level(99, "OFF", 0);
    return level;
}
const L4Level& L4Level::fatal() {
    static const L4Level level(50, "FATAL", 0);
    return level;
}
const L4Level& L4Level::error() {
    static const L4Level level(40, "ERROR", 3);
    return level;
}
const L4Level& L4Level::warn() {
    static const L4Level level(30, "WARN", 4);
    return level;
}
const L4Level& L4Level::info() {
    static const L4Level level(20, "INFO", 6);
    return level;
}
const L4Level& L4Level::debug() {
    static const L4Level level(10, "DEBUG", 7);
    return level;
}
const L4Level& L4Level::all() {
    static const L4Level level(0, "ALL", 7);
    return level;
}

namespace {
std::array<const L4Level*, 7> allLevels() {
    return {&L4Level::off(),  &L4Level::fatal(), &L4Level::error(), &L4Level::warn(),
            &L4Level::info(), &L4Level::debug(), &L4Level::all()};
}
}  // namespace

const L4Level& L4Level::levelWithName(const std::string& name, const L4Level& defaultLevel) {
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
