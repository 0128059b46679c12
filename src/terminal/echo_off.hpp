#pragma once
// Echo switched off on the operator's terminal for the length of one hidden read.

#include "util/error.hpp"

namespace keepctl {

// While alive, the terminal on fd does not echo typed characters. The previous
// mode comes back when it goes away, and also when SIGINT, SIGTERM, SIGHUP or
// SIGQUIT arrive meanwhile (what was typed and not yet read is discarded, and
// the process then ends as that signal would, after a line end on standard
// output) or SIGTSTP stops the process (echo goes off again when it
// continues). One at a time per process.
class EchoOff {
 public:
  EchoOff() = default;
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() { restore(); }

  // Switches echo off; fails with "inappropriate ioctl for device" when fd is
  // not a terminal, or with the system's message.
  Result<> start(int fd);
  // Puts the previous mode back; nothing when not started.
  void restore();

 private:
  bool active_ = false;
};

}  // namespace keepctl
