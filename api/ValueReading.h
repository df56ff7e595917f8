#pragma once

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

// The service records' reading rules for answer values.
//
// Integer reading: a number or a numeric string, truncated to a signed 32-bit integer and then
// sign-extended; 0 when missing or not numeric. Identifiers above 2^31 therefore do not survive
// it: use readUInt64 where a value must be read whole.
//   5 => 5, "42" => 42, " -7x" => -7, 4294967301 => 5, 2147483648 => -2147483648, null => 0
int64_t readInt32(const Value& value);
// The value under the key of a dictionary, read as above (0 when not a dictionary).
int64_t readInt32(const Value& dictionary, const char* key);

// The full unsigned 64-bit value of a number or numeric string; 0 when missing or not numeric.
uint64_t readUInt64(const Value& value);

// Identifier reading (galleries, categories, subcategories, share groups, templates, themes,
// images): a whole number from 0 to 2^64-1, as a JSON number or a decimal string. Missing (null)
// gives 0, "none"; anything else is no identifier (nullopt).
//   3000000001 => 3000000001, "42" => 42, 7.0 => 7, -1 => nullopt, 1.5 => nullopt,
//   "18446744073709551616" => nullopt, "12abc" => nullopt, true => nullopt
std::optional<uint64_t> readIdentifier(const Value& value);
// The identifier under the key of a dictionary; an unreadable one is logged and reads as 0,
// so that it matches nothing and nothing is sent there.
uint64_t readIdentifier(const Value& dictionary, const char* key);

// JSON true, or a number other than 0 (also a numeric string), is true; everything else false.
bool readBool(const Value& dictionary, const char* key);

// The string under the key, or absent (numbers are given as their decimal text).
std::optional<std::string> readString(const Value& dictionary, const char* key);

// The value under the key, or null when missing or when `dictionary` is not a dictionary.
const Value& valueForKey(const Value& dictionary, const char* key);

}  // namespace kestrin
