#pragma once
// The operator's terminal as the workflows see it: one buffered reader over
// standard input for the whole run, and the output streams.

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "terminal/line_reader.hpp"

namespace keepctl {

// What lies behind a console's output stream, for displays that are erased
// again later (one-time secrets).
struct ConsoleTerminal {
  // The descriptor out() writes to: asked whether it is a terminal and for its
  // size. -1 takes out() as a terminal of unknown size.
  int outputFd = -1;
  // Opened for a one-time display when outputFd is not a terminal (normally
  // "/dev/tty"); empty for none.
  std::string controllingTerminal;
  // The operator chose standard output for one-time secrets
  // (--credentials-to-stdout), even when it is no terminal.
  bool toStandardOutput = false;
  // False for a terminal that cannot move its cursor (TERM=dumb): what is
  // shown there cannot be erased.
  bool cursorMoves = true;
};

class Console {
 public:
  Console(int inputFd, std::ostream& out, std::ostream& err, ConsoleTerminal terminal = {})
      : reader_(inputFd), out_(out), err_(err), terminal_(std::move(terminal)) {}

  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }
  // Where questions are written: standard output unless the prompter
  // points them elsewhere (the terminal, when standard output is not one).
  std::ostream& questions() { return questions_ != nullptr ? *questions_ : out_; }
  void askOn(std::ostream* questions) { questions_ = questions; }
  LineReader& input() { return reader_; }
  const ConsoleTerminal& terminal() const { return terminal_; }
  // One-time secrets go to standard output from now on, terminal or not.
  void sendOneTimeToStandardOutput() { terminal_.toStandardOutput = true; }

  // Writes the formatted text to standard output, without a line end.
  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    out_ << fmt::format(format, std::forward<Args>(args)...);
  }
  // Writes the text and a line end (an empty line when text is empty).
  void line(std::string_view text = {}) { out_ << text << '\n'; }
  void flush() { out_.flush(); }

 private:
  LineReader reader_;
  std::ostream& out_;
  std::ostream& err_;
  std::ostream* questions_ = nullptr;
  ConsoleTerminal terminal_;
};

}  // namespace keepctl
