// One-time displays: erasing lines, showing a secret once, where the secret
// goes, erasing every row it took, and the warning when a signal ends the wait.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/one_time_display.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::FakeClipboards;
using testing::FdStream;
using testing::kBorder;
using testing::PtyTerminal;
using testing::repeat;

constexpr std::string_view kErase = "\x1b[A\x1b[2K";
constexpr std::string_view kClearScrollback = "\x1b[3J";
const Secret kShown("one-time-5ec7e7");
// The bound on a clipboard stand-in's run: ample on a loaded machine.
constexpr std::chrono::seconds kClipboardBound{10};

std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

const std::string kRule = "  " + [] {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "\u2500";
  return r;
}();

// ---- clearLines --------------------------------------------------------------

struct ClearCase {
  int count;
  std::string expected;
};

class ClearLinesTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearLinesTest, WritesOneEraseSequencePerLine) {
  std::ostringstream out;
  Console console(-1, out, out);
  clearLines(console, GetParam().count);
  EXPECT_EQ(out.str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, ClearLinesTest,
                         ::testing::Values(ClearCase{0, ""}, ClearCase{-3, ""}, ClearCase{1, "\x1b[A\x1b[2K"},
                                           ClearCase{3, "\x1b[A\x1b[2K\x1b[A\x1b[2K\x1b[A\x1b[2K"}),
                         [](const auto& p) {
                           return p.param.count < 0 ? "minus_" + std::to_string(-p.param.count)
                                                    : std::to_string(p.param.count);
                         });

// ---- displaySecret ---------------------------------------------------------------

struct DisplayCase {
  const char* name;
  std::optional<FakeClipboards::Behaviour> clipboard;  // a wl-copy stand-in, or none on PATH
  Delivery delivery;
  int lines;
  std::string expected;
};

const Secret kSecret("s3cr3t-Value");
const std::string kTerminalBlock = "  Client secret:\n" + kRule + "\n  s3cr3t-Value\n" + kRule + "\n";
const std::string kFallBack = "  Clipboard unavailable \u2014 falling back to terminal display.\n";

class DisplaySecretTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplaySecretTest, PrintsAndCountsItsLines) {
  const DisplayCase& c = GetParam();
  FakeClipboards fakes;
  if (c.clipboard) fakes.add("wl-copy", *c.clipboard);
  std::ostringstream out;
  Console console(-1, out, out);

  EXPECT_EQ(displaySecret(console, "Client secret", kSecret, c.delivery, kClipboardBound), c.lines);
  EXPECT_EQ(out.str(), c.expected);
  auto lineEnds = std::count(c.expected.begin(), c.expected.end(), '\n');
  EXPECT_EQ(lineEnds, c.lines);
  if (c.clipboard && c.delivery == Delivery::Clipboard) {
    EXPECT_EQ(fakes.input("wl-copy"), kSecret.view());
  }
}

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

// ---- Where the display goes -----------------------------------------------------

// Shows three 64-column lines below a kept one and asks; returns the answer.
std::string showBlock(OneTimeDisplay& display) {
  display.announce();
  display.line("KEPT-LINE");
  display.markErasable();
  display.out() << "║  Secret: " << kShown.view() << std::string(37, ' ') << "║\n";
  display.line(kBorder.substr(0, kBorder.size() - 1));
  display.line(kBorder.substr(0, kBorder.size() - 1));
  auto answer = display.ask("Saved? [y/N] ", "\nWARNING-ON-SIGNAL\n");
  return answer ? *answer : "error: " + answer.error().message();
}

struct TerminalCase {
  const char* name;
  unsigned short columns, rows;
  int erased;  // 3 lines of 64 columns and the answered question
  bool clearsScrollback;
};

class OnTheTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(OnTheTerminalTest, ErasesEveryRowTheDisplayTook) {
  const TerminalCase& c = GetParam();
  PtyTerminal terminal(c.columns, c.rows);
  FdStream out(terminal.slave());
  std::ostringstream err;
  Console console(terminal.slave(), out, err, {terminal.slave(), "/nonexistent/tty"});
  OneTimeDisplay display(console, "secret");
  EXPECT_EQ(display.target(), DisplayTarget::Terminal);
  terminal.type("y\n");
  EXPECT_EQ(showBlock(display), "y");
  ASSERT_TRUE(display.erase());
  display.line("CLEARED");
  const std::string seen = terminal.drain();

  EXPECT_NE(seen.find(kShown.view()), std::string::npos);
  const auto afterPrompt = seen.find("Saved? [y/N] ");
  ASSERT_NE(afterPrompt, std::string::npos);
  // Exactly the rows taken, in one piece after the question, then the note.
  // (The echo of the answer typed ahead may land anywhere before it.)
  const auto erased =
      seen.find(repeat(kErase, c.erased) + (c.clearsScrollback ? std::string(kClearScrollback) : "") + "CLEARED\r\n");
  ASSERT_NE(erased, std::string::npos) << seen;
  EXPECT_GT(erased, afterPrompt);
  EXPECT_EQ(count(seen, kErase), static_cast<std::size_t>(c.erased));
  EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, OnTheTerminalTest,
                         ::testing::Values(TerminalCase{"Wide", 200, 50, 4, false},
                                           TerminalCase{"Narrow", 50, 50, 7, false},
                                           TerminalCase{"NarrowAndShort", 50, 7, 7, true},
                                           TerminalCase{"Short", 200, 4, 4, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OneTimeDisplay, PipedOutputGoesToTheControllingTerminal) {
  PtyTerminal terminal(80, 24);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream out, err;
  // Standard output is a pipe; the answer is typed on the terminal.
  Console console(terminal.slave(), out, err, {fds[1], terminal.path()});
  {
    OneTimeDisplay display(console, "credentials");
    EXPECT_EQ(display.target(), DisplayTarget::ControllingTerminal);
    terminal.type("y\n");
    showBlock(display);
    ASSERT_TRUE(display.erase());
  }
  ::close(fds[0]);
  ::close(fds[1]);
  std::string seen = terminal.drain();
  EXPECT_EQ(out.str(), "  [credentials shown on the terminal only, not written to standard output]\n");
  EXPECT_EQ(err.str(), "");
  // The terminal echoes the answer typed ahead whenever it gets to it, which
  // can be between a line and its line end.
  if (auto echo = seen.find("y\r\n"); echo != std::string::npos) seen.erase(echo, 3);
  EXPECT_NE(seen.find(kShown.view()), std::string::npos);
  EXPECT_NE(seen.find("KEPT-LINE\r\n"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with(repeat(kErase, 4))) << seen;
  EXPECT_EQ(count(seen, kErase), 4u);
}

TEST(OneTimeDisplay, WithoutAnyTerminalItIsWrittenOutAndNeverErased) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  testing::PipeInput input("y\n");
  std::ostringstream out, err;
  Console console(input.fd(), out, err, {fds[1], "/nonexistent/tty"});
  {
    OneTimeDisplay display(console, "credentials");
    EXPECT_EQ(display.target(), DisplayTarget::Unerasable);
    EXPECT_EQ(showBlock(display), "y");
    EXPECT_FALSE(display.erase());
  }
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_NE(out.str().find(kShown.view()), std::string::npos);
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(err.str(),
            "  Warning: no terminal to show the credentials on: they go to standard output and cannot be erased "
            "from it.\n");
}

TEST(OneTimeDisplay, ClipboardHandOverAnnouncesNothing) {
  testing::TempDir bin;
  testing::writeScript(bin, "pbcopy", "/bin/cat > /dev/null\n");
  testing::EnvGuard path("PATH", bin.path());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream out, err;
  Console console(-1, out, err, {fds[1], ""});
  OneTimeDisplay display(console, "secret");
  EXPECT_EQ(display.showSecret("Client secret", kShown, Delivery::Clipboard, kClipboardBound), 2);
  EXPECT_EQ(out.str(), "  Client secret copied to clipboard.\n  Paste it now, then copy something else to clear.\n");
  EXPECT_EQ(err.str(), "");
  // Falling back to the terminal display does announce it.
  testing::EnvGuard nothing("PATH", "/nonexistent");
  EXPECT_EQ(display.showSecret("Client secret", kShown, Delivery::Clipboard, kClipboardBound), 5);
  EXPECT_NE(err.str().find("Warning: no terminal to show the secret on"), std::string::npos);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A clipboard program that never exits is given up at the caller's bound, and
// the secret is shown instead.
TEST(OneTimeDisplay, HangingClipboardProgramFallsBackAtTheBound) {
  testing::TempDir bin;
  testing::writeScript(bin, "pbcopy", "/bin/cat > /dev/null\nexec /bin/sleep 30\n");
  testing::EnvGuard path("PATH", bin.path());
  std::ostringstream out, err;
  Console console(-1, out, err);
  OneTimeDisplay display(console, "secret");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(display.showSecret("Client secret", kShown, Delivery::Clipboard, std::chrono::milliseconds(200)), 5);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_NE(out.str().find(kShown.view()), std::string::npos);
}

// ---- Signals at the question ------------------------------------------------------

class SignalAtTheQuestion : public ::testing::TestWithParam<int> {};

TEST_P(SignalAtTheQuestion, WarnsAndEndsByTheSignal) {
  const int sig = GetParam();
  PtyTerminal terminal(80, 24);
  // No threads yet: the child may use the allocator freely.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FdStream out(terminal.slave());
    std::ostringstream err;
    Console console(terminal.slave(), out, err, {terminal.slave(), ""});
    OneTimeDisplay display(console, "secret");
    showBlock(display);
    ::_exit(0);  // the answer came: not what this test expects
  }
  std::string seen;
  for (int i = 0; i < 50 && seen.find("Saved? [y/N] ") == std::string::npos; ++i) seen += terminal.drain(100);
  ASSERT_NE(seen.find("Saved? [y/N] "), std::string::npos) << seen;
  ASSERT_EQ(::kill(child, sig), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  seen += terminal.drain();
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), sig);
  }
  EXPECT_TRUE(seen.ends_with("Saved? [y/N] \r\nWARNING-ON-SIGNAL\r\n")) << seen;
}

// The caller has already put the secret in place elsewhere (rotate-oidc: on
// the server), so a signal while the clipboard program runs must not end the
// process before the secret is shown; it waits for the warning at the question.
TEST(SignalDuringTheClipboardHandOver, WaitsUntilTheSecretIsShownAndTheWarningIsUp) {
  testing::TempDir bin;
  // The operator gives up while the program runs; the program then fails.
  testing::writeScript(bin, "pbcopy", "/bin/cat > /dev/null\nkill -TERM $PPID\nexit 1\n");
  testing::EnvGuard path("PATH", bin.path());
  PtyTerminal terminal(80, 24);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FdStream out(terminal.slave());
    std::ostringstream err;
    Console console(terminal.slave(), out, err, {terminal.slave(), ""});
    OneTimeDisplay display(console, "secret");
    display.showSecret("Client secret", kShown, Delivery::Clipboard, kClipboardBound);
    (void)display.ask("Saved? [y/N] ", "\nWARNING-ON-SIGNAL\n");
    ::_exit(0);
  }
  int status = 0;
  std::string seen;
  for (int i = 0; i < 50 && ::waitpid(child, &status, WNOHANG) == 0; ++i) seen += terminal.drain(100);
  seen += terminal.drain();
  ASSERT_TRUE(WIFSIGNALED(status)) << status << seen;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(seen.find(std::string(kShown.view())), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("Saved? [y/N] \r\nWARNING-ON-SIGNAL\r\n")) << seen;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtTheQuestion, ::testing::Values(SIGINT, SIGTERM, SIGHUP), testing::signalName);

// ---- Signals while a change to a server is made ---------------------------------

// How a child that holds signals from a change on ends, and what it wrote.
struct HeldEnd {
  int status = 0;
  std::string seen;
  std::chrono::steady_clock::duration took{};
};

// Runs work in a child whose display holds signals with the bound; the child
// signals itself at once, as an operator would while the request is out.
template <class Work>
HeldEnd holdThenSignal(int sig, std::chrono::milliseconds bound, Work work) {
  PtyTerminal terminal(80, 24);
  const auto begin = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    FdStream out(terminal.slave());
    std::ostringstream err;
    Console console(terminal.slave(), out, err, {terminal.slave(), ""});
    OneTimeDisplay display(console, "secret");
    display.holdSignals("\nCUT-AT-THE-BOUND\n", bound);
    ::raise(sig);
    work(display);
    ::_exit(0);
  }
  HeldEnd end;
  for (int i = 0; i < 100 && ::waitpid(child, &end.status, WNOHANG) == 0; ++i) end.seen += terminal.drain(100);
  end.took = std::chrono::steady_clock::now() - begin;
  end.seen += terminal.drain();
  return end;
}

class SignalDuringAChange : public ::testing::TestWithParam<int> {};

// The signal waits until the result is shown and the warning is up, and ends
// the process then by that signal.
TEST_P(SignalDuringAChange, WaitsForTheResultAndItsWarning) {
  const int sig = GetParam();
  const HeldEnd end = holdThenSignal(sig, std::chrono::seconds(30), [](OneTimeDisplay& display) {
    display.line("THE-RESULT");
    (void)display.ask("Saved? [y/N] ", "\nWARNING-ON-SIGNAL\n");
  });
  ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status << end.seen;
  EXPECT_EQ(WTERMSIG(end.status), sig);
  EXPECT_NE(end.seen.find("\r\n  Stopping once the server's answer is shown (within 30 s).\r\n"), std::string::npos)
      << end.seen;
  EXPECT_TRUE(end.seen.ends_with("THE-RESULT\r\nSaved? [y/N] \r\nWARNING-ON-SIGNAL\r\n")) << end.seen;
  EXPECT_EQ(end.seen.find("CUT-AT-THE-BOUND"), std::string::npos);
  EXPECT_LT(end.took, std::chrono::seconds(10));
}

// A result that never comes is not waited for past the bound: the cut text
// says what may be lost, and the signal ends the process.
TEST_P(SignalDuringAChange, PastTheBoundEndsWithTheCutText) {
  const int sig = GetParam();
  const HeldEnd end = holdThenSignal(sig, std::chrono::milliseconds(300), [](OneTimeDisplay& display) {
    for (int i = 0; i < 100; ++i) ::usleep(100'000);  // a request that never ends
    display.line("THE-RESULT");
  });
  ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status << end.seen;
  EXPECT_EQ(WTERMSIG(end.status), sig);
  EXPECT_TRUE(
      end.seen.ends_with("  Stopping once the server's answer is shown (within 300 ms).\r\n"
                         "\r\nCUT-AT-THE-BOUND\r\n"))
      << end.seen;
  EXPECT_GE(end.took, std::chrono::milliseconds(300));
  EXPECT_LT(end.took, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringAChange, ::testing::Values(SIGINT, SIGTERM, SIGHUP), testing::signalName);

// Without a signal the hold leaves nothing behind: no note, and the earlier
// handlers back once the question is answered.
TEST(SignalDuringAChange, NoneComesNothingChanges) {
  PtyTerminal terminal(80, 24);
  terminal.type("y\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    FdStream out(terminal.slave());
    std::ostringstream err;
    Console console(terminal.slave(), out, err, {terminal.slave(), ""});
    {
      OneTimeDisplay display(console, "secret");
      display.holdSignals("\nCUT-AT-THE-BOUND\n", std::chrono::milliseconds(100));
      ::usleep(300'000);  // past the bound: no signal came, so nothing fires
      (void)display.ask("Saved? [y/N] ", "\nWARNING-ON-SIGNAL\n");
    }
    struct sigaction hup {
    }, term{}, alarm{};
    ::sigaction(SIGHUP, nullptr, &hup);
    ::sigaction(SIGTERM, nullptr, &term);
    ::sigaction(SIGALRM, nullptr, &alarm);
    const bool restored = hup.sa_handler == SIG_IGN && term.sa_handler == SIG_DFL && alarm.sa_handler == SIG_DFL;
    ::_exit(restored ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string seen = terminal.drain();
  EXPECT_EQ(seen.find("Stopping"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("CUT"), std::string::npos) << seen;
}

// A slow or stopped terminal holds the question back; a signal that comes
// meanwhile must still leave the warning, since the secret is on the screen.
TEST(QuestionHeldBack, SignalMeanwhileStillWarns) {
  PtyTerminal terminal(80, 24);
  terminal.type("\x13");  // Ctrl-S: the terminal takes no more output
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FdStream out(terminal.slave());
    std::ostringstream err;
    Console console(terminal.slave(), out, err, {terminal.slave(), ""});
    OneTimeDisplay display(console, "secret");
    (void)display.ask("Saved? [y/N] ", "\nWARNING-ON-SIGNAL\n");
    ::_exit(0);
  }
  // The child's first wait is the question's write on the stopped terminal.
  char state = 'R';
  for (int i = 0; i < 500 && state != 'S'; ++i) {
    ::usleep(10000);
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name;
    stat >> pid >> name >> state;
  }
  ASSERT_EQ(state, 'S');
  ASSERT_EQ(::kill(child, SIGINT), 0);
  terminal.type("\x11");  // Ctrl-Q: output flows again
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  const std::string seen = terminal.drain();
  EXPECT_NE(seen.find("WARNING-ON-SIGNAL"), std::string::npos) << seen;
}

}  // namespace
}  // namespace keepctl
