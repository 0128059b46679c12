#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace keepctl {

void UniqueFd::reset(int fd) {
  int old = std::exchange(fd_, fd < 0 ? -1 : fd);
  // Linux frees the descriptor even when close reports EINTR; never retry.
  if (old >= 0) ::close(old);
}

Result<> UniqueFd::close() {
  int old = release();
  if (old >= 0 && ::close(old) != 0) return std::unexpected(systemError(errno));
  return {};
}

Result<PipeFds> openPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError(errno));
  return PipeFds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::size_t writeAll(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      // Nothing written and no reason given: writing again would not end.
      errno = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<> writeAllChecked(int fd, std::string_view bytes) {
  if (writeAll(fd, bytes) < bytes.size()) return std::unexpected(systemError(errno));
  return {};
}

}  // namespace keepctl
