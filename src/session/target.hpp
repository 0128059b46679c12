#pragma once
// The server a command talks to, checked where a stack's name gave it.

#include <string>
#include <string_view>

#include "session/context.hpp"

namespace keepctl {

// resolveServerAddr's address. When --name (without --addr) gave a stack's
// site URL, which answers only once a reverse proxy is in front, and the stack
// publishes a port on this host, one health probe (within
// ctx.bounds.statusProbe, no token) checks that the address answers first.
// Fails with resolveServerAddr's error, or, before any token is asked for or
// sent, with "cannot reach stack <name> at its site URL <addr>: <cause>"
// followed by a line naming --addr http://localhost:PORT.
Result<std::string> resolveTarget(Context& ctx, std::string_view addr, std::string_view name);

}  // namespace keepctl
