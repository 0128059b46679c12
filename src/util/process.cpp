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

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Child side: wire up the streams and exec; never returns.
[[noreturn]] void execChild(const ProcessSpec& spec, const std::string& path, const Pipe& in, const Pipe& out) {
  int devnull = ::open("/dev/null", O_RDWR);
  auto wire = [&](Stream mode, int target, int pipeEnd) {
    if (mode == Stream::Discard) ::dup2(devnull, target);
    if (mode == Stream::Capture && pipeEnd >= 0) ::dup2(pipeEnd, target);
  };
  if (spec.input) {
    ::dup2(in.read, STDIN_FILENO);
  } else {
    wire(spec.stdinMode, STDIN_FILENO, -1);
  }
  wire(spec.stdoutMode, STDOUT_FILENO, out.write);
  wire(spec.stderrMode, STDERR_FILENO, -1);
  if (!spec.workingDir.empty() && ::chdir(spec.workingDir.c_str()) != 0) _exit(127);
  std::vector<char*> argv;
  for (const auto& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(path.c_str(), argv.data());
  _exit(127);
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

Result<ProcessResult> runProcess(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("exec: no program given");
  const std::string& program = spec.argv.front();
  std::string path = findInPath(program);
  if (path.empty()) return failf("exec: {}: executable file not found in $PATH", goQuote(program));
  if (!spec.workingDir.empty()) {
    struct stat st {};
    if (::stat(spec.workingDir.c_str(), &st) != 0) return failf("chdir {}: {}", spec.workingDir, std::strerror(errno));
  }

  Pipe in, out;
  if (spec.input) {
    if (auto r = in.open(); !r) return std::unexpected(r.error());
  }
  if (spec.stdoutMode == Stream::Capture) {
    if (auto r = out.open(); !r) return std::unexpected(r.error());
  }

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(systemError(errno));
  if (pid == 0) execChild(spec, path, in, out);

  Pipe::closeFd(in.read);
  Pipe::closeFd(out.write);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + spec.timeout;
  const bool bounded = spec.timeout.count() > 0;
  auto remainingMs = [&]() -> int {
    if (!bounded) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };

  ProcessResult result;
  std::string_view pending = spec.input ? std::string_view(*spec.input) : std::string_view();
  if (spec.input && pending.empty()) Pipe::closeFd(in.write);
  bool timedOut = false;
  // Feed stdin and drain stdout together so neither side can block the other.
  while (in.write >= 0 || out.read >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
    int ready = ::poll(fds, n, remainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        ssize_t w = ::write(in.write, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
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
    pid_t done = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected(systemError(errno));
    if (!timedOut && bounded && remainingMs() == 0) {
      timedOut = true;
    }
    if (timedOut) {
      ::kill(pid, SIGKILL);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (timedOut) return failf("{} timed out", program);
  if (WIFSIGNALED(status)) return failf("signal: {}", strsignal(WTERMSIG(status)));
  result.exitCode = WEXITSTATUS(status);
  return result;
}

Result<ProcessResult> runChecked(const ProcessSpec& spec) {
  auto result = runProcess(spec);
  if (!result) return result;
  if (result->exitCode != 0) return failf("exit status {}", result->exitCode);
  return result;
}

}  // namespace keepctl
