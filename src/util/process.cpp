#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "util/strings.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {
namespace {

// Writing to a child that stopped reading must give EPIPE, not kill us.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction saved_ {};
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The end of the time a run may take; without a timeout it never comes.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Deadline(std::chrono::milliseconds timeout) : bounded_(timeout.count() > 0), at_(Clock::now() + timeout) {}
  bool bounded() const { return bounded_; }
  // Milliseconds left (0 once passed), or -1 (wait forever) when unbounded.
  int remainingMs() const {
    if (!bounded_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  bool bounded_;
  Clock::time_point at_;
};

// The operator's tokens: no program we start needs them, and docker, sudo or
// a clipboard tool must not be able to pass them on.
constexpr std::array<std::string_view, 2> kWithheldVariables = {"BAO_TOKEN", "VAULT_TOKEN"};

// Our environment without the withheld variables, as execve takes it.
std::vector<char*> childEnvironment() {
  std::vector<char*> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (std::find(kWithheldVariables.begin(), kWithheldVariables.end(), name) != kWithheldVariables.end()) continue;
    env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

// Everything the child needs, prepared before fork so the child only makes
// system calls.
struct ChildPlan {
  const ProcessOptions& proc;
  const std::string& path;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int stdinFd;    // -1: leave as it is
  int stdoutFd;   // -1: leave as it is
  int stderrFd;   // -1: leave as it is
  int reportFd;   // receives errno when the exec fails
  bool ownGroup;  // leads a process group of its own, killed whole on time-out
};

// Child side: closes every descriptor above the standard three but keep.
void closeInherited(int keep) {
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  if (::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) return;
  // Kernels before 5.9 have no close_range.
  const long last = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (last > 0 ? last : 1024); ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

// Child side: tells the parent why it could not start, then ends.
[[noreturn]] void reportAndExit(int fd, int code) {
  [[maybe_unused]] ssize_t n = ::write(fd, &code, sizeof code);
  _exit(127);
}

// Child side: wire up the streams and exec; never returns.
[[noreturn]] void execChild(const ChildPlan& plan) {
  if (plan.stdinFd >= 0 && ::dup2(plan.stdinFd, STDIN_FILENO) < 0) reportAndExit(plan.reportFd, errno);
  if (plan.stdoutFd >= 0 && ::dup2(plan.stdoutFd, STDOUT_FILENO) < 0) reportAndExit(plan.reportFd, errno);
  if (plan.stderrFd >= 0 && ::dup2(plan.stderrFd, STDERR_FILENO) < 0) reportAndExit(plan.reportFd, errno);
  if (!plan.proc.workingDir.empty() && ::chdir(plan.proc.workingDir.c_str()) != 0) reportAndExit(plan.reportFd, errno);
  // Our HTTP connections (to OpenBao among them) are not the program's.
  closeInherited(plan.reportFd);
  if (plan.ownGroup) ::setpgid(0, 0);
  ::signal(SIGPIPE, SIG_DFL);
  // Signals we hold back for a moment are not the program's to miss.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  reportAndExit(plan.reportFd, errno);
}

int streamFd(Stream mode, int devnull, int capture) {
  switch (mode) {
    case Stream::Discard: return devnull;
    case Stream::Capture: return capture;
    case Stream::Inherit: break;
  }
  return -1;
}

// The path of the program to run, checked before anything is started.
Result<std::string> locateProgram(const ProcessOptions& proc) {
  if (proc.argv.empty()) return fail("exec: no program given");
  const std::string& program = proc.argv.front();
  std::string path = findInPath(program);
  if (path.empty()) {
    return std::unexpected(
        Error(fmt::format("exec: {}: executable file not found in $PATH", quoteText(program)), ErrorKind::NotFound));
  }
  if (!proc.workingDir.empty()) {
    struct stat st {};
    if (::stat(proc.workingDir.c_str(), &st) != 0) return wrap("chdir " + proc.workingDir, systemError(errno));
  }
  return path;
}

// A started child and our ends of its pipes.
struct Child {
  pid_t pid = -1;
  UniqueFd input;   // its stdin, when input is fed
  UniqueFd output;  // its captured stdout
  UniqueFd errors;  // its captured stderr
};

// Starts the program at path with its streams wired as proc asks. Fails with
// the system's message, or `exec: "<program>": <reason>` when the exec itself
// failed (the child is reaped then).
Result<Child> spawn(const ProcessOptions& proc, const std::string& path) {
  PipeFds in, out, err;
  if (proc.input) {
    auto opened = TRY(openPipe());
    in = std::move(opened);
    // Non-blocking, so a child that writes a lot before reading its input
    // cannot stall us while we are not draining its output.
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
  }
  // A pipe of its own for each captured stream: which of them says what
  // must not depend on the order in which the two arrive.
  if (proc.stdoutMode == Stream::Capture) {
    auto opened = TRY(openPipe());
    out = std::move(opened);
  }
  if (proc.stderrMode == Stream::Capture) {
    auto opened = TRY(openPipe());
    err = std::move(opened);
  }
  auto report = TRY(openPipe());
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return std::unexpected(systemError(errno));

  ChildPlan plan{proc, path, {}, childEnvironment(), -1, -1, -1, report.write.get(), proc.ownGroup};
  for (const auto& arg : proc.argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  Stream stdinMode = proc.stdinMode == Stream::Capture ? Stream::Discard : proc.stdinMode;
  plan.stdinFd = proc.input ? in.read.get() : streamFd(stdinMode, devnull.get(), -1);
  plan.stdoutFd = streamFd(proc.stdoutMode, devnull.get(), out.write.get());
  plan.stderrFd = streamFd(proc.stderrMode, devnull.get(), err.write.get());

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(systemError(errno));
  if (pid == 0) execChild(plan);
  // Set from both sides, so that a kill of the group right away finds it.
  if (plan.ownGroup) ::setpgid(pid, pid);
  // The child holds its own copies; ours would keep the pipes from ending.
  devnull.reset();
  in.read.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();

  // The report pipe closes on a successful exec; an errno arrives when it failed.
  int execError = 0;
  for (;;) {
    ssize_t n = ::read(report.read.get(), &execError, sizeof execError);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof execError)) execError = 0;
    break;
  }
  if (execError != 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return wrap(fmt::format("exec: {}", quoteText(proc.argv.front())), systemError(execError));
  }
  return Child{pid, std::move(in.write), std::move(out.read), std::move(err.read)};
}

// What the I/O loop ended with.
struct Pumped {
  std::string output;
  std::string errorOutput;
  bool timedOut = false;
};

// Appends what one read of fd gives to text, up to limit bytes in all, or
// hands it to sink when there is one; closes fd at its end, on an error or
// once the limit is reached.
void drain(UniqueFd& fd, std::string& text, std::size_t limit, const std::function<void(std::string_view)>& sink = {}) {
  char buffer[4096];
  ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
  if (r > 0 && sink) {
    sink(std::string_view(buffer, static_cast<std::size_t>(r)));
  } else if (r > 0) {
    text.append(buffer, std::min(static_cast<std::size_t>(r), limit - std::min(limit, text.size())));
    if (text.size() >= limit) fd.reset();
  } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

// Feeds input to the child and drains its output together, so neither side
// can block the other, until all pipes are done or the deadline passes.
// Fails with the system's message when poll fails.
Result<Pumped> pumpStreams(Child& child, std::string_view pending, const Deadline& deadline, std::size_t limit,
                           const std::function<void(std::string_view)>& sink) {
  Pumped pumped;
  if (pending.empty()) child.input.reset();
  while (child.input || child.output || child.errors) {
    pollfd fds[3];
    nfds_t n = 0;
    if (child.input) fds[n++] = {child.input.get(), POLLOUT, 0};
    if (child.output) fds[n++] = {child.output.get(), POLLIN, 0};
    if (child.errors) fds[n++] = {child.errors.get(), POLLIN, 0};
    int ready = ::poll(fds, n, deadline.remainingMs());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError(errno));
    }
    if (ready == 0) {
      pumped.timedOut = true;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (child.input && fds[i].fd == child.input.get()) {
        ssize_t w = ::write(child.input.get(), pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
        // EPIPE: the child closed its input; what it did not read is dropped.
        if (w < 0 && errno != EINTR && errno != EAGAIN) pending = {};
        if (pending.empty()) child.input.reset();
      } else if (child.output && fds[i].fd == child.output.get()) {
        drain(child.output, pumped.output, limit, sink);
      } else if (child.errors && fds[i].fd == child.errors.get()) {
        drain(child.errors, pumped.errorOutput, limit);
      }
    }
  }
  return pumped;
}

// Waits for the child to end, killing it once it is (or becomes) late; its
// wait status. Fails with "<program> timed out" after a kill, or with the
// system's message.
Result<int> reap(pid_t pid, const Deadline& deadline, bool timedOut, bool ownGroup, const std::string& program) {
  int status = 0;
  for (;;) {
    if (!timedOut && deadline.bounded() && deadline.remainingMs() == 0) timedOut = true;
    if (timedOut) {
      // A child that leads its own group takes what it started along.
      if (ownGroup) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    pid_t done = ::waitpid(pid, &status, timedOut || !deadline.bounded() ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected(systemError(errno));
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut) return failf("{} timed out", program);
  return status;
}

}  // namespace

std::string findInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  const char* path = std::getenv("PATH");
  for (const auto& dir : split(path != nullptr ? path : "", ':')) {
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

Result<ProcessResult> runProcess(const ProcessOptions& proc) {
  auto path = TRY(locateProgram(proc));
  IgnoreSigpipe sigpipeGuard;
  auto child = TRY(spawn(proc, path));
  const Deadline deadline(proc.timeout);
  // One byte past the cap tells output that fills it exactly from output cut short.
  auto pumped = TRY(pumpStreams(child, proc.input ? std::string_view(*proc.input) : std::string_view(), deadline,
                                proc.maxCapturedBytes + 1, proc.outputSink));
  auto status = TRY(reap(child.pid, deadline, pumped.timedOut, proc.ownGroup, proc.argv.front()));
  const bool cut = pumped.output.size() > proc.maxCapturedBytes || pumped.errorOutput.size() > proc.maxCapturedBytes;
  // What it said is cut short, so none of it can be trusted.
  if (cut) {
    return failf("{} wrote more than {} bytes of output", proc.argv.front(), proc.maxCapturedBytes);
  }
  if (WIFSIGNALED(status)) return failf("signal: {}", strsignal(WTERMSIG(status)));
  return ProcessResult{WEXITSTATUS(status), std::move(pumped.output), std::move(pumped.errorOutput)};
}

Result<ProcessResult> runChecked(const ProcessOptions& proc) {
  auto result = TRY(runProcess(proc));
  if (result.exitCode != 0) return failf("exit status {}", result.exitCode);
  return result;
}

}  // namespace keepctl
