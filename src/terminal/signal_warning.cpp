#include "terminal/signal_warning.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace keepctl {
namespace {

constexpr int kWarnedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kWarnedSignalCount = std::size(kWarnedSignals);

// What the handler writes. A handler can only reach namespace-scope state;
// it is written only while no handler of ours is installed.
struct Pending {
  int fd = -1;
  char text[1024]{};
  std::size_t size = 0;
  struct sigaction previous[kWarnedSignalCount]{};
  bool installed[kWarnedSignalCount]{};
};
Pending pending;

// Async-signal-safe calls only.
void writeWarningOnSignal(int sig) {
  const char* rest = pending.text;
  std::size_t left = pending.size;
  while (left > 0 && pending.fd >= 0) {
    const ssize_t n = ::write(pending.fd, rest, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest += n;
    left -= static_cast<std::size_t>(n);
  }
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

SignalWarning::SignalWarning(int fd, std::string_view warning) {
  pending.fd = fd;
  pending.size = std::min(warning.size(), sizeof pending.text);
  std::memcpy(pending.text, warning.data(), pending.size);
  struct sigaction action {};
  action.sa_handler = writeWarningOnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // One warning, even when a second signal follows the first at once.
  for (int sig : kWarnedSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
    pending.installed[i] = false;
    if (::sigaction(kWarnedSignals[i], nullptr, &pending.previous[i]) != 0) continue;
    if (pending.previous[i].sa_handler == SIG_IGN) continue;
    if (::sigaction(kWarnedSignals[i], &action, nullptr) == 0) pending.installed[i] = true;
  }
}

SignalHold::SignalHold() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kWarnedSignals) sigaddset(&set, sig);
  held_ = ::sigprocmask(SIG_BLOCK, &set, &previous_) == 0;
}

void SignalHold::release() {
  if (!held_) return;
  held_ = false;
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

SignalWarning::~SignalWarning() {
  for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
    if (pending.installed[i]) ::sigaction(kWarnedSignals[i], &pending.previous[i], nullptr);
    pending.installed[i] = false;
  }
  pending.fd = -1;
  pending.size = 0;
}

}  // namespace keepctl
