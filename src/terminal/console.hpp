#pragma once
// The operator's terminal as the workflows see it: one buffered reader over
// standard input for the whole run, and the output streams.

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace keepctl {

// Reads lines from a file descriptor through one buffer, so that several lines
// piped in at once reach successive prompts in order.
class LineReader {
 public:
  enum class Status { Line, EndOfInput, TooLong, ReadError };
  explicit LineReader(int fd) : fd_(fd) {}

  // Reads up to and including the next line feed into line (without the line
  // feed). EndOfInput with a non-empty line means the last line had no line feed.
  // A line that does not fit in maxBytes (line feed included) is skipped to its
  // end and reported as TooLong.
  Status readLine(std::string& line, std::size_t maxBytes);

  // Drops any text read ahead, e.g. before a hidden read on a terminal.
  void discardBuffered() { buffer_.clear(); }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

class Console {
 public:
  Console(int inputFd, std::ostream& out, std::ostream& err) : reader_(inputFd), out_(out), err_(err) {}

  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }
  LineReader& input() { return reader_; }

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
};

}  // namespace keepctl
