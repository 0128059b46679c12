#pragma once
// Small fixtures for the terminal tests and those above: piped input and a
// console around it, a pseudo-terminal, a console with no input, and
// clipboard programs that record what they were given.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <csignal>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/console.hpp"
#include "terminal/prompter.hpp"
#include "test_support.hpp"
#include "util/file_io.hpp"

namespace keepctl::testing {

// A reader that stops early, or a clipboard stand-in that exits without
// reading, must not end the test run (the program itself ignores SIGPIPE too).
inline const bool kSigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);

// The piece written times times over.
inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A credentials block's top border and its line end: 64 columns, 192 bytes.
inline const std::string kBorder = "╔" + repeat("═", 62) + "╗\n";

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

// Answers piped in as an operator would type them at a terminal: a prompter
// that counts as interactive.
class TypedAnswers final : public ScriptPrompter {
 public:
  using ScriptPrompter::ScriptPrompter;
  bool interactive() const override { return true; }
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

// An unbuffered stream onto a file descriptor, as standard output is for a
// process writing to its terminal.
class FdStream : public std::ostream {
 public:
  explicit FdStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }

 private:
  struct Buf : std::streambuf {
    explicit Buf(int descriptor) : fd(descriptor) {}
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char byte = traits_type::to_char_type(c);
      return ::write(fd, &byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::streamsize done = 0;
      while (done < n) {
        const ssize_t w = ::write(fd, s + done, static_cast<std::size_t>(n - done));
        if (w <= 0) break;
        done += w;
      }
      return done;
    }
    int fd;
  };
  Buf buf_;
};

// A pseudo-terminal of a given size that stands for the operator's terminal:
// the console reads and writes its terminal side, the test types on the
// other and reads back everything the terminal was sent (echo included).
class PtyTerminal {
 public:
  PtyTerminal(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  }
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;
  ~PtyTerminal() {
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  std::string path() const { return ::ptsname(master_); }
  void type(std::string_view text) {
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }
  // Everything sent to the terminal since the last call, waiting up to
  // `quiet` milliseconds for more after each piece.
  std::string drain(int quiet = 100) {
    std::string got;
    pollfd p{master_, POLLIN, 0};
    char chunk[4096];
    while (::poll(&p, 1, quiet) > 0) {
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// The name of a parameterized case that sends sig: "Interrupt", "Terminate",
// "HangUp" or "Quit".
inline std::string signalName(const ::testing::TestParamInfo<int>& info) {
  switch (info.param) {
    case SIGINT: return "Interrupt";
    case SIGTERM: return "Terminate";
    case SIGHUP: return "HangUp";
    default: return "Quit";
  }
}

// A PATH holding only recording stand-ins for clipboard programs. Each records
// its arguments and standard input in the folder, then exits as told.
class FakeClipboards {
 public:
  FakeClipboards() { (void)kSigpipeIgnored; }
  FakeClipboards(const FakeClipboards&) = delete;
  FakeClipboards& operator=(const FakeClipboards&) = delete;

  enum class Behaviour { Succeed, Fail, Hang };

  void add(const std::string& name, Behaviour behaviour = Behaviour::Succeed) {
    const std::string base = log_.path() + "/" + name;
    std::string script = ": > '" + base + ".ran'\n";
    script += "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + base + ".argv'\n";
    script += "/bin/cat > '" + base + ".stdin'\n";
    if (behaviour == Behaviour::Fail) script += "exit 1\n";
    if (behaviour == Behaviour::Hang) script += "exec /bin/sleep 30\n";
    writeScript(bin_, name, script);
  }

  bool ran(const std::string& name) const { return std::ifstream(log_.path() + "/" + name + ".ran").good(); }
  std::vector<std::string> argv(const std::string& name) const {
    std::ifstream in(log_.path() + "/" + name + ".argv");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  std::string input(const std::string& name) const {
    return readFile(log_.path() + "/" + name + ".stdin").value_or("(not run)");
  }

 private:
  TempDir bin_;
  TempDir log_;
  EnvGuard path_{"PATH", bin_.path()};
};

}  // namespace keepctl::testing
