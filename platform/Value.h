#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin {

// Dictionaries, lists and scalars of property-list data: host properties, service answers,
// preferences, user info.
using Value = nlohmann::json;

// Deepest nesting of arrays and dictionaries accepted from outside text. Answers the service
// really sends nest a handful of levels; copying, comparing and writing a value recurse.
inline constexpr int kMaxValueDepth = 64;
// How much of a value or an answer text a log line or an error record shows.
inline constexpr size_t kExcerptBytes = 512;

// Parses JSON text from outside. Malformed text, and text nested deeper than `maxDepth`,
// gives a discarded value (is_discarded()), never an exception.
Value parseJson(std::string_view text, int maxDepth = kMaxValueDepth);

// The text of a value as a "%@" argument shows it: strings without quotes, everything else as JSON
// (at most a few KiB of it, like valueExcerpt).
std::string valueText(const Value& value);

// The value's JSON text cut after about `maxBytes` bytes (the cut marked by "..."), without
// writing the rest first: {"a":[1,2]} stays whole, a 50 MB list becomes its first elements.
std::string valueExcerpt(const Value& value, size_t maxBytes = kExcerptBytes);

// The first `maxBytes` bytes of a text, cut at a character boundary and marked by "...".
std::string textExcerpt(std::string_view text, size_t maxBytes = kExcerptBytes);

// An identifier as earlier versions stored it: they read identifiers as signed 32-bit numbers,
// so gallery 3000000001 was stored sign-extended as 18446744072414584321 (or as -1294967295).
// Such values give the 32-bit identifier back; every other value is itself.
uint64_t identifierFromStored(uint64_t stored);
uint64_t identifierFromStored(int64_t stored);

}  // namespace kestrin
