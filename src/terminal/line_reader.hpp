#pragma once
// Buffered line reading from a file descriptor: the one reader of standard
// input that every prompt of a run shares.

#include <cstddef>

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
  // unwiped copy is left behind. Never fails: trouble comes back as the Status.
  Status readLine(Secret& line, std::size_t maxBytes);

  // Drops any text read ahead, e.g. before a hidden read on a terminal. Never
  // fails.
  void discardBuffered() { consume(buffer_.size()); }
  // True when text has been read ahead past the last line returned.
  bool hasBuffered() const { return !buffer_.empty(); }
  // The descriptor read from. Never fails.
  int fd() const { return fd_; }
  // The errno of the last ReadError; 0 before any. Never fails.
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

}  // namespace keepctl
