#pragma once
// A warning that still reaches the operator when a signal ends the process
// while a secret is on the screen, and a hold that keeps signals back while
// a change to a server is made and what it gave is shown.

#include <chrono>
#include <csignal>
#include <string_view>

namespace keepctl {

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT write the warning to fd
// and then end the process by that signal (the default action, so the exit
// status still says which). Signals the process ignores stay ignored. The
// earlier handlers come back when it goes away. One at a time per process;
// the warning is cut at 1 KiB. Made while a SignalHold is alive, it takes
// over from the hold: a signal the hold kept back meets this warning once
// the hold is released.
class SignalWarning {
 public:
  SignalWarning(int fd, std::string_view warning);
  SignalWarning(const SignalWarning&) = delete;
  SignalWarning& operator=(const SignalWarning&) = delete;
  ~SignalWarning();
};

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT are kept back, so that
// the work under way (a change to a server, showing what it gave) is done
// before the process ends. The first to come writes `note` to fd and is
// delivered when the hold is released; later ones are dropped. With a bound
// above zero, a signal still kept back `bound` after it came writes `cut` to
// fd instead and ends the process by that signal there and then. Signals the
// process ignores stay ignored; the earlier handlers come back on release.
// One at a time per process; note and cut are cut at 1 KiB each.
class SignalHold {
 public:
  SignalHold(int fd, std::string_view note, std::string_view cut, std::chrono::milliseconds bound);
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { release(); }
  // What is written should the bound run out, from now on.
  void setCut(std::string_view cut);
  // Lets a signal kept back through now, to whatever handles it by then;
  // nothing on a second call.
  void release();

 private:
  bool held_ = false;
};

// While alive, the first SIGINT, SIGTERM, SIGHUP or SIGQUIT writes `note`
// to fd and is caught instead of ending the process: a read waiting for an
// answer then returns (readers check signalCaught()), so that the work under
// way can be undone before the run ends. A second one writes `cut` and ends
// the process by that signal. Signals the process ignores stay ignored; the
// earlier handlers come back when it goes away. One at a time per process.
class SignalCatch {
 public:
  SignalCatch(int fd, std::string_view note, std::string_view cut);
  SignalCatch(const SignalCatch&) = delete;
  SignalCatch& operator=(const SignalCatch&) = delete;
  ~SignalCatch();
  // The signal caught so far; 0 for none.
  int caught() const;
  // What a second signal writes, from now on.
  void setCut(std::string_view cut);
};

// The signal a SignalCatch has caught; 0 when none is alive or none came.
// Async-signal-safe.
int signalCaught();
// True while a SignalCatch is alive. Async-signal-safe.
bool signalCatchActive();
// What a handler that took over from a SignalCatch calls to hand the signal
// on to it. Async-signal-safe.
void catchSignal(int sig);

}  // namespace keepctl
