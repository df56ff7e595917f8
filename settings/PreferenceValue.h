#pragma once

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// How the typed preference getters read a stored value. The plug-in writes every key with its
// own type; a value of another type (a hand-edited file) is read as follows:
//   boolean:  numbers are true when not 0; the texts "yes"/"true" (any case) and non-zero
//             integer texts are true, other texts false; lists and dictionaries give the default.
//   integer:  booleans give 0/1, reals are truncated (NaN gives 0, clamped to 64 bits), integer
//             texts are parsed; anything else gives 0.
//   float:    numbers and booleans convert, number texts are parsed; anything else gives 0.
//   string:   only strings.
class PreferenceValue {
  public:
    static bool toBool(const std::optional<Value>& value, bool defaultValue = false);
    static std::int64_t toInteger(const std::optional<Value>& value);
    static float toFloat(const std::optional<Value>& value);
    static std::optional<std::string> toString(const std::optional<Value>& value);
    // The strings of a stored list; entries of other types are skipped.
    static std::vector<std::string> toStringList(const std::optional<Value>& value);
    // A service identifier from a stored integer; negative values give 0.
    static std::uint64_t toIdentifier(const std::optional<Value>& value);

    // A single-precision number as it is stored: the shortest decimal that reads back as the
    // same float, so 0.2f is stored as 0.2.
    static Value fromFloat(float value);
    static Value fromIdentifier(std::uint64_t id);
    static Value fromStringList(const std::vector<std::string>& list);
};

}  // namespace kestrin
