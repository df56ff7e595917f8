/*
 * Checks the readers that turn loosely typed Value entries into 32-bit integers, 64-bit numbers,
 * identifiers, booleans and strings. Each reader takes either a bare value or a dictionary plus a
 * key, and a missing key or a non-dictionary reads as the default. Most cases are table driven,
 * and each Value is streamed into the failure message so that a failing row can be found.
 */
#include "api/ValueReading.h"

#include <gtest/gtest.h>

using kestrin::Value;

TEST(ValueReading, IntegerReadingTruncatesTo32BitsAndSignExtends) {
    struct Case {
        Value value;
        int64_t expected;
    } cases[] = {
        {5, 5},
        {"42", 42},
        {" -7x", -7},
        {4294967301ULL, 5},
        {2147483648LL, -2147483648LL},
        {"4294967301", 5},
        {12.9, 12},
        {true, 1},
        {nullptr, 0},
        {"abc", 0},
        {Value::array(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrin::readInt32(c.value), c.expected) << c.value;
    EXPECT_EQ(kestrin::readInt32(Value{{"id", 7}}, "id"), 7);
    // A missing key and a non-dictionary both read as 0.
    EXPECT_EQ(kestrin::readInt32(Value{{"id", 7}}, "missing"), 0);
    EXPECT_EQ(kestrin::readInt32(Value("not a dictionary"), "id"), 0);
}

// The full width is kept, so 4294967301 stays as it is. A decimal string past the maximum clamps
// to 18446744073709551615, -3 wraps to 2^64-3, and an empty Value gives 0.
TEST(ValueReading, WholeReadingKeeps64Bits) {
    EXPECT_EQ(kestrin::readUInt64(Value(4294967301ULL)), 4294967301ULL);
    EXPECT_EQ(kestrin::readUInt64(Value("18446744073709551615")), 18446744073709551615ULL);
    EXPECT_EQ(kestrin::readUInt64(Value("99999999999999999999999")), 18446744073709551615ULL);
    EXPECT_EQ(kestrin::readUInt64(Value(-3)), static_cast<uint64_t>(-3));
    EXPECT_EQ(kestrin::readUInt64(Value()), 0u);
}

// Only non-negative whole numbers within 64 bits are accepted: integers, doubles with no fraction
// such as 7.0, and strings made only of digits. Null reads as 0, not as none. A leading sign or
// space, trailing letters, the empty string, booleans, containers and "18446744073709551616" (one
// past the maximum) are all refused.
TEST(ValueReading, IdentifiersAreWholeUnsigned64BitNumbersOrNone) {
    struct Case {
        Value value;
        std::optional<uint64_t> expected;
    } cases[] = {
        {nullptr, 0u},
        {3000000001u, 3000000001u},
        {4294967297u, 4294967297u},
        {18446744073709551615u, 18446744073709551615u},
        {"42", 42u},
        {"18446744073709551615", 18446744073709551615u},
        {7.0, 7u},
        // Refused: negative, fractional, out of range, not a number.
        {-1, std::nullopt},
        {-2147483647, std::nullopt},
        {1.5, std::nullopt},
        {-0.5, std::nullopt},
        {1e300, std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-3", std::nullopt},
        {" 3", std::nullopt},
        {"12abc", std::nullopt},
        {"", std::nullopt},
        {true, std::nullopt},
        {Value::array({1}), std::nullopt},
        {Value::object(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrin::readIdentifier(c.value), c.expected) << c.value;
    // Under a key: what cannot be an identifier reads as none, and so matches nothing.
    EXPECT_EQ(kestrin::readIdentifier(Value{{"id", 3000000001u}}, "id"), 3000000001u);
    EXPECT_EQ(kestrin::readIdentifier(Value{{"id", -5}}, "id"), 0u);
    EXPECT_EQ(kestrin::readIdentifier(Value{{"id", 7}}, "missing"), 0u);
}

// True, 1 and the string "true" read as true; 0, "0" and a missing key read as false. readString
// gives a number as its text, so 1 becomes "1", and a missing key gives nullopt.
TEST(ValueReading, BooleansAndStrings) {
    Value d = {{"t", true}, {"one", 1}, {"zero", 0}, {"s", "true"}, {"n", "0"}, {"txt", "x"}};
    EXPECT_TRUE(kestrin::readBool(d, "t"));
    EXPECT_TRUE(kestrin::readBool(d, "one"));
    EXPECT_FALSE(kestrin::readBool(d, "zero"));
    EXPECT_TRUE(kestrin::readBool(d, "s"));
    EXPECT_FALSE(kestrin::readBool(d, "n"));
    EXPECT_FALSE(kestrin::readBool(d, "missing"));
    EXPECT_EQ(kestrin::readString(d, "txt"), "x");
    EXPECT_EQ(kestrin::readString(d, "one"), "1");
    EXPECT_EQ(kestrin::readString(d, "missing"), std::nullopt);
}
