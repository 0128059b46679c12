#pragma once
// Fixtures for the server-access tests: a private configuration folder and a
// pseudo-terminal for hidden prompts.

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "terminal/console.hpp"
#include "test_support.hpp"

namespace keepctl::testing {

// A fresh folder used as $XDG_CONFIG_HOME (and $HOME), removed afterwards.
class ConfigHome {
 public:
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  EnvGuard xdg_{"XDG_CONFIG_HOME", dir_.path()};
  EnvGuard home_{"HOME", dir_.path()};
};

// A pseudo-terminal: the console reads the terminal side, the test types on
// the other. Output goes to a string.
class PtyConsole {
 public:
  PtyConsole() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
    console_.emplace(slave_, out, out);
  }
  PtyConsole(const PtyConsole&) = delete;
  PtyConsole& operator=(const PtyConsole&) = delete;
  ~PtyConsole() {
    ::close(master_);
    ::close(slave_);
  }
  // Queues text as if typed; the terminal keeps it until it is read.
  void type(std::string_view text) {
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }
  Console& console() { return *console_; }

  std::ostringstream out;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::optional<Console> console_;
};

// A console whose input is not a terminal and ends at once.
class PlainConsole {
 public:
  PlainConsole() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)), console_(fd_, out, out) {}
  PlainConsole(const PlainConsole&) = delete;
  PlainConsole& operator=(const PlainConsole&) = delete;
  ~PlainConsole() { ::close(fd_); }
  Console& console() { return console_; }

  std::ostringstream out;

 private:
  int fd_;
  Console console_;
};

}  // namespace keepctl::testing
