#include "terminal/signal_warning.hpp"

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>

#include "util/unique_fd.hpp"

namespace keepctl {
namespace {

constexpr int kWarnedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kWarnedSignalCount = std::size(kWarnedSignals);

// A text a handler writes, kept where a handler can reach it.
struct HandlerText {
  char bytes[1024]{};
  std::size_t size = 0;

  void set(std::string_view text) {
    size = std::min(text.size(), sizeof bytes);
    std::memcpy(bytes, text.data(), size);
  }
};

// Async-signal-safe calls only.
void writeText(int fd, const HandlerText& text) {
  if (fd >= 0) writeAll(fd, std::string_view(text.bytes, text.size));
}

// Ends the process by sig with its default action; async-signal-safe.
[[noreturn]] void endBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// The signals the handlers below keep apart from each other: the four, and
// with withAlarm the hold's bound.
sigset_t handledSignals(bool withAlarm) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kWarnedSignals) sigaddset(&set, sig);
  if (withAlarm) sigaddset(&set, SIGALRM);
  return set;
}

// What the handlers use. A handler can only reach namespace-scope state; it
// is written only while the signals that run those handlers are blocked.
struct Pending {
  int fd = -1;
  HandlerText warning;
  struct sigaction previous[kWarnedSignalCount]{};
  bool installed[kWarnedSignalCount]{};
};
Pending pending;

struct Held {
  int fd = -1;
  HandlerText note;
  HandlerText cut;
  struct sigaction previous[kWarnedSignalCount]{};
  bool installed[kWarnedSignalCount]{};
  // The bound: a one-shot timer raising SIGALRM, armed by the first signal.
  timer_t timer{};
  bool timed = false;
  itimerspec bound{};
  struct sigaction previousAlarm {};
  bool alarmInstalled = false;
  volatile sig_atomic_t signal = 0;  // the signal kept back; 0 for none
};
Held held;

void writeWarningOnSignal(int sig) {
  writeText(pending.fd, pending.warning);
  endBySignal(sig);
}

void keepSignal(int sig) {
  if (held.signal != 0) return;
  held.signal = sig;
  writeText(held.fd, held.note);
  if (held.timed) ::timer_settime(held.timer, 0, &held.bound, nullptr);
}

void endAtBound(int) {
  const int sig = held.signal;
  if (sig == 0) return;
  writeText(held.fd, held.cut);
  endBySignal(sig);
}

// Blocks the handlers' signals for its lifetime.
class Blocked {
 public:
  Blocked() {
    const sigset_t set = handledSignals(true);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;
  ~Blocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

}  // namespace

SignalWarning::SignalWarning(int fd, std::string_view warning) {
  const Blocked blocked;
  pending.fd = fd;
  pending.warning.set(warning);
  struct sigaction action {};
  action.sa_handler = writeWarningOnSignal;
  action.sa_flags = SA_RESTART;
  // One warning, even when a second signal follows the first at once.
  action.sa_mask = handledSignals(false);
  for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
    pending.installed[i] = false;
    if (::sigaction(kWarnedSignals[i], nullptr, &pending.previous[i]) != 0) continue;
    // Over a hold, what comes back afterwards is what the hold replaced.
    if (pending.previous[i].sa_handler == keepSignal && held.installed[i]) pending.previous[i] = held.previous[i];
    if (pending.previous[i].sa_handler == SIG_IGN) continue;
    if (::sigaction(kWarnedSignals[i], &action, nullptr) == 0) pending.installed[i] = true;
  }
}

SignalWarning::~SignalWarning() {
  const Blocked blocked;
  for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
    if (pending.installed[i]) ::sigaction(kWarnedSignals[i], &pending.previous[i], nullptr);
    pending.installed[i] = false;
  }
  pending.fd = -1;
  pending.warning.size = 0;
}

SignalHold::SignalHold(int fd, std::string_view note, std::string_view cut, std::chrono::milliseconds bound) {
  const Blocked blocked;
  held.fd = fd;
  held.note.set(note);
  held.cut.set(cut);
  held.signal = 0;
  held.timed = false;
  held.alarmInstalled = false;
  if (bound.count() > 0) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    struct sigaction alarm {};
    alarm.sa_handler = endAtBound;
    alarm.sa_flags = SA_RESTART;
    alarm.sa_mask = handledSignals(true);
    if (::timer_create(CLOCK_MONOTONIC, &event, &held.timer) == 0) {
      if (::sigaction(SIGALRM, &alarm, &held.previousAlarm) == 0) {
        held.alarmInstalled = true;
        held.timed = true;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
        held.bound = {};
        held.bound.it_value.tv_sec = static_cast<time_t>(seconds.count());
        held.bound.it_value.tv_nsec = static_cast<long>((bound - seconds).count()) * 1'000'000L;
      } else {
        ::timer_delete(held.timer);
      }
    }
  }
  struct sigaction action {};
  action.sa_handler = keepSignal;
  action.sa_flags = SA_RESTART;
  action.sa_mask = handledSignals(true);
  for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
    held.installed[i] = false;
    if (::sigaction(kWarnedSignals[i], nullptr, &held.previous[i]) != 0) continue;
    if (held.previous[i].sa_handler == SIG_IGN) continue;
    if (::sigaction(kWarnedSignals[i], &action, nullptr) == 0) held.installed[i] = true;
  }
  held_ = true;
}

// Not const: it changes what the signal handler prints.
void SignalHold::setCut(std::string_view cut) {  // NOLINT(readability-make-member-function-const)
  if (!held_) return;
  const Blocked blocked;
  held.cut.set(cut);
}

void SignalHold::release() {
  if (!held_) return;
  held_ = false;
  int kept = 0;
  {
    const Blocked blocked;
    if (held.timed) {
      ::timer_delete(held.timer);
      held.timed = false;
      // An alarm that came just now would reach the earlier handler.
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      const timespec now{};
      while (::sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
      }
    }
    if (held.alarmInstalled) ::sigaction(SIGALRM, &held.previousAlarm, nullptr);
    held.alarmInstalled = false;
    for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
      struct sigaction current {};
      // A SignalWarning put up meanwhile stays: the kept signal is for it.
      if (held.installed[i] && ::sigaction(kWarnedSignals[i], nullptr, &current) == 0 &&
          current.sa_handler == keepSignal) {
        ::sigaction(kWarnedSignals[i], &held.previous[i], nullptr);
      }
      held.installed[i] = false;
    }
    kept = held.signal;
    held.signal = 0;
    held.fd = -1;
    // Pending until the block ends, then delivered to the handler now in place.
    if (kept != 0) ::raise(kept);
  }
}

namespace {

struct Catching {
  int fd = -1;
  HandlerText note;
  HandlerText cut;
  struct sigaction previous[kWarnedSignalCount]{};
  bool installed[kWarnedSignalCount]{};
  volatile sig_atomic_t active = 0;
  volatile sig_atomic_t signal = 0;
};
Catching catching;

void catchOnSignal(int sig) {
  if (catching.signal != 0) {
    writeText(catching.fd, catching.cut);
    endBySignal(sig);
  }
  catching.signal = sig;
  writeText(catching.fd, catching.note);
}

}  // namespace

SignalCatch::SignalCatch(int fd, std::string_view note, std::string_view cut) {
  const Blocked blocked;
  catching.fd = fd;
  catching.note.set(note);
  catching.cut.set(cut);
  catching.signal = 0;
  struct sigaction action {};
  action.sa_handler = catchOnSignal;
  // No SA_RESTART: a read waiting for the operator returns with EINTR.
  action.sa_flags = 0;
  action.sa_mask = handledSignals(false);
  for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
    catching.installed[i] = false;
    if (::sigaction(kWarnedSignals[i], nullptr, &catching.previous[i]) != 0) continue;
    if (catching.previous[i].sa_handler == SIG_IGN) continue;
    if (::sigaction(kWarnedSignals[i], &action, nullptr) == 0) catching.installed[i] = true;
  }
  catching.active = 1;
}

SignalCatch::~SignalCatch() {
  const Blocked blocked;
  for (std::size_t i = 0; i < kWarnedSignalCount; ++i) {
    if (catching.installed[i]) ::sigaction(kWarnedSignals[i], &catching.previous[i], nullptr);
    catching.installed[i] = false;
  }
  catching.active = 0;
  catching.signal = 0;
  catching.fd = -1;
}

int SignalCatch::caught() const { return catching.signal; }  // NOLINT(readability-convert-member-functions-to-static)

// Not const: it changes what the signal handler prints.
void SignalCatch::setCut(std::string_view cut) {  // NOLINT(readability-make-member-function-const)
  const Blocked blocked;
  catching.cut.set(cut);
}

int signalCaught() { return catching.active != 0 ? catching.signal : 0; }
bool signalCatchActive() { return catching.active != 0; }
void catchSignal(int sig) { catchOnSignal(sig); }

}  // namespace keepctl
