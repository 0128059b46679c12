#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/process.hpp"
#include "util_support.hpp"

namespace keepctl {
namespace {

using namespace std::chrono_literals;
using testing::openDescriptors;
using testing::TempDir;
using testing::writeText;

// Only standard output is captured here. Input and standard error keep their defaults, so a test
// that looks at either has to set it first.
ProcessOptions shell(std::string script) {
  ProcessOptions proc;
  proc.argv = {"sh", "-c", std::move(script)};
  proc.stdoutMode = Stream::Capture;
  return proc;
}

struct ExitCase {
  std::string script;
  int exitCode;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.script; }

class ExitCodeTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, ReportsTheExitStatusWithoutFailing) {
  auto result = runProcess(shell(GetParam().script));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->exitCode, GetParam().exitCode);
  // The script runs a second time: runProcess returns a nonzero exit code as a normal result,
  // while runChecked turns the same code into an error.
  auto checked = runChecked(shell(GetParam().script));
  if (GetParam().exitCode == 0) {
    EXPECT_TRUE(checked);
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "exit status " + std::to_string(GetParam().exitCode));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitCodeTest,
                         ::testing::Values(ExitCase{"exit 0", 0}, ExitCase{"exit 1", 1}, ExitCase{"exit 3", 3},
                                           ExitCase{"exit 255", 255}),
                         [](const auto& p) { return testing::testName(p.param.script); });

TEST(RunProcessTest, FeedsInputAndCapturesOutput) {
  // tr reads to the end of its input, so "done" appears only if our end of the pipe is closed
  // after the last byte. Left open, it would hang the run.
  ProcessOptions proc = shell("tr a-z A-Z; echo done");
  proc.input = "hello\n";
  auto result = runProcess(proc);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->output, "HELLO\ndone\n");
}

TEST(RunProcessTest, EmptyInputIsAnImmediateEndOfFile) {
  ProcessOptions proc = shell("wc -c");
  proc.input = "";
  auto result = runProcess(proc);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "0\n");
}

// cat echoes while it reads: with a large input, both pipes fill at once
// unless the input is fed and the output drained together.
TEST(RunProcessTest, LargeInputAndOutputDoNotDeadlock) {
  ProcessOptions proc;
  proc.argv = {"cat"};
  proc.stdoutMode = Stream::Capture;
  // 4 << 20 is 4 MiB, far more than a pipe holds. The cap below is twice that, so the output limit
  // cannot end the run first.
  proc.input = std::string(4 << 20, 'k');
  proc.maxCapturedBytes = 8 << 20;
  auto result = runProcess(proc);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->output.size(), proc.input->size());
}

TEST(RunProcessTest, ChildThatIgnoresItsInputDoesNotKillUs) {
  // The shell closes its standard input, so our writes meet a pipe without a reader. SIGPIPE would
  // by default end the test process, and the failed write must not count as a failed run either.
  ProcessOptions proc = shell("exec 0<&-; echo ok");
  proc.input = std::string(4 << 20, 'x');
  auto result = runProcess(proc);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->output, "ok\n");
}

TEST(RunProcessTest, WithoutInputStdinIsEmpty) {
  // With our own standard input passed on, cat could wait at a terminal for someone to type.
  auto result = runProcess(shell("cat; echo end"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "end\n");
}

TEST(RunProcessTest, CapturesStdoutAndStderrEachWhenAskedTo) {
  ProcessOptions proc = shell("echo out; echo err >&2");
  proc.stderrMode = Stream::Capture;
  auto both = runProcess(proc);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->output, "out\n");
  EXPECT_EQ(both->errorOutput, "err\n");

  proc.stderrMode = Stream::Discard;
  auto outOnly = runProcess(proc);
  ASSERT_TRUE(outOnly);
  EXPECT_EQ(outOnly->output, "out\n");
  EXPECT_EQ(outOnly->errorOutput, "");

  proc.stdoutMode = Stream::Discard;
  proc.stderrMode = Stream::Capture;
  auto errOnly = runProcess(proc);
  ASSERT_TRUE(errOnly);
  EXPECT_EQ(errOnly->output, "");
  EXPECT_EQ(errOnly->errorOutput, "err\n");
}

// Whichever stream the child writes first, and however much, each text lands
// where it belongs: the pause makes the order of arrival certain.
class StreamOrderTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StreamOrderTest, KeepsTheStreamsApart) {
  ProcessOptions proc = shell(GetParam());
  proc.stderrMode = Stream::Capture;
  auto ran = runProcess(proc);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->exitCode, 1);
  // 99985 filler bytes and the 16 of the version line with its newline make 100001. That is more
  // than a pipe holds by default on Linux, so the output has to be drained while the child still
  // runs.
  EXPECT_EQ(ran->output.size(), 100001u);
  EXPECT_TRUE(ran->output.ends_with("Version: 27.3.1\n")) << ran->output.substr(ran->output.size() - 40);
  EXPECT_EQ(ran->errorOutput, "Cannot connect to the Docker daemon\n");
}

INSTANTIATE_TEST_SUITE_P(Orders, StreamOrderTest,
                         ::testing::Values("head -c 99985 /dev/zero | tr '\\0' x; echo 'Version: 27.3.1'; sleep 0.2; "
                                           "echo 'Cannot connect to the Docker daemon' >&2; exit 1",
                                           "echo 'Cannot connect to the Docker daemon' >&2; sleep 0.2; "
                                           "head -c 99985 /dev/zero | tr '\\0' x; echo 'Version: 27.3.1'; exit 1"),
                         [](const auto& p) {
                           return p.index == 0 ? std::string("StdoutFirst") : std::string("StderrFirst");
                         });

TEST(RunProcessTest, RunsInTheWorkingFolder) {
  TempDir dir;
  ProcessOptions proc = shell("pwd");
  proc.workingDir = dir.path();
  auto result = runProcess(proc);
  ASSERT_TRUE(result);
  // The temporary folder may itself lie behind a link, so the expected path is resolved first.
  EXPECT_EQ(result->output, std::filesystem::canonical(dir.path()).string() + "\n");

  proc.workingDir = dir / "absent";
  auto missing = runProcess(proc);
  ASSERT_FALSE(missing);
  // A missing program also gives ENOENT, so the message has to name the chdir step and the folder.
  EXPECT_TRUE(missing.error().message().starts_with("chdir " + proc.workingDir + ": "));
  EXPECT_EQ(missing.error().code(), ENOENT);
}

// A child that would sleep for minutes must be killed at the deadline and
// reaped, not waited for.
TEST(RunProcessTest, TimeoutKillsTheChild) {
  // With Capture there is a pipe to wait on, with Discard there is none, and the deadline has to
  // work in both cases.
  for (Stream out : {Stream::Capture, Stream::Discard}) {
    ProcessOptions proc;
    proc.argv = {"sleep", "600"};
    proc.stdoutMode = out;
    proc.timeout = 100ms;
    auto begin = std::chrono::steady_clock::now();
    auto result = runProcess(proc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "sleep timed out");
    // Generous for a slow machine, yet far below the 600 seconds of the sleep, so a run that
    // waited for the child cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
  }
}

TEST(RunProcessTest, FinishingBeforeTheTimeoutIsFine) {
  ProcessOptions proc = shell("echo quick");
  proc.timeout = 30s;
  auto result = runProcess(proc);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "quick\n");
}

TEST(RunProcessTest, DeathBySignalIsAnError) {
  // $$ is the process ID of the shell, which ends itself here. Such a death leaves no exit code to
  // return, so even runProcess reports an error.
  auto result = runProcess(shell("kill -TERM $$"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("signal: ")) << result.error().message();
}

TEST(RunProcessTest, ChildStartsWithNoSignalHeldBack) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  // A signal mask survives both fork and exec. Without a reset the child would start with SIGINT
  // blocked, and Ctrl-C would not stop it.
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &block, &previous), 0);
  // grep itself, not through sh, which clears its mask on start.
  ProcessOptions proc;
  proc.argv = {"grep", "SigBlk", "/proc/self/status"};
  proc.stdoutMode = Stream::Capture;
  auto result = runProcess(proc);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(result) << result.error().message();
  // The value is a bit mask in hexadecimal. SIGINT is signal 2 and would set the second bit, so
  // the last digit would be 2.
  EXPECT_EQ(result->output, "SigBlk:\t0000000000000000\n");
}

TEST(RunProcessTest, UnknownProgramIsReportedByName) {
  ProcessOptions proc;
  proc.argv = {"keepctl-no-such-program"};
  auto result = runProcess(proc);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "exec: \"keepctl-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(result.error().is(ErrorKind::NotFound));

  // An empty argv names no program and has to be refused before its first element is read.
  EXPECT_FALSE(runProcess(ProcessOptions{}));
}

// An executable file that the kernel cannot run is a start failure, not exit status 127.
TEST(RunProcessTest, ProgramThatCannotBeExecutedIsAnError) {
  TempDir dir;
  std::string program = dir / "not-a-program";
  writeText(program, std::string("\x7f"
                                 "ELF garbage",
                                 12));
  ::chmod(program.c_str(), 0755);
  ProcessOptions proc;
  proc.argv = {program};
  auto result = runProcess(proc);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("exec: \"" + program + "\": ")) << result.error().message();
  EXPECT_EQ(result.error().code(), ENOEXEC);
}

// Every way a run can end gives back the pipes and /dev/null it opened.
TEST(RunProcessTest, LeavesNoDescriptorsOpen) {
  TempDir dir;
  std::string garbage = dir / "garbage";
  writeText(garbage,
            "\x7f"
            "ELF");
  ::chmod(garbage.c_str(), 0755);
  ProcessOptions fed = shell("cat");
  fed.input = "in";
  fed.stderrMode = Stream::Capture;
  ProcessOptions late;
  late.argv = {"sleep", "600"};
  late.stdoutMode = Stream::Capture;
  late.timeout = 50ms;
  ProcessOptions badExec;
  badExec.argv = {garbage};
  badExec.input = "x";
  ProcessOptions badDir = shell("true");
  badDir.workingDir = dir / "absent";

  const std::size_t before = openDescriptors();
  EXPECT_TRUE(runProcess(fed));
  EXPECT_FALSE(runProcess(late));
  EXPECT_FALSE(runProcess(badExec));
  EXPECT_FALSE(runProcess(badDir));
  EXPECT_FALSE(runChecked(shell("exit 2")));
  EXPECT_EQ(openDescriptors(), before);
}

// Our connections (to OpenBao among them) stay with us: a descriptor left
// inheritable still does not reach the child.
TEST(RunProcessTest, ChildGetsOnlyTheStandardDescriptors) {
  const int ours = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(ours, 3);
  auto ran = runChecked(
      shell("for fd in 0 1 2 " + std::to_string(ours) + "; do [ -e /proc/$$/fd/$fd ] && echo \"$fd\"; done; true"));
  ::close(ours);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->output, "0\n1\n2\n");
}

TEST(RunProcessTest, CapturedOutputIsCappedAndAnEndlessWriterStopped) {
  // The first pass floods standard output, the second standard error with standard output
  // discarded, so the cap is tested on both streams.
  for (Stream stream : {Stream::Capture, Stream::Discard}) {
    ProcessOptions proc = shell("yes wordy; exit 0");  // even a clean exit
    proc.stdoutMode = stream == Stream::Capture ? Stream::Capture : Stream::Discard;
    proc.stderrMode = Stream::Capture;
    if (stream == Stream::Discard) proc.argv = {"sh", "-c", "yes wordy >&2"};
    proc.maxCapturedBytes = 1000;
    // Only a backstop: the message checked below shows that the cap ended the run and not the
    // clock.
    proc.timeout = 60s;
    auto ran = runProcess(proc);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "sh wrote more than 1000 bytes of output");
  }
  // Output that stays under the cap is whole.
  ProcessOptions small = shell("printf 'abc'");
  // Three bytes against a cap of 3 pass, as only more than the cap is an error.
  small.maxCapturedBytes = 3;
  auto ran = runProcess(small);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(ran->output, "abc");
}

// A sink takes standard output as it comes, past the cap, and nothing of it
// is kept; standard error is still captured.
TEST(RunProcessTest, OutputSinkStreamsWithoutTheCap) {
  ProcessOptions proc = shell("head -c 5000 /dev/zero | tr '\\0' x; echo said >&2");
  proc.stderrMode = Stream::Capture;
  proc.maxCapturedBytes = 1000;
  std::string streamed;
  // Output may arrive in several pieces, so each is appended. The string is captured by reference
  // and has to outlive the run.
  proc.outputSink = [&streamed](std::string_view piece) { streamed += piece; };
  auto ran = runProcess(proc);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(streamed, std::string(5000, 'x'));
  EXPECT_EQ(ran->output, "");
  EXPECT_EQ(ran->errorOutput, "said\n");
}

// A program that starts another and then runs late takes it along.
TEST(RunProcessTest, TimeoutEndsTheWholeProcessGroup) {
  TempDir dir;
  const std::string pidFile = dir / "pid";
  // The sleep goes to the background so that $! can give its process ID, and wait keeps the shell
  // alive until the deadline.
  ProcessOptions proc = shell("sleep 600 & echo $! > '" + pidFile + "'; wait");
  proc.timeout = 300ms;
  // Killing sh alone would leave the sleep running. In a group of their own, both can be signalled
  // together without touching the test process.
  proc.ownGroup = true;
  auto ran = runProcess(proc);
  ASSERT_FALSE(ran);
  std::ifstream in(pidFile);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // Gone, or a zombie waiting for whoever adopted it.
  auto running = [&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  // Allows up to 200 waits of 10 ms, about two seconds, because the grandchild may disappear a
  // little after runProcess has returned.
  for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running()) << "sleep " << grandchild << " outlived the time-out";
  if (running()) ::kill(grandchild, SIGKILL);
}

// The operator's tokens stay with us; everything else reaches the child.
TEST(RunProcessTest, ChildNeverSeesTheOperatorsTokens) {
  testing::EnvGuard bao("BAO_TOKEN", "s.bao-token-value");
  testing::EnvGuard vault("VAULT_TOKEN", "s.vault-token-value");
  // A longer name that begins with BAO_TOKEN, and below it a value that contains BAO_TOKEN=, must
  // both get through. Only the whole name before the first equals sign decides.
  testing::EnvGuard near("BAO_TOKEN_X", "kept");
  testing::EnvGuard plain("KEEPCTL_TEST_MARKER", "BAO_TOKEN=inside-a-value");
  auto ran = runChecked(shell("env"));
  ASSERT_TRUE(ran) << ran.error().message();
  // Both secret values contain "token-value", so one search covers the two variables.
  EXPECT_EQ(ran->output.find("token-value"), std::string::npos) << ran->output;
  EXPECT_NE(ran->output.find("BAO_TOKEN_X=kept\n"), std::string::npos);
  EXPECT_NE(ran->output.find("KEEPCTL_TEST_MARKER=BAO_TOKEN=inside-a-value\n"), std::string::npos);
  EXPECT_NE(ran->output.find("PATH="), std::string::npos);
  // Ours is unchanged: only the child's copy leaves them out.
  EXPECT_STREQ(std::getenv("BAO_TOKEN"), "s.bao-token-value");
}

TEST(FindInPathTest, SearchesPathAndChecksExplicitPaths) {
  TempDir dir;
  std::string tool = testing::writeScript(dir, "mytool", "");
  writeText(dir / "plain", "x");
  // The folder that does not exist comes first, so the search has to go on past it.
  testing::EnvGuard path("PATH", "/nonexistent:" + dir.path());
  EXPECT_EQ(findInPath("mytool"), tool);
  // The file is in a PATH folder but is not executable, so it counts as not found, which is
  // reported as an empty string.
  EXPECT_EQ(findInPath("plain"), "");
  // A name with a slash is not searched for in PATH but checked as it stands, and the same rule
  // about being executable applies to it.
  EXPECT_EQ(findInPath(tool), tool);
  EXPECT_EQ(findInPath(dir / "plain"), "");
}

}  // namespace
}  // namespace keepctl
