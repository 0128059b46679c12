#pragma once
// The text form of one token cache entry.

#include <string_view>

#include "server/token_cache.hpp"

namespace keepctl {

// The entry as compact JSON, {"token":..,"expires":..,"addr":..} in that
// order, no trailing newline; held in wiping memory since it carries the token.
Secret encodeCachedToken(const CachedToken& entry);

// The entry read back from its JSON text; a missing member keeps its zero
// value (an absent or null expiry never lies in the future). Fails when the
// text is not a JSON object or a member has the wrong type.
Result<CachedToken> decodeCachedToken(std::string_view text);

}  // namespace keepctl
