#include "stack/status.hpp"

#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server/openbao.hpp"
#include "server/token_cache.hpp"
#include "session/acquire_token.hpp"
#include "session/stack_release.hpp"
#include "session/target.hpp"
#include "util/control_chars.hpp"
#include "util/format.hpp"
#include "util/secret.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

// Where the summary probes a stack: its local port, else its site URL; empty
// when it has neither.
std::string probeAddress(const Host& host, const StackInfo& stack) {
  return stack.port > 0 ? host.localAddress(stack.port) : stack.siteURL;
}

bool hasAddress(const StackInfo& stack) { return stack.port > 0 || !stack.siteURL.empty(); }

// The stack's release: what its server reports, else its Compose file's tag.
StackRelease releaseOf(const StackInfo& stack, const Result<SealStatusReply>& probe) {
  std::optional<std::string_view> reported;
  if (probe) reported = probe->seal.version;
  return stackRelease(reported, &stack);
}

// The operator token for addr: BAO_TOKEN when set, else the cached one.
std::optional<Secret> findToken(std::string_view addr) {
  if (auto fromEnvironment = environmentToken()) return fromEnvironment;
  auto cached = loadCachedToken(addr);
  if (!cached) return std::nullopt;
  return std::move(cached->token);
}

// Texts of one mount listing: auth methods or secret engines.
struct MountListing {
  Result<MountsReply> (*list)(const OpenBao&);
  std::string_view errorLabel;  // as in "  Auth methods: error: ..."
  std::string_view title;       // as in "  Auth Methods:"
};

// Prints the mounts at endpoint, sorted by path (the member map is ordered).
void printMounts(Context& ctx, std::string_view addr, const Secret& token, const MountListing& listing) {
  auto response = listing.list({.http = ctx.http, .addr = addr, .token = token.view()});
  if (!response) {
    ctx.console.line(fmt::format("  {}: error: {}", listing.errorLabel, escapeControl(response.error().message())));
    return;
  }
  if (response->status != 200) {
    ctx.console.line(fmt::format("  {}: permission denied (HTTP {})", listing.errorLabel, response->status));
    return;
  }
  ctx.console.line(fmt::format("  {}:", listing.title));
  for (const auto& [path, mount] : response->table.entries) {
    if (mount.type.empty()) continue;
    ctx.console.line(fmt::format("    {} ({})", escapeControl(path), escapeControl(mount.type)));
  }
}

// The token part of the single-server view; every problem is reported in place.
void printTokenDetails(Context& ctx, std::string_view addr) {
  auto token = findToken(addr);
  if (!token) {
    ctx.console.line();
    ctx.console.line("  No token found. Set BAO_TOKEN or authenticate via 'keepctl secrets-init'");
    ctx.console.line("  for details on auth methods, secret engines, and token info.");
    return;
  }

  auto lookup = lookupSelf({.http = ctx.http, .addr = addr, .token = token->view()});
  if (!lookup) {
    ctx.console.line();
    ctx.console.line(fmt::format("  Token lookup failed: {}", escapeControl(lookup.error().message())));
    return;
  }
  if (lookup->status != 200) {
    ctx.console.line();
    ctx.console.line(
        fmt::format("  Token is invalid or expired (HTTP {}). Re-authenticate to see details.", lookup->status));
    return;
  }
  const TokenLookup& details = lookup->lookup;
  ctx.console.line();
  ctx.console.line("  Token TTL:    " + formatDuration(clampLifetime(details.ttl)));
  ctx.console.line("  Policies:     " + escapeControl(join(details.policies, ", ")));
  ctx.console.line();

  printMounts(ctx, addr, *token, {listAuthMounts, "Auth methods", "Auth Methods"});
  printMounts(ctx, addr, *token, {listSecretMounts, "Secret engines", "Secret Engines"});
}

}  // namespace

Result<> runStatus(Context& ctx, const StatusOptions& options) {
  if (!options.addr.empty() || !options.name.empty()) {
    auto target = TRY(resolveTarget(ctx, {.addr = options.addr, .name = options.name}));
    return showSingleStatus(ctx, target.addr, options.json, target.stack ? &*target.stack : nullptr);
  }
  // Otherwise stacks that exist would be reported as none.
  TRY(ctx.workspace.config());
  if (!showAllStacks(ctx, options.json)) {
    ctx.console.line("No stacks found. Run 'keepctl' to get started,");
    ctx.console.line("or use --addr <url> to check a specific instance.");
  }
  return {};
}

std::vector<Result<SealStatusReply>> probeStacks(const Host& host, HttpClient& http, std::span<const StackInfo> stacks,
                                                 std::chrono::milliseconds timeout) {
  // Stacks without an address are left out of the batch and answered here.
  std::vector<std::string> addrs;
  for (const StackInfo& stack : stacks) {
    if (std::string addr = probeAddress(host, stack); !addr.empty()) addrs.push_back(std::move(addr));
  }
  auto answers = readSealStatusEach(http, addrs, timeout);
  std::vector<Result<SealStatusReply>> probes;
  probes.reserve(stacks.size());
  auto answer = answers.begin();
  for (const StackInfo& stack : stacks) {
    if (!hasAddress(stack)) {
      probes.emplace_back(fail("no address configured"));
    } else {
      probes.push_back(std::move(*answer++));
    }
  }
  return probes;
}

std::string summaryRow(const StackInfo& stack, const Result<SealStatusReply>& probe) {
  // The name is a folder name and the rest comes from the stack's files and
  // the server: all of it is shown escaped, padded by what is shown.
  std::string label = padRight(escapeControl(displayName(stack.name)), 20);
  if (!hasAddress(stack)) return fmt::format("  {}  (no address configured)", label);
  if (!probe) return fmt::format("  {} port {}  unreachable", label, padRight(std::to_string(stack.port), 5));

  const SealStatus& seal = probe->seal;
  std::string_view state = !seal.initialized ? "uninitialized" : seal.sealed ? "SEALED" : "unsealed";
  std::string version = seal.version.empty() ? "—" : "v" + escapeControl(seal.version);
  std::string location = fmt::format("localhost:{}", stack.port);
  if (!stack.siteURL.empty()) location += "  " + escapeControl(stack.siteURL);
  return fmt::format("  {} {} {}  {}", label, padRight(state, 12), padRight(version, 8), location);
}

std::optional<std::string> endOfLifeRow(const StackInfo& stack, const Result<SealStatusReply>& probe,
                                        std::chrono::sys_days today) {
  const StackRelease release = releaseOf(stack, probe);
  auto end = releaseLineEnd(release.version, today);
  if (!end) return std::nullopt;
  // Under the state column, the row above left as it always was.
  return fmt::format("  {} {}", std::string(20, ' '), markedRelease(release.version, end, &stack));
}

std::string stacksJSON(const Host& host, std::span<const StackInfo> stacks,
                       std::span<const Result<SealStatusReply>> probes, std::chrono::sys_days today) {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    const StackInfo& stack = stacks[i];
    nlohmann::json entry = {
        {"name", stack.name},
        {"folder", stack.dir},
        {"port", stack.port > 0 ? nlohmann::json(stack.port) : nlohmann::json()},
        {"local_address", stack.port > 0 ? nlohmann::json(host.localAddress(stack.port)) : nlohmann::json()},
        {"site_url", stack.siteURL.empty() ? nlohmann::json() : nlohmann::json(stack.siteURL)},
    };
    const Result<SealStatusReply>& probe = probes[i];
    entry["reachable"] = probe.has_value();
    if (probe) {
      entry["initialized"] = probe->seal.initialized;
      entry["sealed"] = probe->seal.sealed;
      entry["version"] = probe->seal.version;
    } else {
      entry["error"] = probe.error().message();
    }
    const StackRelease release = releaseOf(stack, probe);
    const auto end = releaseLineEnd(release.version, today);
    entry["release"] = release.version.empty() ? nlohmann::json() : nlohmann::json(release.version);
    entry["release_source"] =
        release.version.empty() ? nlohmann::json() : nlohmann::json(releaseSourceName(release.source));
    entry["release_line_end"] = end ? nlohmann::json(end->since) : nlohmann::json();
    list.push_back(std::move(entry));
  }
  // Names, folders and answers are outside text: invalid UTF-8 is replaced,
  // and every control character is escaped by JSON itself.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool showAllStacks(Context& ctx, bool json) {
  const std::vector<StackInfo> stacks = ctx.workspace.stacks();
  if (stacks.empty() && !json) return false;

  // Every stack at once: a silent one costs one bound, not one each.
  const auto probes = probeStacks(ctx.host, ctx.http, stacks, ctx.bounds.statusProbe);
  if (json) {
    ctx.console.out() << stacksJSON(ctx.host, stacks, probes, ctx.today()) << '\n';
    return true;
  }
  ctx.console.line("── OpenBao Stacks ──");
  ctx.console.line();
  const auto today = ctx.today();
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    ctx.console.line(summaryRow(stacks[i], probes[i]));
    if (auto ended = endOfLifeRow(stacks[i], probes[i], today)) ctx.console.line(*ended);
  }
  ctx.console.line();
  ctx.console.line("  Use --name <stack> for detailed status.");
  return true;
}

Result<> showSingleStatus(Context& ctx, std::string_view addr, bool json, const StackInfo* stack) {
  auto response = TRY_WRAP(fmt::format("connecting to {}", addr), readSealStatus({.http = ctx.http, .addr = addr}));

  if (json) {
    // Data for a program: passed on byte for byte, never escaped. Only JSON
    // is passed on: anything else would reach a terminal raw.
    if (!nlohmann::json::accept(response.body)) {
      return failf("status of {}: the server's answer (HTTP {}) is not JSON", addr, response.status);
    }
    ctx.console.out() << response.body << '\n';
    return {};
  }

  const SealStatus& seal = response.seal;
  ctx.console.line("── OpenBao Status ──");
  ctx.console.line();
  ctx.console.line(fmt::format("  Address:      {}", escapeControl(addr)));
  ctx.console.line(
      fmt::format("  Version:      {}", markedRelease(seal.version, releaseLineEnd(seal.version, ctx.today()), stack)));
  ctx.console.line(fmt::format("  Initialized:  {}", seal.initialized));
  ctx.console.line(fmt::format("  Sealed:       {}", seal.sealed));
  ctx.console.line(fmt::format("  Seal Type:    {}", escapeControl(seal.type)));
  ctx.console.line(fmt::format("  Cluster:      {}", escapeControl(seal.clusterName)));

  if (seal.sealed) {
    ctx.console.line();
    ctx.console.line("  Vault is sealed! Run 'bao operator unseal' or check auto-unseal config.");
    return {};
  }
  printTokenDetails(ctx, addr);
  return {};
}

}  // namespace keepctl
