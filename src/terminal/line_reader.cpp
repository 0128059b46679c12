#include "terminal/line_reader.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "terminal/signal_warning.hpp"

namespace keepctl {
namespace {

// One read's worth; a terminal in line mode returns at most one line anyway.
constexpr std::size_t kChunk = 4096;

}  // namespace

long LineReader::fill() {
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old, kChunk);
    // A caught signal ends the wait for an answer (see SignalCatch).
  } while (n < 0 && errno == EINTR && signalCaught() == 0);
  if (n < 0) error_ = errno;
  buffer_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
  return static_cast<long>(n);
}

void LineReader::consume(std::size_t n) { buffer_.erase(0, n); }

LineReader::Status LineReader::readLine(Secret& line, std::size_t maxBytes) {
  line.wipe();
  bool skipping = false;  // inside a line that is already too long
  std::size_t scanned = 0;
  for (;;) {
    const std::string_view pending = buffer_.view();
    const std::size_t end = pending.find('\n', scanned);
    if (end != std::string_view::npos) {
      if (skipping || end + 1 > maxBytes) {
        consume(end + 1);
        return Status::TooLong;
      }
      std::size_t length = end;
      if (length > 0 && pending[length - 1] == '\r') --length;
      line.assign(pending.substr(0, length));
      consume(end + 1);
      return Status::Line;
    }
    // No room left for the line end: drop what we have and look for the end.
    if (pending.size() >= maxBytes) {
      skipping = true;
      consume(pending.size());
    }
    scanned = buffer_.size();
    const long got = fill();
    if (got < 0) return Status::ReadError;
    if (got == 0) {
      if (!skipping) line.assign(buffer_.view());
      consume(buffer_.size());
      return skipping ? Status::TooLong : Status::EndOfInput;
    }
  }
}

}  // namespace keepctl
