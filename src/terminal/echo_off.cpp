#include "terminal/echo_off.hpp"

#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "terminal/signal_warning.hpp"

namespace keepctl {
namespace {

constexpr int kEchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t kEchoSignalCount = std::size(kEchoSignals);

// What the signal handler needs; written only while no handler is installed.
struct Saved {
  int fd = -1;
  termios previous{};
  termios quiet{};
  struct sigaction actions[kEchoSignalCount]{};
  bool installed[kEchoSignalCount]{};
};
Saved saved;
volatile sig_atomic_t echoIsOff = 0;

void restoreEchoOnSignal(int sig);

void install(int sig) {
  struct sigaction action {};
  action.sa_handler = restoreEchoOnSignal;
  // Under a SignalCatch the read must return, so it is not restarted.
  action.sa_flags = signalCatchActive() ? 0 : SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int other : kEchoSignals) sigaddset(&action.sa_mask, other);
  ::sigaction(sig, &action, nullptr);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Async-signal-safe calls only.
void restoreEchoOnSignal(int sig) {
  const int savedErrno = errno;
  // A signal sent from outside the terminal (Ctrl-C flushes by itself) leaves
  // the half-typed answer queued there; the next reader, the shell with echo
  // back on, would show it. Dropped before echo comes back.
  if (sig != SIGTSTP && echoIsOff != 0) ::tcflush(saved.fd, TCIFLUSH);
  if (echoIsOff != 0) ::tcsetattr(saved.fd, TCSANOW, &saved.previous);
  if (sig == SIGTSTP) {
    // Stop with the operator's mode in place, and hide the input again on return.
    ::signal(SIGTSTP, SIG_DFL);
    unblock(SIGTSTP);
    ::raise(SIGTSTP);
    install(SIGTSTP);
    if (echoIsOff != 0) ::tcsetattr(saved.fd, TCSANOW, &saved.quiet);
    errno = savedErrno;
    return;
  }
  // The answer's line was never ended; give the shell a fresh line.
  if (signalCatchActive()) {
    // The run undoes its work first: echo stays back on, the read returns.
    echoIsOff = 0;
    catchSignal(sig);
    errno = savedErrno;
    return;
  }
  [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, "\n", 1);
  ::signal(sig, SIG_DFL);
  unblock(sig);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

Result<> EchoOff::start(int fd) {
  if (active_) return {};
  termios previous{};
  if (::tcgetattr(fd, &previous) != 0) {
    if (errno == ENOTTY) return fail("inappropriate ioctl for device");
    return std::unexpected(systemError(errno));
  }
  saved.fd = fd;
  saved.previous = previous;
  saved.quiet = previous;
  saved.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // Line mode and Ctrl-C keep working, and Enter still ends the line.
  saved.quiet.c_lflag |= ICANON | ISIG;
  saved.quiet.c_iflag |= ICRNL;

  for (std::size_t i = 0; i < kEchoSignalCount; ++i) {
    saved.installed[i] = false;
    if (::sigaction(kEchoSignals[i], nullptr, &saved.actions[i]) != 0) continue;
    // A signal the process ignores cannot end the read; leave it ignored.
    if (saved.actions[i].sa_handler == SIG_IGN) continue;
    install(kEchoSignals[i]);
    saved.installed[i] = true;
  }
  echoIsOff = 1;
  // TCSANOW keeps answers typed ahead (or pasted) before the prompt appeared.
  if (::tcsetattr(fd, TCSANOW, &saved.quiet) != 0) {
    const int code = errno;
    active_ = true;
    restore();
    return std::unexpected(systemError(code));
  }
  active_ = true;
  return {};
}

void EchoOff::restore() {
  if (!active_) return;
  active_ = false;
  ::tcsetattr(saved.fd, TCSANOW, &saved.previous);
  echoIsOff = 0;
  for (std::size_t i = 0; i < kEchoSignalCount; ++i) {
    if (saved.installed[i]) ::sigaction(kEchoSignals[i], &saved.actions[i], nullptr);
    saved.installed[i] = false;
  }
}

}  // namespace keepctl
