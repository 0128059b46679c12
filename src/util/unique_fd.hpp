#pragma once
// An owned file descriptor, closed when its owner goes away, so no path
// through a function has to remember to close it.

#include <cstddef>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace keepctl {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of fd (a negative fd means none).
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, or -1 when none is held.
  int get() const { return fd_; }
  // True when a descriptor is held.
  explicit operator bool() const { return fd_ >= 0; }

  // The descriptor, no longer owned (-1 when none was held).
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor, if any, and takes ownership of fd.
  void reset(int fd = -1);
  // Closes the held descriptor now; fails with the system's message when the
  // close reports an error (a write may only fail there). Holding none is fine.
  Result<> close();

 private:
  int fd_ = -1;
};

// The two ends of a pipe.
struct PipeFds {
  UniqueFd read;
  UniqueFd write;
};

// A new pipe with both ends close-on-exec; fails with the system's message.
Result<PipeFds> openPipe();

// Writes bytes to fd whole, writing the rest again after a partial write or
// EINTR. Returns the number of bytes written: all of them, or fewer when a
// write failed (errno says why; EIO when one wrote nothing). Async-signal-safe.
std::size_t writeAll(int fd, std::string_view bytes) noexcept;

// writeAll, failing with the system's message when not all was written.
Result<> writeAllChecked(int fd, std::string_view bytes);

}  // namespace keepctl
