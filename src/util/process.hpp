#pragma once
// Running outside programs: never through a shell, arguments as a list.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace keepctl {

// The default cap on each captured stream: more than any program keepctl
// runs has to say.
inline constexpr std::size_t kMaxCapturedBytes = 1024 * 1024;

enum class Stream {
  Inherit,  // the child shares ours
  Discard,  // /dev/null
  Capture,  // collected into ProcessResult: stdout into output, stderr into
            // errorOutput, each apart; for stdin it means Discard
};

struct ProcessOptions {
  std::vector<std::string> argv;       // argv[0] is a path or a name looked up on PATH
  std::string workingDir;              // empty: ours
  std::optional<std::string> input;    // written whole to the child's stdin, then closed
  Stream stdinMode = Stream::Discard;  // used when input is empty
  Stream stdoutMode = Stream::Inherit;
  Stream stderrMode = Stream::Inherit;
  std::chrono::milliseconds timeout{0};  // 0: wait as long as it takes
  // Runs the child in a process group of its own, all of which a time-out
  // kills. Not for a program that must keep running after it returns (a
  // clipboard tool serving the selection) or one that asks on the terminal,
  // nor one the operator's Ctrl-C should reach.
  bool ownGroup = false;
  // Most bytes read of each captured stream; past it that stream is closed,
  // so a child that writes without end meets a broken pipe, and the run
  // fails.
  std::size_t maxCapturedBytes = kMaxCapturedBytes;
  // With stdoutMode Capture: each piece of standard output goes here as it
  // arrives, without a cap, and output stays empty. For output that streams
  // for as long as the operator watches (a log followed).
  std::function<void(std::string_view)> outputSink;
};

struct ProcessResult {
  int exitCode = 0;
  std::string output;       // captured stdout
  std::string errorOutput;  // captured stderr
};

// Runs the program and waits for it. The child gets our environment without
// BAO_TOKEN and VAULT_TOKEN and none of our descriptors but the three
// standard ones: the operator's tokens and connections never reach it. With
// ownGroup, a time-out kills its whole process group. Fails when it cannot be started
// (`exec: "<program>": <reason>`), is killed by a signal ("signal: <signal name>"), or runs past the
// timeout ("<program> timed out", after killing it), or writes more than the cap to a captured stream
// ("<program> wrote more than <cap> bytes of output"); a non-zero exit is not a failure here.
Result<ProcessResult> runProcess(const ProcessOptions& proc);

// Like runProcess, but a non-zero exit also fails, with "exit status <code>".
Result<ProcessResult> runChecked(const ProcessOptions& proc);

// The full path of the program found on $PATH, or empty when none is found.
std::string findInPath(const std::string& name);

}  // namespace keepctl
