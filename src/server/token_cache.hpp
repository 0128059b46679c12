#pragma once
// The operator's own tokens, verified against a server and cached per address.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

using TimePoint = std::chrono::system_clock::time_point;

// One cache entry: one file per server address.
struct CachedToken {
  Secret token;
  TimePoint expires;
  std::string addr;
};

// The longest token lifetime taken from a server (100 years): time arithmetic
// on it cannot overflow. A longer one is never cached and is shown cut to it.
inline constexpr std::chrono::seconds kMaxTokenLifetime{100LL * 365 * 24 * 3600};

// ttl seconds from a server as a lifetime worth caching: present when
// 0 < ttl <= kMaxTokenLifetime. Never fails.
std::optional<std::chrono::seconds> cacheableLifetime(long long ttl);

// ttl seconds cut to [0, kMaxTokenLifetime], safe to add to a clock or show. Never fails.
std::chrono::seconds clampLifetime(long long ttl);

// The cache folder: <config base>/keepctl/tokens.
std::string tokenCacheDir();

// The cache file for addr: the first 8 bytes of SHA-256(addr) in hex, ".json".
std::string tokenCacheFile(std::string_view addr);

// The entry cached for exactly addr while it has not expired. Fails with the
// read or parse error, or "expired" for another address, a past expiry or one
// further out than kMaxTokenLifetime. A cache folder or file that is a link,
// not ours, or open to group or others is not read: ErrorKind::Unsafe, with a
// message naming the path and why.
Result<CachedToken> loadCachedToken(std::string_view addr);
// The same, with the clock read as now (tests pin it).
Result<CachedToken> loadCachedToken(std::string_view addr, TimePoint now);

// Writes the entry (folder 0700, file 0600 without following links).
// Fails with the file system's error, or ErrorKind::Unsafe when the folder is
// one that loadCachedToken would not read.
Result<> saveCachedToken(std::string_view addr, const Secret& token, TimePoint expires);

}  // namespace keepctl
