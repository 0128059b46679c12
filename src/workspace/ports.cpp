#include "workspace/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <iterator>
#include <set>

#include "util/unique_fd.hpp"

namespace keepctl {
namespace {

enum class Bind { Free, Busy, Denied, Unsupported };

// Opens and closes a listener on the port on every interface of the family.
Bind tryListen(int family, int port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Bind::Unsupported;
  int on = 1;
  // As servers do, so a port that only has connections in TIME_WAIT counts as free.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc = -1;
  if (family == AF_INET6) {
    int off = 0;  // one dual-stack listener also sees IPv4 users of the port
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (rc == 0) rc = ::listen(fd.get(), 1);
  if (rc == 0) return Bind::Free;
  const int code = errno;
  if (code == EADDRINUSE) return Bind::Busy;
  return code == EACCES ? Bind::Denied : Bind::Unsupported;
}

// The bind result on IPv6 (dual-stack), or on IPv4 where there is no IPv6.
Bind probeListen(int port) {
  Bind v6 = tryListen(AF_INET6, port);
  return v6 == Bind::Unsupported ? tryListen(AF_INET, port) : v6;
}

bool canListen(int port) { return probeListen(port) == Bind::Free; }

}  // namespace

bool portInUse(int port) { return probeListen(port) == Bind::Busy; }

std::vector<int> suggestPorts(const std::vector<StackInfo>& stacks, int start, int count) {
  std::set<int> taken;
  for (const StackInfo& stack : stacks) {
    if (stack.port > 0) taken.insert(stack.port);
  }
  std::vector<int> ports;
  for (int port = std::max(start, 1); port <= kLastPort && std::ssize(ports) < count; ++port) {
    if (!taken.contains(port) && canListen(port)) ports.push_back(port);
  }
  return ports;
}

}  // namespace keepctl
