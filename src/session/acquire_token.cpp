#include "session/acquire_token.hpp"

#include <cstdlib>

#include "server/openbao.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/format.hpp"
#include "util/server_addr.hpp"

namespace keepctl {
namespace {

using namespace std::chrono_literals;

// Below this much remaining lifetime a cached token is replaced, so that a
// workflow does not lose its token half-way.
constexpr auto kRenewWindow = 30min;

}  // namespace

std::optional<Secret> environmentToken() {
  const char* value = std::getenv("BAO_TOKEN");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return Secret(value);
}

Result<Secret> verifyEnvironmentToken(Context& ctx, std::string_view addr, Secret token) {
  auto lookup =
      TRY_WRAP("verifying token from BAO_TOKEN", lookupSelf({.http = ctx.http, .addr = addr, .token = token.view()}));
  if (lookup.status != 200) {
    return failf("invalid token from BAO_TOKEN: {} (unset BAO_TOKEN to sign in at the prompt)", lookup.error);
  }
  // The operator owns this token; it stays in their environment and is never
  // copied into the cache.
  long long ttl = lookup.lookup.ttl;
  if (ttl > 0) {
    ctx.console.print("  Using token from BAO_TOKEN (expires in {})\n", formatDuration(clampLifetime(ttl)));
  } else {
    ctx.console.line("  Using token from BAO_TOKEN (no expiry)");
  }
  return token;
}

Result<Secret> acquireToken(Context& ctx, std::string_view addr) {
  return acquireToken(ctx, addr, std::chrono::system_clock::now());
}

Result<Secret> acquireToken(Context& ctx, std::string_view addr, TimePoint now) {
  TRY(checkServerAddr(addr));
  if (auto fromEnvironment = environmentToken()) {
    return verifyEnvironmentToken(ctx, addr, std::move(*fromEnvironment));
  }
  auto& console = ctx.console;
  auto cached = loadCachedToken(addr, now);
  if (!cached && cached.error().is(ErrorKind::Unsafe)) {
    console.print("  Warning: ignoring the token cache: {}\n", cached.error().message());
  }
  if (cached) {
    auto remaining = cached->expires - now;
    if (remaining > kRenewWindow) {
      console.print("  Using cached token (expires in {})\n", formatDuration(remaining));
      return std::move(cached->token);
    }
    if (remaining > 0ns) console.print("  Token expires in {} — re-authenticating\n", formatDuration(remaining));
  }

  console.line("  Authenticate to OpenBao:");
  console.print("    1. Open {}/ui/vault/auth?with=oidc\n", escapeControl(addr));
  console.line("    2. Copy token from the top-right menu");
  console.line();
  console.flush();
  auto token = TRY_WRAP("reading token", ctx.prompter.hidden("  Token: "));

  auto lookup = TRY_WRAP("verifying token", lookupSelf({.http = ctx.http, .addr = addr, .token = token.view()}));
  if (lookup.status != 200) return failf("invalid token: {}", lookup.error);

  long long ttl = lookup.lookup.ttl;
  auto lifetime = cacheableLifetime(ttl);
  if (!lifetime) {
    // No lifetime (a root token, say), a negative one, or one too long to
    // reckon with: such a token is not put on disk at all.
    if (ttl > 0) {
      console.print("  Token verified (expires in more than {}; not cached)\n", formatDuration(kMaxTokenLifetime));
    } else {
      console.line("  Token verified (no expiry; not cached)");
    }
    return token;
  }
  TimePoint expires = now + *lifetime;
  if (auto saved = saveCachedToken(addr, token, expires); !saved) {
    console.print("  Warning: could not cache token: {}\n", escapeControl(saved.error().message()));
  }
  console.print("  Token verified (expires in {})\n", formatDuration(expires - now));
  return token;
}

}  // namespace keepctl
