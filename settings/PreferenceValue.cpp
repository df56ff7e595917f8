/*
 * Converts stored preference values into the types the getters return, accepting values of the
 * wrong type, and turns floats, identifiers and string lists into the form they are stored in.
 * Texts are parsed only when the whole text is a number: whitespace around it and one leading '+'
 * are allowed, and anything left over rejects it.
 */
#include "settings/PreferenceValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace kestrin {

namespace {

// Casting to unsigned char keeps std::isspace defined for bytes above 127.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::int64_t> integerText(std::string_view s) {
    s = trimmed(s);
    // std::from_chars takes a '-' but not a '+', so the plus is removed first: " +42 " gives 42.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text left unparsed or out of range gives nothing: "4x", "" and "99999999999999999999" all
    // give nullopt.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> realText(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::int64_t clampedInteger(double d) {
    if (std::isnan(d)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double hi = 9223372036854775807.0;  // rounds to 2^63
    // Values at or past either bound cannot be cast to int64, so they take the bound (1e19 gives
    // INT64_MAX); inside, the cast truncates toward zero, so -3.7 gives -3.
    if (d <= lo) return std::numeric_limits<std::int64_t>::min();
    if (d >= hi) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(d);
}

}  // namespace

bool PreferenceValue::toBool(const std::optional<Value>& value, bool defaultValue) {
    if (!value) return defaultValue;
    const Value& v = *value;
    if (v.is_boolean()) return v.get<bool>();
    // NaN is not equal to 0.0, so a stored NaN reads as true.
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return toInteger(value) != 0;
    if (v.is_string()) {
        // Matching ignores case and surrounding whitespace; any other text counts only if it is a
        // non-zero integer, so " TRUE " and "7" are true and "no" or "2.5" false.
        std::string s(trimmed(v.get_ref<const std::string&>()));
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (s == "yes" || s == "true") return true;
        auto n = integerText(s);
        return n && *n != 0;
    }
    return defaultValue;
}

std::int64_t PreferenceValue::toInteger(const std::optional<Value>& value) {
    if (!value) return 0;
    const Value& v = *value;
    // Tested before the signed case so an unsigned value above INT64_MAX clamps to INT64_MAX.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return clampedInteger(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // A text that is not a whole integer, or that overflows, gives 0.
    if (v.is_string()) return integerText(v.get_ref<const std::string&>()).value_or(0);
    return 0;
}

float PreferenceValue::toFloat(const std::optional<Value>& value) {
    if (!value) return 0.0f;
    const Value& v = *value;
    if (v.is_number()) return static_cast<float>(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
    // Parsed by realText, so "0.3" gives 0.3f and "abc" gives 0.
    if (v.is_string())
        return static_cast<float>(realText(v.get_ref<const std::string&>()).value_or(0.0));
    return 0.0f;
}

std::optional<std::string> PreferenceValue::toString(const std::optional<Value>& value) {
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

std::vector<std::string> PreferenceValue::toStringList(const std::optional<Value>& value) {
    std::vector<std::string> out;
    // A missing value, or one that is not a list, gives an empty vector.
    if (!value || !value->is_array()) return out;
    for (const auto& v : *value)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::uint64_t PreferenceValue::toIdentifier(const std::optional<Value>& value) {
    // An unsigned stored value goes straight to identifierFromStored; other values go through
    // toInteger first.
    if (value && value->is_number_unsigned())
        return identifierFromStored(value->get<std::uint64_t>());
    std::int64_t n = toInteger(value);
    // Earlier versions stored identifiers above 2^31 sign-extended, or as negative numbers.
    if (n < 0) return n >= INT32_MIN ? identifierFromStored(n) : 0;
    return identifierFromStored(static_cast<std::uint64_t>(n));
}

Value PreferenceValue::fromFloat(float value) {
    // Non-finite values are stored directly as doubles.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buf[64];
    // to_chars without a format writes the shortest text that reads back as this float; parsing
    // that text as a double keeps the decimal value rather than the float's binary value widened.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    double d = 0;
    std::from_chars(buf, end, d);
    return d;
}

Value PreferenceValue::fromIdentifier(std::uint64_t id) {
    // Identifiers that fit in int64 are stored signed; only larger ones are stored unsigned.
    if (id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(id);
    return id;
}

Value PreferenceValue::fromStringList(const std::vector<std::string>& list) {
    Value out = Value::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

}  // namespace kestrin
