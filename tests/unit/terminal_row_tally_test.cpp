// How many terminal rows a text takes at the terminal's width.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/row_tally.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::kBorder;
using testing::repeat;

// ---- RowTally -----------------------------------------------------------------

struct TallyCase {
  // Used as the test name suffix by the suite's name generator, so it must be unique in the table
  // and hold only what GoogleTest accepts in a name.
  const char* name;
  std::vector<std::string> pieces;  // fed one after another
  // Zero stands for an unknown width, where a finished line counts as one row however long it is.
  int columns;
  int rows;
};

class RowTallyTest : public ::testing::TestWithParam<TallyCase> {};

// One tally takes all the pieces before rows() is asked once, so a character cut between two feeds
// has to be carried over.
TEST_P(RowTallyTest, CountsTheRowsOfFinishedLines) {
  RowTally tally;
  for (const auto& piece : GetParam().pieces) tally.feed(piece);
  EXPECT_EQ(tally.rows(GetParam().columns), GetParam().rows);
}

// Rows are the columns divided by the width, rounded up, with at least one per finished line: the
// 64-column border at 30 gives 30 + 30 + 4, so three. Seven tabs reach column 56 and seven letters
// make 63, which passes 60. The split at byte 100 falls one byte into the 34th three-byte
// character. After the carriage return the 60 columns already written still count, not the 5 of
// "short".
INSTANTIATE_TEST_SUITE_P(
    Cases, RowTallyTest,
    ::testing::Values(TallyCase{"EmptyLineIsOneRow", {"\n"}, 50, 1}, TallyCase{"BorderFitsAtWidth64", {kBorder}, 64, 1},
                      TallyCase{"BorderWrapsOnceAt50", {kBorder}, 50, 2},
                      TallyCase{"BorderWrapsTwiceAt30", {kBorder}, 30, 3},
                      TallyCase{"ExactlyFullRowDoesNotWrap", {std::string(50, 'k') + "\n"}, 50, 1},
                      TallyCase{"OneMoreColumnWraps", {std::string(51, 'k') + "\n"}, 50, 2},
                      TallyCase{"UnknownWidthIsOneRowPerLine", {kBorder + kBorder + "x\n"}, 0, 3},
                      TallyCase{"UnfinishedLineLeftOut", {"a\nb\nprompt? "}, 50, 2},
                      TallyCase{"WideCharactersTakeTwo", {repeat("漢", 30) + "\n"}, 50, 2},
                      TallyCase{"CombiningMarksTakeNone", {repeat("e\u0301", 50) + "\n"}, 50, 1},
                      TallyCase{"EscapeSequencesTakeNone", {repeat("\x1b[31mab\x1b[0m", 25) + "\n"}, 50, 1},
                      TallyCase{"TabsGoToMultiplesOfEight", {repeat("\t", 7) + "abcdefg\n"}, 60, 2},
                      TallyCase{"SequenceSplitBetweenWrites",
                                {std::string(kBorder.substr(0, 100)), std::string(kBorder.substr(100))},
                                50,
                                2},
                      TallyCase{"CarriageReturnKeepsTheWidestPart", {std::string(60, 'x') + "\rshort\n"}, 50, 2},
                      TallyCase{"BadBytesShowAsOneColumnEach", {std::string(60, '\xff') + "\n"}, 50, 2}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TerminalColumns, ZeroOneOrTwo) {
  EXPECT_EQ(terminalColumns(U'a'), 1);
  // This character and the next have ambiguous width in Unicode; the border's 64 columns depend on
  // one column here.
  EXPECT_EQ(terminalColumns(U'\u2550'), 1);
  EXPECT_EQ(terminalColumns(U'\u2014'), 1);
  EXPECT_EQ(terminalColumns(U'\u0301'), 0);
  // A C1 control character, which takes no column.
  EXPECT_EQ(terminalColumns(U'\x9b'), 0);
  EXPECT_EQ(terminalColumns(U'\u6f22'), 2);
  // Lies beyond 16 bits, so it also covers code points above U+FFFF.
  EXPECT_EQ(terminalColumns(U'\U0001F510'), 2);
}

}  // namespace
}  // namespace keepctl
