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

}  // namespace keepctl
