#include "util/server_addr.hpp"

#include "util/strings.hpp"

namespace keepctl {
namespace {

// Where the text after "scheme://" starts, or 0 when addr has no scheme.
std::size_t afterScheme(std::string_view addr) {
  std::size_t scheme = addr.find("://");
  if (scheme == std::string_view::npos) return 0;
  if (addr.substr(0, scheme).find_first_of("/?#@") != std::string_view::npos) return 0;
  return scheme + 3;
}

// Where the user information of addr ends (the position of its last '@'
// within the authority), or npos when there is none. The authority starts
// after "scheme://" (or at the start when there is no scheme) and ends at the
// first '/', '?' or '#'; a password may hold anything else, '\' included.
std::size_t userInfoEnd(std::string_view addr) {
  const std::size_t start = afterScheme(addr);
  std::size_t end = addr.find_first_of("/?#", start);
  std::string_view authority = addr.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? at : start + at;
}

}  // namespace

std::string normalizeServerAddr(std::string_view addr) {
  const std::size_t keep = afterScheme(addr);
  std::size_t end = addr.size();
  while (end > keep && addr[end - 1] == '/') --end;
  return std::string(addr.substr(0, end));
}

std::string redactAddrCredentials(std::string_view addr) {
  std::size_t at = userInfoEnd(addr);
  if (at == std::string_view::npos) return std::string(addr);
  std::size_t scheme = addr.find("://");
  std::size_t start = scheme != std::string_view::npos && scheme < at ? scheme + 3 : 0;
  std::string shown(addr.substr(0, start));
  shown += "***";
  shown += addr.substr(at);
  return shown;
}

Result<> checkServerAddr(std::string_view addr) {
  if (userInfoEnd(addr) == std::string_view::npos) return {};
  return failf(
      "address {} carries a user name or password: remove them from the address (sign in with a token instead)",
      quoteText(redactAddrCredentials(addr)));
}

}  // namespace keepctl
