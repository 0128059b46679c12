#include <string>

#include <gtest/gtest.h>

#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace keepctl {
namespace {

constexpr char32_t kBad = Utf8Char::kInvalid;

TEST(DecodeUtf8Test, DecodesWellFormedSequencesAndStepsOverOneBadByte) {
  struct Case {
    std::string bytes;
    char32_t code;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string(1, '\0'), 0, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},   // lowest two-byte
      {"\xc3\xa9x", U'é', 2},  // only the first character is read
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},  // lowest three-byte
      {"\xe2\x82\xac", U'€', 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},  // just below the surrogates
      {"\xee\x80\x80", 0xE000, 3},  // just above them
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},  // lowest four-byte
      {"\xf0\x9f\x98\x80", U'😀', 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},  // the last code point
      {"\x80", kBad, 1},                  // stray continuation byte
      {"\xbf\x80", kBad, 1},
      {"\xc0\x80", kBad, 1},          // overlong NUL
      {"\xc1\xbf", kBad, 1},          // overlong DEL
      {"\xe0\x80\x80", kBad, 1},      // overlong three-byte
      {"\xf0\x80\x80\x80", kBad, 1},  // overlong four-byte
      {"\xed\xa0\x80", kBad, 1},      // surrogate D800
      {"\xed\xbf\xbf", kBad, 1},      // surrogate DFFF
      {"\xf4\x90\x80\x80", kBad, 1},  // past U+10FFFF
      {"\xf5\x80\x80\x80", kBad, 1},  // lead byte that never starts one
      {"\xff", kBad, 1},
      {"\xe2\x82", kBad, 1},  // cut off by the end of the text
      {"\xf0\x9f\x98", kBad, 1},
      {"\xe2\x28\xa1", kBad, 1},  // ASCII where a continuation belongs
      {"\xc3"
       "A",
       kBad, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoteText(c.bytes));
    Utf8Char decoded = decodeUtf8(c.bytes, 0);
    EXPECT_EQ(decoded.code, c.code);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.valid(), c.code != kBad);
  }
}

TEST(DecodeUtf8Test, ReadsAtTheGivenOffset) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac";
  EXPECT_EQ(decodeUtf8(text, 1).code, U'é');
  EXPECT_EQ(decodeUtf8(text, 2).code, kBad);  // inside é
  EXPECT_EQ(decodeUtf8(text, 3).code, U'€');
  EXPECT_EQ(decodeUtf8(text.substr(0, 5), 3).code, kBad);  // € cut off
}

TEST(AppendUtf8Test, EncodesEveryLengthBoundaryAsTheDecoderReadsIt) {
  struct Case {
    char32_t code;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code));
    std::string out = "x";
    appendUtf8(out, c.code);
    EXPECT_EQ(out, "x" + c.bytes);
    Utf8Char back = decodeUtf8(out, 1);
    EXPECT_EQ(back.code, c.code);
    EXPECT_EQ(back.length, c.bytes.size());
  }
}

}  // namespace
}  // namespace keepctl
