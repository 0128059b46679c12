#include "util/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "util/strings.hpp"

namespace keepctl {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  Result<> open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError(errno));
    read = fds[0];
    write = fds[1];
    return {};
  }
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Pipe() {
    closeFd(read);
    closeFd(write);
  }
};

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

// Everything the child needs, prepared before fork so the child only makes
// system calls.
struct ChildPlan {
  const ProcessOptions& proc;
  const std::string& path;
  std::vector<char*> argv;
  int devnull;
  int stdinFd;   // -1: leave as it is
  int stdoutFd;  // -1: leave as it is
  int stderrFd;  // -1: leave as it is
  int reportFd;  // receives errno when the exec fails
};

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
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(plan.path.c_str(), plan.argv.data());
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
  if (proc.argv.empty()) return fail("exec: no program given");
  const std::string& program = proc.argv.front();
  std::string path = findInPath(program);
  if (path.empty()) return failf("exec: {}: executable file not found in $PATH", goQuote(program));
  if (!proc.workingDir.empty()) {
    struct stat st {};
    if (::stat(proc.workingDir.c_str(), &st) != 0) return failf("chdir {}: {}", proc.workingDir, std::strerror(errno));
  }

  const bool capture = proc.stdoutMode == Stream::Capture || proc.stderrMode == Stream::Capture;
  Pipe in, out, report;
  if (proc.input) {
    if (auto r = in.open(); !r) return std::unexpected(r.error());
    // Non-blocking, so a child that writes a lot before reading its input
    // cannot stall us while we are not draining its output.
    ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
  }
  if (capture) {
    if (auto r = out.open(); !r) return std::unexpected(r.error());
  }
  if (auto r = report.open(); !r) return std::unexpected(r.error());

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return std::unexpected(systemError(errno));
  ChildPlan plan{proc, path, {}, devnull, -1, -1, -1, report.write};
  for (const auto& arg : proc.argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  Stream stdinMode = proc.stdinMode == Stream::Capture ? Stream::Discard : proc.stdinMode;
  plan.stdinFd = proc.input ? in.read : streamFd(stdinMode, devnull, -1);
  plan.stdoutFd = streamFd(proc.stdoutMode, devnull, out.write);
  plan.stderrFd = streamFd(proc.stderrMode, devnull, out.write);

  IgnoreSigpipe sigpipeGuard;
  pid_t pid = ::fork();
  if (pid < 0) {
    int code = errno;
    ::close(devnull);
    return std::unexpected(systemError(code));
  }
  if (pid == 0) execChild(plan);
  ::close(devnull);

  Pipe::closeFd(in.read);
  Pipe::closeFd(out.write);
  Pipe::closeFd(report.write);

  // The report pipe closes on a successful exec; an errno arrives when it failed.
  int execError = 0;
  for (;;) {
    ssize_t n = ::read(report.read, &execError, sizeof execError);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof execError)) execError = 0;
    break;
  }
  if (execError != 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return failf("exec: {}: {}", goQuote(program), std::strerror(execError));
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + proc.timeout;
  const bool bounded = proc.timeout.count() > 0;
  auto remainingMs = [&]() -> int {
    if (!bounded) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };

  ProcessResult result;
  std::string_view pending = proc.input ? std::string_view(*proc.input) : std::string_view();
  if (proc.input && pending.empty()) Pipe::closeFd(in.write);
  bool timedOut = false;
  // Feed stdin and drain the output together so neither side can block the other.
  while (in.write >= 0 || out.read >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
    int ready = ::poll(fds, n, remainingMs());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError(errno));
    }
    if (ready == 0) {
      timedOut = true;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        ssize_t w = ::write(in.write, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
        // EPIPE: the child closed its input; what it did not read is dropped.
        if (w < 0 && errno != EINTR && errno != EAGAIN) pending = {};
        if (pending.empty()) Pipe::closeFd(in.write);
      } else {
        char buffer[4096];
        ssize_t r = ::read(out.read, buffer, sizeof buffer);
        if (r > 0) {
          result.output.append(buffer, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          Pipe::closeFd(out.read);
        }
      }
    }
  }

  int status = 0;
  for (;;) {
    if (!timedOut && bounded && remainingMs() == 0) timedOut = true;
    if (timedOut) ::kill(pid, SIGKILL);
    pid_t done = ::waitpid(pid, &status, timedOut || !bounded ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected(systemError(errno));
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut) return failf("{} timed out", program);
  if (WIFSIGNALED(status)) return failf("signal: {}", strsignal(WTERMSIG(status)));
  result.exitCode = WEXITSTATUS(status);
  return result;
}

Result<ProcessResult> runChecked(const ProcessOptions& proc) {
  auto result = runProcess(proc);
  if (!result) return result;
  if (result->exitCode != 0) return failf("exit status {}", result->exitCode);
  return result;
}

}  // namespace keepctl
