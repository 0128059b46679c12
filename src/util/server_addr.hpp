#pragma once
// Checks on a server address wherever one enters: a flag, the configuration,
// the environment, a redirect.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The address without the '/' characters that end it (the "//" after a
// scheme stays). Endpoint paths are appended to an address, and OpenBao
// answers a path that begins "//v1/" with 404. Never fails.
std::string normalizeServerAddr(std::string_view addr);

// The address with any user information ("user:password@" before the host)
// replaced by "***@", so it can be shown; the address unchanged when it has
// none. Never fails.
std::string redactAddrCredentials(std::string_view addr);

// Nothing when addr carries no user information. Fails, without echoing the
// user name or password, with `address "<addr>" carries a user name or
// password: ...` (the address shown redacted).
Result<> checkServerAddr(std::string_view addr);

}  // namespace keepctl
