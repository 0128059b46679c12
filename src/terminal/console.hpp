#pragma once
// The operator's terminal as the workflows see it: one buffered reader over
// standard input for the whole run, and the output streams.

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "util/secret.hpp"

namespace keepctl {

// Reads lines from a file descriptor through one buffer, so that several lines
// piped in at once reach successive prompts in order.
class LineReader {
 public:
  enum class Status { Line, EndOfInput, TooLong, ReadError };
  explicit LineReader(int fd) : fd_(fd) {}

  // Reads up to and including the next line feed into line (without the line
  // feed, and without a carriage return right before it). EndOfInput with a
  // non-empty line means the last line had no line feed. A line that does not
  // fit in maxBytes (line feed included) is skipped to its end and reported as
  // TooLong with an empty line; ReadError leaves the line empty. Every line
  // may be a secret (a pasted value), so it is read into wiping memory and no
  // unwiped copy is left behind.
  Status readLine(Secret& line, std::size_t maxBytes);

  // Drops any text read ahead, e.g. before a hidden read on a terminal.
  void discardBuffered() { consume(buffer_.size()); }
  // True when text has been read ahead past the last line returned.
  bool hasBuffered() const { return !buffer_.empty(); }
  int fd() const { return fd_; }
  // The errno of the last ReadError.
  int lastError() const { return error_; }

 private:
  // Appends what one read() returns; the count, 0 at end of input, -1 on error.
  long fill();
  // Drops the first n buffered bytes, wiping what they leave behind.
  void consume(std::size_t n);

  int fd_;
  int error_ = 0;
  // Text read ahead may hold a secret typed at a hidden prompt.
  Secret buffer_;
};

// What lies behind a console's output stream, for displays that are erased
// again later (one-time secrets).
struct ConsoleTerminal {
  // The descriptor out() writes to: asked whether it is a terminal and for its
  // size. -1 takes out() as a terminal of unknown size.
  int outputFd = -1;
  // Opened for a one-time display when outputFd is not a terminal (normally
  // "/dev/tty"); empty for none.
  std::string controllingTerminal;
};

class Console {
 public:
  Console(int inputFd, std::ostream& out, std::ostream& err, ConsoleTerminal terminal = {})
      : reader_(inputFd), out_(out), err_(err), terminal_(std::move(terminal)) {}

  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }
  LineReader& input() { return reader_; }
  const ConsoleTerminal& terminal() const { return terminal_; }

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
  ConsoleTerminal terminal_;
};

}  // namespace keepctl
