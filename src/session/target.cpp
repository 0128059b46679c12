#include "session/target.hpp"

#include "server/openbao.hpp"
#include "util/control_chars.hpp"
#include "util/server_addr.hpp"
#include "util/strings.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {

Result<std::string> resolveTarget(Context& ctx, std::string_view addr, std::string_view name) {
  auto resolved = resolveServerAddr(ctx.workspace, addr, name);
  if (!resolved || !addr.empty() || name.empty()) return resolved;
  const StackInfo* stack = findStackNamed(ctx.workspace, name);
  if (stack == nullptr || stack->Port <= 0 || stack->SiteURL.empty()) return resolved;
  if (normalizeServerAddr(stack->SiteURL) != *resolved) return resolved;
  auto answer = readHealth({.http = ctx.http, .addr = *resolved, .timeout = ctx.bounds.statusProbe});
  if (answer) return resolved;
  // Any answer will do; only an address that does not answer at all is
  // worth stopping for, and the published port is the way around it.
  return failf("cannot reach stack {} at its site URL {}: {}\n"
               "The site URL answers once a reverse proxy is in front; on this host, use --addr {}",
               quoteText(name), escapeControl(*resolved), answer.error().message(),
               ctx.host.localAddress(stack->Port));
}

}  // namespace keepctl
