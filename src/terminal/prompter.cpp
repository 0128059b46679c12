/*
 * Chooses the prompter for a console and, for an operator typing on a terminal, the stream a
 * question is written to. ConsolePrompter calls questionStream() before each question and points
 * the console at the result until the answer is in. A null result leaves the question on standard
 * output; otherwise it goes to the controlling terminal, opened at most once, or to standard
 * error.
 */
#include "terminal/prompter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <streambuf>
#include <string_view>

#include "util/unique_fd.hpp"

namespace keepctl {

// An unbuffered stream onto the controlling terminal, opened for writing.
class TerminalPrompter::TerminalStream : public std::ostream {
 public:
  // The base is built before buf_, so it starts without a buffer; rdbuf() then attaches buf_ and
  // clears the error state that a null buffer sets.
  explicit TerminalStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }
  TerminalStream(const TerminalStream&) = delete;
  TerminalStream& operator=(const TerminalStream&) = delete;
  ~TerminalStream() override { ::close(buf_.fd); }

 private:
  struct Buf : std::streambuf {
    explicit Buf(int descriptor) : fd(descriptor) {}
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char byte = traits_type::to_char_type(c);
      return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      return static_cast<std::streamsize>(writeAll(fd, std::string_view(s, static_cast<std::size_t>(n))));
    }
    int fd;
  };
  Buf buf_;
};

TerminalPrompter::TerminalPrompter(Console& console) : ConsolePrompter(console) {}

TerminalPrompter::~TerminalPrompter() = default;

std::ostream* TerminalPrompter::questionStream() {
  const ConsoleTerminal& terminal = console_.terminal();
  // -1 stands for a terminal of unknown kind: questions stay on standard output.
  if (terminal.outputFd < 0 || ::isatty(terminal.outputFd) != 0) return nullptr;
  if (!opened_) {
    // Set before the attempt, so a failed open is not tried again at the next question.
    opened_ = true;
    const int fd = terminal.controllingTerminal.empty()
                       ? -1
                       : ::open(terminal.controllingTerminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && ::isatty(fd) != 0) {
      // The stream takes over the descriptor and closes it in its destructor.
      terminal_ = std::make_unique<TerminalStream>(fd);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  if (terminal_) return terminal_.get();
  // No controlling terminal to open: standard error is the next best place
  // an operator looks at.
  return ::isatty(STDERR_FILENO) != 0 ? &console_.err() : nullptr;
}

std::unique_ptr<Prompter> makePrompter(Console& console) {
  if (::isatty(console.input().fd()) != 0) return std::make_unique<TerminalPrompter>(console);
  return std::make_unique<ScriptPrompter>(console);
}

}  // namespace keepctl
