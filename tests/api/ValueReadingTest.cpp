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
    EXPECT_EQ(kestrin::readInt32(Value{{"id", 7}}, "missing"), 0);
    EXPECT_EQ(kestrin::readInt32(Value("not a dictionary"), "id"), 0);
}

TEST(ValueReading, WholeReadingKeeps64Bits) {
    EXPECT_EQ(kestrin::readUInt64(Value(4294967301ULL)), 4294967301ULL);
    EXPECT_EQ(kestrin::readUInt64(Value("18446744073709551615")), 18446744073709551615ULL);
    EXPECT_EQ(kestrin::readUInt64(Value("99999999999999999999999")), 18446744073709551615ULL);
    EXPECT_EQ(kestrin::readUInt64(Value(-3)), static_cast<uint64_t>(-3));
    EXPECT_EQ(kestrin::readUInt64(Value()), 0u);
}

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
