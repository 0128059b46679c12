// Erasing lines, the clipboard hand-over and the one-time display.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/delivery.hpp"
#include "util/file_io.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

// Checks what is written to the terminal and what reaches a clipboard program when a secret is
// shown once. Console output goes into a string stream and is compared byte for byte, while
// FakeClipboards puts recording shell scripts on PATH in place of the real programs. The
// displaySecret cases join both: they fix the text, the returned line count and the fall-back from
// clipboard to terminal. The rule built here, two blanks and 40 line characters, frames the secret
// in those expected texts.
const std::string kRule = "  " + [] {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "\u2500";
  return r;
}();

// ---- clearLines --------------------------------------------------------------

struct ClearCase {
  // May be zero or negative; both must write nothing.
  int count;
  std::string expected;
};

class ClearLinesTest : public ::testing::TestWithParam<ClearCase> {};

// The sequence moves the cursor up one line and then erases that whole line. A count of 3 repeats
// the pair three times, which leaves the cursor on the topmost erased line.
TEST_P(ClearLinesTest, WritesOneEraseSequencePerLine) {
  std::ostringstream out;
  Console console(-1, out, out);
  clearLines(console, GetParam().count);
  EXPECT_EQ(out.str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, ClearLinesTest,
                         ::testing::Values(ClearCase{0, ""}, ClearCase{-3, ""},
                                           ClearCase{1, "\x1b[A\x1b[2K"},
                                           ClearCase{3, "\x1b[A\x1b[2K\x1b[A\x1b[2K\x1b[A\x1b[2K"}),
    [](const auto& p) {
      // A test name may not contain a minus sign, so -3 becomes "minus_3".
      return p.param.count < 0 ? "minus_" + std::to_string(-p.param.count) : std::to_string(p.param.count);
    });

// ---- Clipboard stand-ins -------------------------------------------------------

// The bound on a stand-in's run where the test is not about it: ample on a
// loaded machine.
constexpr std::chrono::seconds kBound{10};

// A PATH holding only recording stand-ins for clipboard programs. Each records
// its arguments and standard input in the folder, then exits as told.
class FakeClipboards {
 public:
  FakeClipboards() { (void)testing::kSigpipeIgnored; }
  FakeClipboards(const FakeClipboards&) = delete;
  FakeClipboards& operator=(const FakeClipboards&) = delete;

  // All three read their whole input first; they differ only in what follows.
  enum class Behaviour { Succeed, Fail, Hang };

  // Writes a shell script that leaves three files in the log folder: a marker that it ran, its
  // arguments, and its input. The marker comes first, so a run is recorded even if the script is
  // ended early.
  void add(const std::string& name, Behaviour behaviour = Behaviour::Succeed) {
    const std::string base = log_.path() + "/" + name;
    std::string script = ": > '" + base + ".ran'\n";
    // Writes one argument per line, so an argument with a line break would be read back as two.
    script += "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + base + ".argv'\n";
    script += "/bin/cat > '" + base + ".stdin'\n";
    if (behaviour == Behaviour::Fail) script += "exit 1\n";
    if (behaviour == Behaviour::Hang) script += "exec /bin/sleep 30\n";
    testing::writeScript(bin_, name, script);
  }

  bool ran(const std::string& name) const { return std::ifstream(log_.path() + "/" + name + ".ran").good(); }
  // Gives an empty list both for a run without arguments and for a program that never ran; ran()
  // tells the two apart.
  std::vector<std::string> argv(const std::string& name) const {
    std::ifstream in(log_.path() + "/" + name + ".argv");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  std::string input(const std::string& name) const {
    // The fallback text keeps a program that never ran distinct from one that was handed an empty
    // text.
    return readFile(log_.path() + "/" + name + ".stdin").value_or("(not run)");
  }

 private:
  // The order of these members matters: path_ is built from bin_.path(), so bin_ must come before
  // it. On destruction path_ goes first, while both folders still exist. The records have a folder
  // of their own, so they never lie on PATH.
  testing::TempDir bin_;
  testing::TempDir log_;
  testing::EnvGuard path_{"PATH", bin_.path()};
};

const std::vector<std::string> kAllPrograms = {"wl-copy", "xclip", "xsel", "pbcopy"};

struct ChoiceCase {
  const char* name;
  std::vector<std::string> installed;
  std::string chosen;
  std::vector<std::string> args;
};

class ClipboardChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ClipboardChoiceTest, FirstFoundGetsTheTextOnStdinOnly) {
  const ChoiceCase& c = GetParam();
  FakeClipboards fakes;
  for (const auto& program : c.installed) fakes.add(program);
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

INSTANTIATE_TEST_SUITE_P(
    Order, ClipboardChoiceTest,
    ::testing::Values(
        ChoiceCase{"WlCopyBeforeXclip", {"xclip", "wl-copy"}, "wl-copy", {}},
        ChoiceCase{"XclipBeforeXselAndPbcopy", {"pbcopy", "xsel", "xclip"}, "xclip", {"-selection", "clipboard"}},
        ChoiceCase{"XselAlone", {"xsel"}, "xsel", {"--clipboard", "--input"}},
        ChoiceCase{"PbcopyAlone", {"pbcopy"}, "pbcopy", {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ToClipboard, NoProgramOnPath) {
  FakeClipboards fakes;
  auto result = toClipboard("x", kBound);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no clipboard utility found (install xclip, xsel, or wl-copy)");
}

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
  auto result = toClipboard("x", std::chrono::milliseconds(200));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("timed out"), std::string::npos) << result.error().message();
}

TEST(ClearClipboard, HandsOverTheEmptyText) {
  FakeClipboards fakes;
  fakes.add("pbcopy");
  EXPECT_TRUE(clearClipboard(kBound));
  EXPECT_TRUE(fakes.ran("pbcopy"));
  // An empty text here means the program ran and read nothing; without a run it would be "(not
  // run)".
  EXPECT_EQ(fakes.input("pbcopy"), "");
}

TEST(ClearClipboard, SaysWhenTheProgramFailed) {
  FakeClipboards fakes;
  fakes.add("wl-copy", FakeClipboards::Behaviour::Fail);
  EXPECT_FALSE(clearClipboard(kBound));
  EXPECT_TRUE(fakes.ran("wl-copy"));
}

TEST(ClearClipboard, GivesUpOnAHangingProgramAtTheBound) {
  FakeClipboards fakes;
  fakes.add("wl-copy", FakeClipboards::Behaviour::Hang);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(clearClipboard(std::chrono::milliseconds(200)));
  // Lies between the 200 ms bound and the 30 seconds of sleep, so a clear that waited for the
  // program to finish would fail, while a slow machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST(ClearClipboard, SaysWhenNoProgramIsThere) {
  FakeClipboards fakes;
  EXPECT_FALSE(clearClipboard(kBound));
}

// ---- displaySecret ---------------------------------------------------------------

struct DisplayCase {
  const char* name;
  std::optional<FakeClipboards::Behaviour> clipboard;  // a wl-copy stand-in, or none on PATH
  Delivery delivery;
  // The expected return value, which must equal the number of line ends in expected.
  int lines;
  std::string expected;
};

const Secret kSecret("s3cr3t-Value");
// Four lines: label, rule, secret, rule. It uses kRule, which must stay defined above it, because
// globals in one file are initialized from top to bottom.
const std::string kTerminalBlock = "  Client secret:\n" + kRule + "\n  s3cr3t-Value\n" + kRule + "\n";
const std::string kFallBack = "  Clipboard unavailable \u2014 falling back to terminal display.\n";

class DisplaySecretTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplaySecretTest, PrintsAndCountsItsLines) {
  const DisplayCase& c = GetParam();
  FakeClipboards fakes;
  if (c.clipboard) fakes.add("wl-copy", *c.clipboard);
  std::ostringstream out;
  Console console(-1, out, out);

  EXPECT_EQ(displaySecret(console, "Client secret", kSecret, c.delivery, kBound), c.lines);
  EXPECT_EQ(out.str(), c.expected);
  // Ties the table's two columns together: the returned count must match the printed lines, since
  // a caller passing a wrong one to clearLines would leave a line standing or erase one too many.
  auto lineEnds = std::count(c.expected.begin(), c.expected.end(), '\n');
  EXPECT_EQ(lineEnds, c.lines);
  if (c.clipboard && c.delivery == Delivery::Clipboard) {
    EXPECT_EQ(fakes.input("wl-copy"), kSecret.view());
  }
}

// A fall-back prints one notice and then the four-line block, which makes 5. When the clipboard
// works, only two lines are printed and the secret is in neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplaySecretTest,
    ::testing::Values(
        DisplayCase{"TerminalAsked", std::nullopt, Delivery::Terminal, 4, kTerminalBlock},
        DisplayCase{"TerminalAskedClipboardIgnored", FakeClipboards::Behaviour::Succeed, Delivery::Terminal, 4,
                    kTerminalBlock},
        DisplayCase{"NoClipboardProgram", std::nullopt, Delivery::Clipboard, 5, kFallBack + kTerminalBlock},
        DisplayCase{"ClipboardProgramFails", FakeClipboards::Behaviour::Fail, Delivery::Clipboard, 5,
                    kFallBack + kTerminalBlock},
        DisplayCase{"ClipboardWorks", FakeClipboards::Behaviour::Succeed, Delivery::Clipboard, 2,
                    "  Client secret copied to clipboard.\n  Paste it now, then copy something else to clear.\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace keepctl
