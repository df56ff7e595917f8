#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kestrin {

// Dictionaries, lists and scalars of property-list data: host properties, service answers,
// preferences, user info.
using Value = nlohmann::json;

// The text of a value as a "%@" argument shows it: strings without quotes, everything else as JSON.
std::string valueText(const Value& value);

}  // namespace kestrin
