// The clipboard hand-over: which program gets the text, how, and what its
// failure or hang gives.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "terminal/clipboard.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::FakeClipboards;

// The bound on a stand-in's run where the test is not about it: ample on a
// loaded machine.
constexpr std::chrono::seconds kBound{10};

// The test below looks through these names for programs that ran without being chosen; a program
// missing here would run unnoticed.
const std::vector<std::string> kAllPrograms = {"wl-copy", "xclip", "xsel", "pbcopy"};

// Here args is the exact argument list the chosen program must get, and an empty list means it
// gets none.
struct ChoiceCase {
  const char* name;
  std::vector<std::string> installed;
  std::string chosen;
  std::vector<std::string> args;
};

class ClipboardChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// Comparing the arguments exactly also proves that the text is not among them, where other users
// could read it in the process list. Then each program that was not chosen must not have run at
// all.
TEST_P(ClipboardChoiceTest, FirstFoundGetsTheTextOnStdinOnly) {
  const ChoiceCase& c = GetParam();
  FakeClipboards fakes;
  for (const auto& program : c.installed) fakes.add(program);
  // The line break inside and the missing one at the end show that the text arrives byte for byte,
  // with nothing added.
  const std::string text = "clip me\nsecond line";

  ASSERT_TRUE(toClipboard(text, kBound));

  EXPECT_EQ(fakes.argv(c.chosen), c.args);
  EXPECT_EQ(fakes.input(c.chosen), text);
  for (const auto& program : kAllPrograms) {
    if (program != c.chosen) {
      EXPECT_FALSE(fakes.ran(program)) << program;
    }
  }
}

// The installed lists are not in the order of preference: xclip is added before wl-copy, yet
// wl-copy must win. So the choice cannot come from the order of adding.
INSTANTIATE_TEST_SUITE_P(Order, ClipboardChoiceTest,
                         ::testing::Values(ChoiceCase{"WlCopyBeforeXclip", {"xclip", "wl-copy"}, "wl-copy", {}},
                                           ChoiceCase{"XclipBeforeXselAndPbcopy",
                                                      {"pbcopy", "xsel", "xclip"},
                                                      "xclip",
                                                      {"-selection", "clipboard"}},
                                           ChoiceCase{"XselAlone", {"xsel"}, "xsel", {"--clipboard", "--input"}},
                                           ChoiceCase{"PbcopyAlone", {"pbcopy"}, "pbcopy", {}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ToClipboard, NoProgramOnPath) {
  FakeClipboards fakes;
  auto result = toClipboard("x", kBound);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no clipboard utility found (install xclip, xsel, or wl-copy)");
}

// A failing wl-copy is not followed by a try of xclip; its exit status becomes the error.
TEST(ToClipboard, FailureOfTheFirstFoundIsFinal) {
  FakeClipboards fakes;
  fakes.add("wl-copy", FakeClipboards::Behaviour::Fail);
  fakes.add("xclip");
  auto result = toClipboard("x", kBound);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "exit status 1");
  EXPECT_FALSE(fakes.ran("xclip"));
}

TEST(ToClipboard, HangingProgramIsEnded) {
  FakeClipboards fakes;
  fakes.add("xsel", FakeClipboards::Behaviour::Hang);
  // A short bound replaces kBound here, because this test has to wait until it runs out.
  auto result = toClipboard("x", std::chrono::milliseconds(200));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("timed out"), std::string::npos) << result.error().message();
}

TEST(ClearClipboard, HandsOverTheEmptyText) {
  FakeClipboards fakes;
  fakes.add("pbcopy");
  EXPECT_TRUE(clearClipboard(kBound));
  // An empty input alone could be doubted, so the run itself is checked first.
  EXPECT_TRUE(fakes.ran("pbcopy"));
  EXPECT_EQ(fakes.input("pbcopy"), "");
}

TEST(ClearClipboard, SaysWhenTheProgramFailed) {
  FakeClipboards fakes;
  fakes.add("wl-copy", FakeClipboards::Behaviour::Fail);
  EXPECT_FALSE(clearClipboard(kBound));
  EXPECT_TRUE(fakes.ran("wl-copy"));
}

// A clear reports failure when the bound runs out. The 10 seconds are a loose limit for slow
// machines, not the expected duration of about 200 ms.
TEST(ClearClipboard, GivesUpOnAHangingProgramAtTheBound) {
  FakeClipboards fakes;
  fakes.add("wl-copy", FakeClipboards::Behaviour::Hang);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(clearClipboard(std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST(ClearClipboard, SaysWhenNoProgramIsThere) {
  FakeClipboards fakes;
  EXPECT_FALSE(clearClipboard(kBound));
}

}  // namespace
}  // namespace keepctl
