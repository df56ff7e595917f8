/*
 * Converts loosely typed answer values into integers, identifiers, booleans and strings, each with
 * a fixed fallback. Every keyed reader goes through valueForKey, which gives a shared null for a
 * missing key or a non-dictionary, so each reader only decides what every value type maps to.
 * readInt32 wraps floats and numeric strings through wrapToInt32 to the low 32 bits. readUInt64
 * saturates at the largest unsigned value, while readIdentifier refuses anything that is not an
 * exact non-negative whole number.
 */
#include "api/ValueReading.h"

#include "logging/Log.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace kestrin {

namespace {

// A function-local static null outlives every caller, so valueForKey can hand back a reference
// even when nothing is found.
const Value& nullValue() {
    static const Value none;
    return none;
}

// Leading optional white space and sign, then digits; saturates instead of overflowing.
std::optional<long double> parseLeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // No digit right after the optional sign, as in "", "-x" or "abc", means no number; readBool
    // then falls back to its text rules.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    long double v = 0;
    // Reading stops at the first non-digit, so " -7x" gives -7; a very long digit run grows in
    // long double instead of wrapping.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        v = v * 10 + (text[i++] - '0');
    return negative ? -v : v;
}

int64_t wrapToInt32(long double v) {
    // Infinity and NaN read as 0.
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    // Keep the low 32 bits, as a cast of the full value would.
    long double m = std::fmod(v, 4294967296.0L);
    // fmod keeps the sign of v: for -1 it gives -1, which becomes 4294967295, whose low 32 bits
    // read back as -1.
    if (m < 0) m += 4294967296.0L;
    auto low = static_cast<uint32_t>(static_cast<uint64_t>(m));
    // The low word is reinterpreted as signed: 4294967301 leaves 5, and 2147483648 leaves
    // 0x80000000, which reads as -2147483648.
    return static_cast<int64_t>(static_cast<int32_t>(low));
}

}  // namespace

int64_t readInt32(const Value& value) {
    // Integer JSON numbers are cast straight to int32, keeping their low 32 bits, as wrapToInt32
    // does for the other kinds.
    if (value.is_number_unsigned())
        return static_cast<int64_t>(static_cast<int32_t>(value.get<uint64_t>()));
    if (value.is_number_integer())
        return static_cast<int64_t>(static_cast<int32_t>(value.get<int64_t>()));
    if (value.is_number_float()) return wrapToInt32(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        auto n = parseLeadingNumber(value.get<std::string>());
        return n ? wrapToInt32(*n) : 0;
    }
    return 0;
}

int64_t readInt32(const Value& dictionary, const char* key) {
    return readInt32(valueForKey(dictionary, key));
}

uint64_t readUInt64(const Value& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return static_cast<uint64_t>(value.get<int64_t>());
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The negated test also sends NaN, negatives and 0 to 0.
        if (!(d > 0)) return 0;
        // The literal rounds to 2^64 as a double, so 2^64 and above saturate rather than reach an
        // out-of-range cast.
        if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(d);
    }
    if (value.is_string()) {
        // No sign is accepted here: "-5" stops at the '-' and gives 0.
        const std::string& s = value.get_ref<const std::string&>();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        uint64_t v = 0;
        for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
            uint64_t digit = static_cast<uint64_t>(s[i] - '0');
            // v * 10 + digit would pass the maximum exactly when v > (max - digit) / 10; that case
            // saturates, so "18446744073709551616" gives the maximum.
            if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10)
                return std::numeric_limits<uint64_t>::max();
            v = v * 10 + digit;
        }
        return v;
    }
    return 0;
}

std::optional<uint64_t> readIdentifier(const Value& value) {
    // Missing means the identifier 0, "none", which is kept apart from an unreadable value
    // (nullopt).
    if (value.is_null()) return 0;
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        if (n < 0) return std::nullopt;
        return static_cast<uint64_t>(n);
    }
    if (value.is_number_float()) {
        // Above 2^53 a double no longer holds every whole number: it cannot name one exactly.
        const double d = value.get<double>();
        // The negated test also refuses NaN; 2^53 itself still passes, and 7.0 gives 7 while 1.5
        // is refused.
        if (!(d >= 0) || d > 9007199254740992.0 || std::trunc(d) != d) return std::nullopt;
        return static_cast<uint64_t>(d);
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        // The largest 64-bit value has 20 digits, so longer text cannot fit; empty text, spaces
        // and signs are refused too.
        if (s.empty() || s.size() > 20) return std::nullopt;
        uint64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto digit = static_cast<uint64_t>(c - '0');
            // The same overflow test as readUInt64, but an overflow refuses the value instead of
            // saturating.
            if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
            v = v * 10 + digit;
        }
        return v;
    }
    return std::nullopt;
}

uint64_t readIdentifier(const Value& dictionary, const char* key) {
    const Value& value = valueForKey(dictionary, key);
    auto id = readIdentifier(value);
    if (!id) {
        // Logs an excerpt of the refused value under the records' logger before it reads as 0.
        L4_WARN_TO(logging::L4Logger::loggerForClassName("Object.VXSmugMugObject"),
                   "Ignoring an identifier that is none: %@", valueExcerpt(value, 64));
        return 0;
    }
    return *id;
}

bool readBool(const Value& dictionary, const char* key) {
    const Value& v = valueForKey(dictionary, key);
    if (v.is_boolean()) return v.get<bool>();
    // Any JSON number is compared as a double: 0.0 is false, 2 and -0.5 are true.
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        auto n = parseLeadingNumber(v.get<std::string>());
        // A numeric string goes by its leading number: " 0" is false, "-3" is true.
        if (n) return *n != 0;
        // Text booleans as the service may send them.
        std::string s = v.get<std::string>();
        // Otherwise only a leading Y, y, T or t counts: "yes" and "True" are true, "no" and "" are
        // false.
        return !s.empty() && (s[0] == 'Y' || s[0] == 'y' || s[0] == 'T' || s[0] == 't');
    }
    return false;
}

std::optional<std::string> readString(const Value& dictionary, const char* key) {
    const Value& v = valueForKey(dictionary, key);
    if (v.is_string()) return v.get<std::string>();
    // Numbers and booleans come back as their dumped JSON text, for example 42 as "42".
    if (v.is_number() || v.is_boolean()) return v.dump();
    return std::nullopt;
}

const Value& valueForKey(const Value& dictionary, const char* key) {
    // Arrays, strings and null all yield the shared null rather than a lookup.
    if (!dictionary.is_object()) return nullValue();
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullValue() : *it;
}

}  // namespace kestrin
