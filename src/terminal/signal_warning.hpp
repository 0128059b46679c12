#pragma once
// A warning that still reaches the operator when a signal ends the process
// while a secret is on the screen.

#include <csignal>
#include <string_view>

namespace keepctl {

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT write the warning to fd
// and then end the process by that signal (the default action, so the exit
// status still says which). Signals the process ignores stay ignored. The
// earlier handlers come back when it goes away. One at a time per process;
// the warning is cut at 1 KiB.
class SignalWarning {
 public:
  SignalWarning(int fd, std::string_view warning);
  SignalWarning(const SignalWarning&) = delete;
  SignalWarning& operator=(const SignalWarning&) = delete;
  ~SignalWarning();
};

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT are held back (blocked);
// one that came meanwhile arrives when the hold is released or goes away.
class SignalHold {
 public:
  SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { release(); }
  // Lets held signals through now; nothing on a second call.
  void release();

 private:
  sigset_t previous_{};
  bool held_ = false;
};

}  // namespace keepctl
