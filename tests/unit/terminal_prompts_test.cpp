// Visible, hidden and yes/no prompts over pipes and pseudo-terminals.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "terminal/prompter.hpp"
#include "terminal/prompts.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

// ---- decideAnswer -------------------------------------------------------

struct AnswerCase {
  const char* text;
  Answer defaultAnswer;
  Answer expected;
};

class DecideAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DecideAnswerTest, Decides) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(decideAnswer(c.text, c.defaultAnswer), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, DecideAnswerTest,
                         ::testing::Values(
                             // Yes words in any case, and spaces around them.
                             AnswerCase{"y", Answer::No, Answer::Yes}, AnswerCase{"YES", Answer::No, Answer::Yes},
                             AnswerCase{"  yes  ", Answer::No, Answer::Yes},
                             AnswerCase{"True", Answer::No, Answer::Yes}, AnswerCase{"1", Answer::No, Answer::Yes},
                             AnswerCase{"\u00a0Y\u3000", Answer::No, Answer::Yes},
                             // No words.
                             AnswerCase{"N", Answer::Yes, Answer::No}, AnswerCase{"0", Answer::Yes, Answer::No},
                             AnswerCase{"no", Answer::Yes, Answer::No}, AnswerCase{"FALSE", Answer::Yes, Answer::No},
                             // Empty gives the default.
                             AnswerCase{"", Answer::Yes, Answer::Yes}, AnswerCase{"", Answer::No, Answer::No},
                             AnswerCase{" \t", Answer::No, Answer::No},
                             // Anything else gives the default, whichever it is; words are compared whole.
                             AnswerCase{"ok", Answer::Yes, Answer::Yes}, AnswerCase{"ok", Answer::No, Answer::No},
                             AnswerCase{"yep", Answer::No, Answer::No}, AnswerCase{"yse", Answer::No, Answer::No},
                             AnswerCase{"nope", Answer::Yes, Answer::Yes}, AnswerCase{"y es", Answer::No, Answer::No},
                             AnswerCase{"01", Answer::Yes, Answer::Yes}, AnswerCase{"yes!", Answer::No, Answer::No}),
                         [](const auto& p) {
                           const AnswerCase& c = p.param;
                           return testing::numberedName(p.index, std::string(c.text) + (c.defaultAnswer == Answer::Yes
                                                                                            ? "_default_yes"
                                                                                            : "_default_no"));
                         });

// ---- readLine and confirmPrompt over a pipe ------------------------------

// The answer, or the error's message.
template <class T>
std::string said(const Result<T>& answer) {
  if (!answer) return "error: " + answer.error().message();
  if constexpr (std::is_same_v<T, Answer>) {
    return *answer == Answer::Yes ? "yes" : "no";
  } else {
    return std::string(*answer);
  }
}

TEST(ReadLine, SuccessivePromptsGetSuccessiveLinesOfOneWrite) {
  testing::PipeInput input("first\r\n  second \t\n\u2003\u00a0third\u3000\nlast");
  testing::TestConsole t(input.fd());
  std::vector<std::string> answers;
  for (const char* prompt : {"A: ", "B: ", "C: ", "D: "}) answers.push_back(said(readLine(t.console, prompt)));
  // A last line without a line feed is still an answer.
  EXPECT_EQ(answers, (std::vector<std::string>{"first", "second", "third", "last"}));
  // Prompts appear exactly as given, without line ends.
  EXPECT_EQ(t.out.str(), "A: B: C: D: ");
}

// An over-long line is no answer: taken as empty it would take the default,
// "yes" to initializing for one.
TEST(ReadLine, OverLongAnswerIsNoAnswerAndTheNextLineIsIntact) {
  testing::PipeInput input(std::string(70000, 'a') + "\nafter\n" + std::string(70000, 'n') + "\n");
  testing::TestConsole t(input.fd());
  auto tooLong = readLine(t.console, "Name: ");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(), "no answer to \"Name\": the answer is longer than 65536 bytes");
  EXPECT_EQ(said(readLine(t.console, "Name: ")), "after");
  auto confirmed = confirmPrompt(t.console, "Initialize the vault now? [Y/n] ", Answer::Yes);
  ASSERT_FALSE(confirmed);
  EXPECT_TRUE(confirmed.error().is(ErrorKind::NoAnswer));
}

TEST(ConfirmPrompt, ReadsOneLineEachAndAnEmptyLineTakesTheDefault) {
  testing::PipeInput input("YES\n0\n\n  \n");
  testing::TestConsole t(input.fd());
  EXPECT_EQ(said(confirmPrompt(t.console, "Go? [y/N] ", Answer::No)), "yes");
  EXPECT_EQ(said(confirmPrompt(t.console, "Go? [Y/n] ", Answer::Yes)), "no");
  EXPECT_EQ(said(confirmPrompt(t.console, "Go? [Y/n] ", Answer::Yes)), "yes");
  EXPECT_EQ(said(confirmPrompt(t.console, "Go? [y/N] ", Answer::No)), "no");
  EXPECT_EQ(t.out.str(), "Go? [y/N] Go? [Y/n] Go? [Y/n] Go? [y/N] ");
}

// End of input is no answer: a closed input (a script that ran out of
// answers, </dev/null) must not take the default of a question that changes
// things. Each kind of question fails, names the question and ends the
// prompt's line; an earlier answer still counts.
struct EndOfInputCase {
  const char* name;
  std::string input;
  std::string prompt;
  std::string expected;  // the error message
};

class EndOfInputTest : public ::testing::TestWithParam<EndOfInputCase> {};

TEST_P(EndOfInputTest, IsNoAnswer) {
  const EndOfInputCase& c = GetParam();
  testing::PipeInput input(c.input);
  testing::TestConsole t(input.fd());
  std::string got;
  if (std::string_view(c.name).starts_with("Confirm")) {
    got = said(confirmPrompt(t.console, c.prompt, Answer::Yes));
  } else if (std::string_view(c.name).starts_with("Secret")) {
    auto answer = readSecretLine(t.console, c.prompt);
    got = answer ? std::string(answer->view()) : "error: " + answer.error().message();
  } else {
    got = said(readLine(t.console, c.prompt));
  }
  EXPECT_EQ(got, "error: " + c.expected);
  EXPECT_TRUE(t.out.str().ends_with(c.prompt + "\n")) << t.out.str();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EndOfInputTest,
    ::testing::Values(
        EndOfInputCase{"LineAtOnce", "", "Port [8200]: ", "no answer to \"Port\": end of input"},
        EndOfInputCase{"LineNoDefault", "", "  OIDC client ID: ", "no answer to \"OIDC client ID\": end of input"},
        EndOfInputCase{"SecretLine", "", "    Key: ", "no answer to \"Key\": end of input"},
        EndOfInputCase{"ConfirmAtOnce", "", "Initialize the vault now? [Y/n] ",
                       "no answer to \"Initialize the vault now?\": end of input"},
        // Asked again after an unclear answer, then input ends.
        EndOfInputCase{"ConfirmAfterUnclear", "maybe\n", "  Reuse these credentials? [Y/n] ",
                       "no answer to \"Reuse these credentials?\": end of input"},
        EndOfInputCase{"ConfirmParenthesis", "", "  Remove example secrets? (or keep as reference - N) [y/N] ",
                       "no answer to \"Remove example secrets? (or keep as reference - N)\": end of input"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(QuestionOf, StripsTheDecorationOnly) {
  EXPECT_EQ(questionOf("Stacks directory [~/stacks]: "), "Stacks directory");
  EXPECT_EQ(questionOf("  Environments (comma-separated) [prod,dev]: "), "Environments (comma-separated)");
  EXPECT_EQ(questionOf("Name for the new stack (e.g. 'acme-corp', 'dev-team'): "),
            "Name for the new stack (e.g. 'acme-corp', 'dev-team')");
  EXPECT_EQ(questionOf("OpenBao token: "), "OpenBao token");
  EXPECT_EQ(questionOf("  Type 'done' after pasting the secret: "), "Type 'done' after pasting the secret");
  EXPECT_EQ(questionOf("[y/N] "), "[y/N]");
}

// A stray word or a pasted URL is asked again, so the answers after it stay
// with their own questions; a third unclear answer takes the default.
TEST(ConfirmPrompt, AnUnclearAnswerIsAskedAgain) {
  testing::PipeInput input(
      "maybe\nhttps://id.example/realms/main\nn\nkeycloak\n"
      "what\n?\nhuh\n");
  testing::TestConsole t(input.fd());
  EXPECT_EQ(said(confirmPrompt(t.console, "Reuse? [Y/n] ", Answer::Yes)), "no");
  EXPECT_EQ(said(readLine(t.console, "Name: ")), "keycloak");
  EXPECT_EQ(said(confirmPrompt(t.console, "Go? [y/N] ", Answer::No)), "no");
  const std::string again = "  Please answer y or n (Enter takes the default).\n";
  EXPECT_EQ(t.out.str(), "Reuse? [Y/n] " + again + "Reuse? [Y/n] " + again + "Reuse? [Y/n] Name: " + "Go? [y/N] " +
                             again + "Go? [y/N] " + again + "Go? [y/N] ");
}

// ---- readHidden ------------------------------------------------------------

TEST(ReadHidden, PipeFailsEndsTheLineAndLeavesTheInput) {
  testing::PipeInput input("piped-secret\n");
  testing::TestConsole t(input.fd());
  auto answer = readHidden(t.console, "Token: ");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "inappropriate ioctl for device");
  EXPECT_EQ(t.out.str(), "Token: \n");
  EXPECT_EQ(said(readLine(t.console, "")), "piped-secret");
}

// A pseudo-terminal whose slave side is the prompt's input.
class Pty {
 public:
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  void type(std::string_view text) const {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  termios mode() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  void setEcho(bool on) const {
    termios t = mode();
    if (on) {
      t.c_lflag |= ECHO;
    } else {
      t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    ::tcsetattr(slave_, TCSANOW, &t);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

struct HiddenCase {
  const char* name;
  std::string typed;
  bool echoBefore;
  bool ok;
  std::string expected;  // the answer, or the error message
};

class ReadHiddenPtyTest : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(ReadHiddenPtyTest, ReadsAndRestoresTheMode) {
  const HiddenCase& c = GetParam();
  Pty pty;
  pty.setEcho(c.echoBefore);
  const termios before = pty.mode();
  pty.type(c.typed);
  testing::TestConsole t(pty.slave());

  auto answer = readHidden(t.console, "  Secret: ");

  ASSERT_EQ(answer.has_value(), c.ok) << (answer ? "" : answer.error().message());
  EXPECT_EQ(answer ? std::string(answer->view()) : answer.error().message(), c.expected);
  EXPECT_EQ(t.out.str(), "  Secret: \n");
  const termios after = pty.mode();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ((after.c_lflag & ECHO) != 0, c.echoBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadHiddenPtyTest,
                         ::testing::Values(HiddenCase{"SpacesAroundStay", "  two words \n", true, true, "  two words "},
                                           HiddenCase{"EchoAlreadyOffStaysOff", "s3cret\n", false, true, "s3cret"},
                                           HiddenCase{"EmptyLineIsAnEmptyAnswer", "\n", true, true, ""},
                                           HiddenCase{"EndOfInputFirstFails", "\x04", true, false,
                                                      "no answer to \"Secret\": end of input"},
                                           HiddenCase{"EndOfInputAfterCharacters", "abc\x04\x04", true, true, "abc"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ReadHidden, LaterPromptsStillReadTheTerminal) {
  Pty pty;
  pty.type("hidden one\nvisible two\n");
  testing::TestConsole t(pty.slave());
  auto secret = readHidden(t.console, "S: ");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->view(), "hidden one");
  EXPECT_EQ(said(readLine(t.console, "V: ")), "visible two");
}

// Pasted lines: echo stays off from start() until the reader goes, lines come
// untrimmed, and a paste that goes on past an empty line is seen as pending.
TEST(HiddenLines, EchoStaysOffForTheWholePaste) {
  Pty pty;
  pty.setEcho(true);
  testing::TestConsole t(pty.slave());
  {
    HiddenLines lines(t.console);
    ASSERT_TRUE(lines.start());
    EXPECT_EQ(pty.mode().c_lflag & ECHO, 0u);
    pty.type("  A=1  \n\nB=2\n");
    Secret line;
    ASSERT_EQ(lines.next("> ", line), LineReader::Status::Line);
    EXPECT_EQ(line.view(), "  A=1  ");
    EXPECT_EQ(pty.mode().c_lflag & ECHO, 0u) << "echo came back between two lines";
    ASSERT_EQ(lines.next("> ", line), LineReader::Status::Line);
    EXPECT_EQ(line.view(), "");
    EXPECT_TRUE(lines.morePending());
    ASSERT_EQ(lines.next("> ", line), LineReader::Status::Line);
    EXPECT_EQ(line.view(), "B=2");
    EXPECT_FALSE(lines.morePending());
    pty.type("half-typed");  // not a whole line yet
    EXPECT_FALSE(lines.morePending());
    // The rest of a paste that arrives a moment later still counts.
    std::thread later([&pty] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pty.type(" C=3\n");
    });
    EXPECT_TRUE(lines.morePending());
    later.join();
    ASSERT_EQ(lines.next("> ", line), LineReader::Status::Line);
    EXPECT_EQ(line.view(), "half-typed C=3");
  }
  EXPECT_NE(pty.mode().c_lflag & ECHO, 0u);
  EXPECT_EQ(t.out.str(), "> > > > ");
}

TEST(HiddenLines, PipedLinesAreReadAsTheyCome) {
  testing::PipeInput input("A=1\n\nB=2");
  testing::TestConsole t(input.fd());
  HiddenLines lines(t.console);
  ASSERT_TRUE(lines.start());
  Secret line;
  ASSERT_EQ(lines.next("", line), LineReader::Status::Line);
  EXPECT_EQ(line.view(), "A=1");
  ASSERT_EQ(lines.next("", line), LineReader::Status::Line);
  // Nothing echoes on a pipe, and an empty line there always ends a paste.
  EXPECT_FALSE(lines.morePending());
  EXPECT_EQ(lines.next("", line), LineReader::Status::EndOfInput);
  EXPECT_EQ(line.view(), "B=2");
}

// ---- the prompters ---------------------------------------------------------------

// Standard input a terminal and standard output a pipe (keepctl ... > file):
// every question, the hidden one too, is written to the controlling terminal
// and answered there; the pipe gets none of it.
TEST(TerminalPrompter, AsksOnTheControllingTerminalWhenStandardOutputIsNotOne) {
  testing::PtyTerminal tty(80, 24);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream out;
  Console console(tty.slave(), out, out, {.outputFd = fds[1], .controllingTerminal = tty.path()});
  auto prompter = makePrompter(console);
  EXPECT_TRUE(prompter->interactive());
  out << "before the question\n";
  // Typed ahead (and so echoed): where the answers are read, not how.
  tty.type("visible\nsecret\ny\n");
  EXPECT_EQ(said(prompter->line("Name: ")), "visible");
  auto hidden = prompter->hidden("OpenBao token: ");
  ASSERT_TRUE(hidden) << hidden.error().message();
  EXPECT_EQ(hidden->view(), "secret");
  EXPECT_EQ(said(prompter->confirm("Go on? [y/N] ", Answer::No)), "yes");
  const std::string shown = tty.drain();
  EXPECT_NE(shown.find("Name: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("OpenBao token: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Go on? [y/N] "), std::string::npos) << shown;
  EXPECT_EQ(out.str(), "before the question\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

// Standard input not a terminal: a script's answers, questions on standard
// output as always, and end of input fails the question.
TEST(ScriptPrompter, AsksOnStandardOutputAndFailsAtEndOfInput) {
  testing::PtyTerminal tty(80, 24);
  testing::PipeInput input("answer\n");
  std::ostringstream out;
  Console console(input.fd(), out, out, {.outputFd = -1, .controllingTerminal = tty.path()});
  auto prompter = makePrompter(console);
  EXPECT_FALSE(prompter->interactive());
  EXPECT_EQ(said(prompter->line("A: ")), "answer");
  EXPECT_EQ(said(prompter->confirm("Go on? [y/N] ", Answer::No)), "error: no answer to \"Go on?\": end of input");
  EXPECT_EQ(out.str(), "A: Go on? [y/N] \n");
  EXPECT_EQ(tty.drain(), "");
}

// A signal that ends the process at a hidden prompt, sent from outside the
// terminal (so the terminal itself flushes nothing), must not leave the
// half-typed secret queued: whoever reads the terminal next (the shell, with
// echo back on) would show it.
class SignalAtHiddenPrompt : public ::testing::TestWithParam<int> {};

TEST_P(SignalAtHiddenPrompt, DiscardsWhatWasTypedSoFar) {
  const int sig = GetParam();
  Pty pty;
  // No threads yet: the child may use the allocator freely.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};  // SIGQUIT would otherwise leave a core file
    ::setrlimit(RLIMIT_CORE, &noCore);
    testing::TestConsole t(pty.slave());
    (void)readHidden(t.console, "Token: ");
    ::_exit(0);  // an answer came: not what this test expects
  }
  for (int i = 0; i < 500 && (pty.mode().c_lflag & ECHO) != 0; ++i) ::usleep(10000);
  ASSERT_EQ(pty.mode().c_lflag & ECHO, 0U) << "the prompt never switched echo off";
  pty.type("half-typ");
  ASSERT_EQ(::kill(child, sig), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_NE(pty.mode().c_lflag & ECHO, 0U);

  // The next reader of the terminal gets only what is typed after the signal.
  pty.type("next\n");
  pollfd ready{pty.slave(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 2000), 1);
  char line[64]{};
  const ssize_t n = ::read(pty.slave(), line, sizeof line);
  EXPECT_EQ(std::string(line, n > 0 ? static_cast<std::size_t>(n) : 0), "next\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtHiddenPrompt, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         testing::signalName);

}  // namespace
}  // namespace keepctl
