// Boolean and integer flag values: accepted spellings, and the error texts for the rest.

#include <gtest/gtest.h>

#include "shell/flag_scalars.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

// Table-driven checks that a flag's text becomes an int or a bool, or else an error whose whole
// message is compared. An integer row carries the text, the number wanted and the reason wanted.
// An empty reason marks a row that must parse, and only then is the number looked at. The boolean
// test loops over its spellings directly, since either value has its own short list.
struct IntCase {
  const char* text;
  int value;           // when reason is empty
  const char* reason;  // "invalid syntax", "value out of range", or "" for success
};

class ParseFlagIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParseFlagIntTest, ReadsPrefixesUnderscoresAndRange) {
  const IntCase& c = GetParam();
  auto parsed = parseFlagInt(c.text);
  // The reason is a C string, so it is wrapped in a view to test its text and not its pointer.
  if (std::string_view(c.reason).empty()) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, c.value);
  } else {
    ASSERT_FALSE(parsed.has_value()) << *parsed;
    // The message repeats the input as typed, so the row " 1" expects the leading space inside the
    // quotes.
    EXPECT_EQ(parsed.error().message(), std::string("strconv.ParseInt: parsing \"") + c.text + "\": " + c.reason);
  }
}

// A leading 0 means octal, so "017" gives 15 and "09" fails on the digit 9. An underscore may
// follow a prefix or stand between digits, but not lead, trail or double. The lowest int is
// written as -2147483647 - 1 because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFlagIntTest,
    ::testing::Values(IntCase{"8200", 8200, ""}, IntCase{"+8", 8, ""}, IntCase{"-8", -8, ""}, IntCase{"0", 0, ""},
                      IntCase{"0x1F", 31, ""}, IntCase{"0o17", 15, ""}, IntCase{"017", 15, ""}, IntCase{"0b101", 5, ""},
                      IntCase{"1_000", 1000, ""}, IntCase{"0x_1f", 31, ""}, IntCase{"2147483647", 2147483647, ""},
                      IntCase{"-2147483648", -2147483647 - 1, ""}, IntCase{"", 0, "invalid syntax"},
                      IntCase{"x", 0, "invalid syntax"}, IntCase{"12a", 0, "invalid syntax"},
                      IntCase{" 1", 0, "invalid syntax"}, IntCase{"+", 0, "invalid syntax"},
                      IntCase{"--1", 0, "invalid syntax"}, IntCase{"0x", 0, "invalid syntax"},
                      IntCase{"09", 0, "invalid syntax"}, IntCase{"1__0", 0, "invalid syntax"},
                      IntCase{"_1", 0, "invalid syntax"}, IntCase{"1_", 0, "invalid syntax"},
                      IntCase{"2147483648", 0, "value out of range"}, IntCase{"-2147483649", 0, "value out of range"},
                      IntCase{"99999999999999999999", 0, "value out of range"},
                      // Overflow is reported even when a bad digit follows.
                      IntCase{"99999999999999999999x", 0, "value out of range"}),
    [](const auto& p) { return keepctl::testing::numberedName(p.index, p.param.text); });

TEST(ParseFlagBool, AcceptsTheSixSpellingsOfEachValueOnly) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseFlagBool(yes), true) << yes;
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseFlagBool(no), false) << no;
  // "tRUE" shows that case is not simply ignored, and " true" that blanks are not trimmed.
  for (const char* bad : {"", "yes", "on", "tRUE", "2", " true"}) {
    auto parsed = parseFlagBool(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().message(), std::string("strconv.ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

}  // namespace
}  // namespace keepctl
