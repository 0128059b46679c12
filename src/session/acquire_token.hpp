#pragma once
// The operator's own token for a server: cached, or typed and verified.

#include <optional>
#include <string_view>

#include "server/token_cache.hpp"
#include "session/context.hpp"
#include "util/secret.hpp"

namespace keepctl {

// BAO_TOKEN's value when it is set and not empty; never fails.
std::optional<Secret> environmentToken();

// token (taken from BAO_TOKEN) once lookup-self at addr accepts it; never cached.
// Fails with "verifying token from BAO_TOKEN: <cause>" or "invalid token from BAO_TOKEN: ...".
Result<Secret> verifyEnvironmentToken(Context& ctx, std::string_view addr, Secret token);

// The operator's token for addr: BAO_TOKEN when set (see verifyEnvironmentToken),
// else a cached one with more than 30 minutes left,
// else one typed at a hidden prompt and verified with lookup-self (then cached).
// Fails with "reading token: <cause>", "verifying token: <cause>" or "invalid token: <HTTP error>".
// A token whose lookup reports no lifetime (TTL 0) is returned but never
// written to the cache, where it could not be reused anyway.
Result<Secret> acquireToken(Context& ctx, std::string_view addr);
// The same, with the clock read as now (tests pin it).
Result<Secret> acquireToken(Context& ctx, std::string_view addr, TimePoint now);

}  // namespace keepctl
