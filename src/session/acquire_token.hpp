#pragma once
// The operator's own token for a server: cached, or typed and verified.

#include <string_view>

#include "server/token_cache.hpp"
#include "session/context.hpp"
#include "util/secret.hpp"

namespace keepctl {

// The operator's token for addr: a cached one with more than 30 minutes left,
// else one typed at a hidden prompt and verified with lookup-self (then cached).
// Fails with "reading token: %w", "verifying token: %w" or "invalid token: %s".
// A token whose lookup reports no lifetime (TTL 0) is returned but never
// written to the cache, where it could not be reused anyway.
Result<Secret> acquireToken(Context& ctx, std::string_view addr);
// The same, with the clock read as now (tests pin it).
Result<Secret> acquireToken(Context& ctx, std::string_view addr, TimePoint now);

}  // namespace keepctl
