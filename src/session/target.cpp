#include "session/target.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "server/openbao.hpp"
#include "util/control_chars.hpp"
#include "util/paths.hpp"
#include "util/server_addr.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

bool isCalled(const StackInfo& stack, std::string_view name) {
  return stack.name == name || (name == "root" && stack.name.empty());
}

// The address a stack is reached at: its site URL, else its local port; empty
// when it has neither.
std::string stackAddress(const Host& host, const StackInfo& stack) {
  if (!stack.siteURL.empty()) return stack.siteURL;
  if (stack.port > 0) return host.localAddress(stack.port);
  return {};
}

// The first stack called name that gives an address, with that address.
Result<Target> namedStack(Context& ctx, std::string_view name) {
  bool found = false;
  for (const StackInfo& stack : ctx.workspace.stacks()) {
    if (!isCalled(stack, name)) continue;
    found = true;
    if (std::string address = stackAddress(ctx.host, stack); !address.empty()) return Target{stack, address};
  }
  if (found) return failf("stack {} has neither a port nor a site URL", quoteText(name));
  // Falling back to another server would send the operator's token there.
  return std::unexpected(noStackNamed(ctx.workspace.stacks(), name));
}

// The first stack holding the working folder that gives an address.
std::optional<Target> stackHere(Context& ctx) {
  auto cwd = currentDir();
  if (!cwd) return std::nullopt;
  for (const StackInfo& stack : ctx.workspace.stacks()) {
    if (!isInside(*cwd, stack.dir)) continue;
    if (std::string address = stackAddress(ctx.host, stack); !address.empty()) return Target{stack, address};
  }
  return std::nullopt;
}

Result<Target> firstSource(Context& ctx, const TargetQuery& query) {
  if (!query.addr.empty()) return Target{std::nullopt, std::string(query.addr)};
  if (!query.name.empty()) return namedStack(ctx, query.name);
  if (auto here = stackHere(ctx)) return std::move(*here);
  if (const char* env = std::getenv("BAO_ADDR"); env != nullptr && *env != '\0') return Target{std::nullopt, env};
  if (const auto& config = ctx.workspace.config(); config && !config->defaultSiteURL.empty()) {
    return Target{std::nullopt, config->defaultSiteURL};
  }
  return Target{std::nullopt, std::string(defaultServerAddr())};
}

Result<Target> serverTarget(Context& ctx, const TargetQuery& query) {
  auto target = TRY(firstSource(ctx, query));
  // Whichever source gave it, endpoint paths are appended to the address.
  target.addr = normalizeServerAddr(target.addr);
  TRY(checkServerAddr(target.addr));
  if (!target.stack) {
    if (const StackInfo* serving = findStackByAddr(ctx.workspace.stacks(), target.addr)) target.stack = *serving;
    return target;
  }
  if (!query.probeSiteURL || !query.addr.empty() || query.name.empty()) return target;
  const StackInfo& stack = *target.stack;
  if (stack.port <= 0 || stack.siteURL.empty() || normalizeServerAddr(stack.siteURL) != target.addr) return target;
  auto answer = readHealth({.http = ctx.http, .addr = target.addr, .timeout = ctx.bounds.statusProbe});
  if (answer) return target;
  // Any answer will do; only an address that does not answer at all is
  // worth stopping for, and the published port is the way around it.
  return failf(
      "cannot reach stack {} at its site URL {}: {}\n"
      "The site URL answers once a reverse proxy is in front; on this host, use --addr {}",
      quoteText(query.name), escapeControl(target.addr), answer.error().message(), ctx.host.localAddress(stack.port));
}

// The stack a command on a stack's folder acts on.
Result<StackInfo> folderStack(Context& ctx, std::string_view name) {
  TRY(ctx.workspace.config());
  const std::vector<StackInfo>& stacks = ctx.workspace.stacks();
  if (!name.empty()) {
    auto named = std::find_if(stacks.begin(), stacks.end(), [&](const StackInfo& s) { return isCalled(s, name); });
    if (named != stacks.end()) return *named;
    return std::unexpected(noStackNamed(stacks, name));
  }
  if (stacks.empty()) return fail("no stacks found in the stacks folder: deploy one with 'keepctl deploy'");
  if (auto cwd = currentDir()) {
    for (const StackInfo& stack : stacks) {
      if (isInside(*cwd, stack.dir)) return stack;
    }
  }
  auto root = std::find_if(stacks.begin(), stacks.end(), [](const StackInfo& s) { return s.name.empty(); });
  if (root != stacks.end()) return *root;
  if (stacks.size() == 1) return stacks.front();
  return failf("several stacks and none chosen: use --name (stacks: {})", stackNameList(stacks));
}

}  // namespace

Result<Target> resolveTarget(Context& ctx, const TargetQuery& query) {
  if (!query.stackFolder) return serverTarget(ctx, query);
  auto stack = TRY(folderStack(ctx, query.name));
  // The stack's own port: its site URL may not answer before a proxy is in front.
  std::string addr = stack.port > 0 ? ctx.host.localAddress(stack.port) : stack.siteURL;
  return Target{std::move(stack), std::move(addr)};
}

}  // namespace keepctl
