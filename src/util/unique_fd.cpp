#include "util/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace keepctl
