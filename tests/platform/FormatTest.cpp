/*
 * Checks kestrin::format, a printf-style formatter whose %@ prints any argument as text. Strings
 * print as themselves, bools as 1, a Value as JSON unless it holds a plain string, objects and
 * shared pointers through description(), and null pointers as (null). Missing arguments and
 * unknown specifiers degrade instead of failing. setError and KError's default localized
 * description are checked too.
 */
#include "platform/Format.h"
#include "platform/KError.h"

#include <gtest/gtest.h>

#include <memory>

using kestrin::format;

namespace {
struct Described {
    std::string description() const { return "described"; }
};
}  // namespace

TEST(Format, MatchesPrintfWithObjectsAsText) {
    std::shared_ptr<Described> none;
    // 3145728 / 1048576 is exactly 3, so %0.2f gives 3.00.
    EXPECT_EQ(format("%0.2f Mb", 3145728.0 / 1048576), "3.00 Mb");
    EXPECT_EQ(format("image at index %d %d %d %@", 3, 1024L, 0ULL, std::string("a/b.jpg")),
              "image at index 3 1024 0 a/b.jpg");
    EXPECT_EQ(format("%@ and %@", "text", Described{}), "text and described");
    EXPECT_EQ(format("%@", none), "(null)");
    EXPECT_EQ(format("%@", std::make_shared<Described>()), "described");
    // %@ takes a width and the minus flag: "ab" is padded on the right to six characters, "cd" on
    // the left.
    EXPECT_EQ(format("%@|%-6@|%6@", 42, "ab", "cd"), "42|ab    |    cd");
    EXPECT_EQ(format("%ld%%", 50L), "50%");
    // The BSD %qu form is accepted as 64-bit, and the largest unsigned 64-bit value prints in
    // full.
    EXPECT_EQ(format("%lu %qu %llu", 1UL, 2ULL, 18446744073709551615ULL),
              "1 2 18446744073709551615");
    EXPECT_EQ(format("%05d|%x|%s", 42, 255, std::string("s")), "00042|ff|s");
    EXPECT_EQ(format("%@", kestrin::Value{{"a", 1}}), "{\"a\":1}");
    EXPECT_EQ(format("%@", kestrin::Value("plain")), "plain");
    EXPECT_EQ(format("%@", true), "1");
}

TEST(Format, SurvivesMissingArgumentsAndOddSpecifiers) {
    // A missing integer prints as 0 and a missing object as nothing.
    EXPECT_EQ(format("%d and %@"), "0 and ");
    EXPECT_EQ(format("ends with %"), "ends with %");
    EXPECT_EQ(format("%y stays", 1), "%y stays");
    EXPECT_EQ(format("no args"), "no args");
}

TEST(KError, OutParameterIsFilledOnlyWhenGiven) {
    // A null out-parameter is allowed and simply drops the error.
    kestrin::setError(nullptr, kestrin::KError("d", 1));
    std::optional<kestrin::KError> slot;
    kestrin::setError(&slot,
                      kestrin::KError("d", 61, {{kestrin::kLocalizedDescriptionKey, "Bad"}}));
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->code, 61);
    EXPECT_EQ(slot->localizedDescription(), "Bad");
    // Without a localized description, the text is built from the domain and the code.
    EXPECT_EQ(kestrin::KError("dom", 3).localizedDescription(),
              "The operation couldn't be completed. (dom error 3.)");
}
