/*
 * Pins down how the string helpers treat Unicode text, broken UTF-8 and edge-case input. Four
 * helpers run through tables: a parameterized suite compares one call with the expected value of
 * each row, and the row's index and input go into the test name. Splitting, padding and trimming
 * of listed characters need few cases and use plain tests. Nothing is shared between tests, so a
 * row can be added or moved freely, though moving one changes the index its name is built from.
 */
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

struct TextCase {
  std::string input;
  // For the quoting suite this includes the surrounding quotes and the escapes.
  std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be dumped as the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << quoteText(c.input); }

class TrimSpaceTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TrimSpaceTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trimSpace(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimSpaceTest,
                         ::testing::Values(TextCase{"  hello \t\r\n", "hello"}, TextCase{"", ""}, TextCase{" \t ", ""},
                                           TextCase{"a b", "a b"},
                                           // no-break, ideographic, line separator, next line, thin space
                                           TextCase{"\u00a0x\u3000", "x"}, TextCase{"\u2028x\u0085", "x"},
                                           TextCase{"\u2009 x \u2009", "x"}, TextCase{"\u3000\u3000", ""},
                                           // a zero-width space is not white space
                                           TextCase{"\u200bx\u200b", "\u200bx\u200b"},
                                           // multi-byte letters next to the edges survive whole
                                           TextCase{" é ", "é"}, TextCase{"x\u00e9\u00a0", "x\u00e9"},
                                           // invalid bytes are not white space and stay as they are
                                           TextCase{"\xff ", "\xff"}, TextCase{" \xc2", "\xc2"},
                                           TextCase{"\xa0x", "\xa0x"}, TextCase{"x\x80\x85", "x\x80\x85"}),
                         [](const auto& p) { return testing::numberedName(p.index, p.param.input); });

class ToLowerTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ToLowerTest, LowerCasesByUnicodeRules) { EXPECT_EQ(toLower(GetParam().input), GetParam().expected); }

// Mapping goes character by character, without context: the last Σ becomes σ, not the word-final
// ς, and İ becomes a bare i with no combining dot. Byte length may shrink, as ẞ takes three bytes
// and ß two, so the result can't be assumed to fit the input's size.
INSTANTIATE_TEST_SUITE_P(Cases, ToLowerTest,
                         ::testing::Values(TextCase{"HeLLo-42", "hello-42"}, TextCase{"ÄÖÜ", "äöü"},
                                           TextCase{"STRASSE Straße ẞ", "strasse straße ß"}, TextCase{"ΣΑΣ", "σασ"},
                                           TextCase{"ДОБРО", "добро"}, TextCase{"İ", "i"},
                                           TextCase{"\U00010400", "\U00010428"}, TextCase{"\xff A \xc3", "\xff a \xc3"},
                                           TextCase{"", ""}),
                         [](const auto& p) { return testing::numberedName(p.index, p.param.input); });

struct IntegerCase {
  std::string input;
  // Empty means the input must be refused, which keeps a failure apart from a parsed 0.
  std::optional<long long> expected;
};
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << quoteText(c.input); }

class ParseIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerTest, AcceptsOnlySignAndDigits) {
  EXPECT_EQ(parseInteger(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

// The minimum lies one further from zero than the maximum, so parsing the digits as a positive
// number and negating would lose it. "+-1" guards against skipping the plus and handing the rest
// to a parser that takes a minus itself. U+0661 is a digit in Unicode but not in ASCII.
INSTANTIATE_TEST_SUITE_P(Cases, ParseIntegerTest,
                         ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"8200", 8200}, IntegerCase{"+8200", 8200},
                                           IntegerCase{"-5", -5}, IntegerCase{"007", 7},
                                           IntegerCase{"9223372036854775807", std::numeric_limits<long long>::max()},
                                           IntegerCase{"-9223372036854775808", std::numeric_limits<long long>::min()},
                                           IntegerCase{"9223372036854775808", std::nullopt},
                                           IntegerCase{"-9223372036854775809", std::nullopt},
                                           IntegerCase{"", std::nullopt}, IntegerCase{"+", std::nullopt},
                                           IntegerCase{"-", std::nullopt}, IntegerCase{"--1", std::nullopt},
                                           IntegerCase{"+-1", std::nullopt}, IntegerCase{" 1", std::nullopt},
                                           IntegerCase{"1 ", std::nullopt}, IntegerCase{"1.0", std::nullopt},
                                           IntegerCase{"0x10", std::nullopt}, IntegerCase{"1e3", std::nullopt},
                                           IntegerCase{"12a", std::nullopt}, IntegerCase{"\u0661", std::nullopt}),
                         [](const auto& p) { return testing::numberedName(p.index, p.param.input); });

class QuoteTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(QuoteTextTest, EscapesWhatDoesNotPrint) { EXPECT_EQ(quoteText(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTextTest,
    ::testing::Values(TextCase{"", R"("")"}, TextCase{"abc def", R"("abc def")"}, TextCase{"a\"b\\c", R"("a\"b\\c")"},
                      TextCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                      TextCase{std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
                      // printable non-ASCII stays as it is
                      TextCase{"héllo ☃ 😀", "\"héllo ☃ 😀\""},
                      // C1 controls, separators other than the blank, format and private-use characters
                      TextCase{"\u0085", R"("\u0085")"}, TextCase{"\u00a0", R"("\u00a0")"},
                      TextCase{"\u3000", R"("\u3000")"}, TextCase{"\u2028", R"("\u2028")"},
                      TextCase{"\u200b", R"("\u200b")"}, TextCase{"\u00ad", R"("\u00ad")"},
                      TextCase{"\ufeff", R"("\ufeff")"}, TextCase{"\ue000", R"("\ue000")"},
                      TextCase{"\U000e0001", R"("\U000e0001")"}, TextCase{"\U000F0000", R"("\U000f0000")"},
                      // unassigned
                      TextCase{"\u0378", R"("\u0378")"},
                      // invalid UTF-8, byte by byte
                      TextCase{"\xff", R"("\xff")"}, TextCase{"\xc3\x28", R"("\xc3(")"},
                      TextCase{"\xed\xa0\x80", R"("\xed\xa0\x80")"}, TextCase{"\xf0\x9f\x98", R"("\xf0\x9f\x98")"}),
    [](const auto& p) { return testing::numberedName(p.index, p.param.input); });

TEST(SplitTest, KeepsEmptyPieces) {
  EXPECT_EQ(split("", ':'), std::vector<std::string>{""});
  // Three separators give four pieces, the last one empty. The extra parentheses keep the macro
  // from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(split("a::b:", ':'), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(PadRightTest, CountsCharactersNotBytes) {
  // "äb" is two characters in three bytes, so counting bytes would add one blank instead of two.
  EXPECT_EQ(padRight("äb", 4), "äb  ");
  // Text already wider than the field comes back whole, never cut.
  EXPECT_EQ(padRight("(root)", 3), "(root)");
  // Each ideograph counts as one, not as two terminal columns, and the invalid byte counts as one
  // more.
  EXPECT_EQ(displayWidth("日本\xff"), 3u);
}

TEST(TrimCharsTest, StripsEveryListedCharacterFromBothEnds) {
  // The second argument is a set, not a prefix or suffix, so both layers of quotes go whatever
  // their order.
  EXPECT_EQ(trimChars("\"'8300:8200'\"", "\"'"), "8300:8200");
  EXPECT_EQ(trimChars("\"\"''", "\"'"), "");
  EXPECT_EQ(trimChars("a\"b", "\"'"), "a\"b");
}

}  // namespace
}  // namespace keepctl
