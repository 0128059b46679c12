#pragma once
// Small fixtures for the terminal tests: piped input and a console around it.

#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>

#include "terminal/console.hpp"
#include "test_support.hpp"

namespace keepctl::testing {

// A reader that stops early, or a clipboard stand-in that exits without
// reading, must not end the test run (the program itself ignores SIGPIPE too).
inline const bool kSigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

// The read end of a pipe that delivers text and then end of input. A thread
// writes, so texts larger than the pipe's buffer work too.
class PipeInput {
 public:
  explicit PipeInput(std::string text) {
    (void)kSigpipeIgnored;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    readFd_ = fds[0];
    writer_ = std::thread([fd = fds[1], text = std::move(text)] {
      std::string_view rest = text;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;
  ~PipeInput() {
    ::close(readFd_);  // unblocks a writer whose reader stopped early
    writer_.join();
  }
  int fd() const { return readFd_; }

 private:
  int readFd_ = -1;
  std::thread writer_;
};

// A console reading from fd and writing into a string.
struct TestConsole {
  explicit TestConsole(int fd) : console(fd, out, out) {}
  std::ostringstream out;
  Console console;
};

}  // namespace keepctl::testing
