// Framed boxes: the banner's exact bytes and the credentials block's borders.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "terminal/banner.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::repeat;

TEST(PrintBannerTest, FramesTheRowsAndBlanksEmptyOnes) {
  std::ostringstream out;
  Console console(-1, out, out);
  printBanner(console, {"   OpenBao OIDC Setup                     ", ""});
  EXPECT_EQ(out.str(),
            "╔══════════════════════════════════════════╗\n"
            "║   OpenBao OIDC Setup                     ║\n"
            "║                                          ║\n"
            "╚══════════════════════════════════════════╝\n");
}

TEST(PrintBannerTest, EveryLineOfABannerIs44Columns) {
  std::ostringstream out;
  Console console(-1, out, out);
  printBanner(console, {"   keepctl — OpenBao Management CLI       "});
  // Box-drawing characters and the dash take three bytes and one column each.
  std::istringstream lines(out.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    int columns = 0;
    for (unsigned char byte : line) columns += (byte & 0xC0) != 0x80;
    EXPECT_EQ(columns, kBannerColumns) << line;
  }
  EXPECT_EQ(count, 3);
}

// The credentials block: its borders and blank rows are 64 columns; rows go
// between the sides as given, and an open row leaves its end to the caller.
TEST(FramedBoxTest, DrawsEachPieceOnItsOwnLine) {
  std::ostringstream out;
  FramedBox box(out, kCredentialsColumns);
  box.top();
  box.row("  TITLE");
  box.separator();
  box.blank();
  box.openRow("  Root Token: ") << "s.token" << '\n';
  box.bottom();
  EXPECT_EQ(out.str(), "╔" + repeat("═", 62) + "╗\n" + "║  TITLE║\n" + "╠" + repeat("═", 62) + "╣\n" + "║" +
                           std::string(62, ' ') + "║\n" + "║  Root Token: s.token\n" + "╚" + repeat("═", 62) + "╝\n");
}

}  // namespace
}  // namespace keepctl
