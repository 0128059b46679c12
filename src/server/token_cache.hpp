#pragma once
// The operator's own tokens, verified against a server and cached per address.

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

using TimePoint = std::chrono::system_clock::time_point;

// One cache entry: one file per server address.
struct cachedToken {
  Secret Token;
  TimePoint Expires;
  std::string Addr;
};

// The cache folder: <config base>/keepctl/tokens.
std::string tokenCacheDir();

// The cache file for addr: the first 8 bytes of SHA-256(addr) in hex, ".json".
std::string tokenCacheFile(std::string_view addr);

// The entry cached for exactly addr while it has not expired. Fails with the
// read or parse error, or "expired" for another address or a past expiry.
Result<cachedToken> loadCachedToken(std::string_view addr);
// The same, with the clock read as now (tests pin it).
Result<cachedToken> loadCachedToken(std::string_view addr, TimePoint now);

// Writes the entry (folder 0700, file 0600 without following links).
// Fails with the file system's error.
Result<> saveCachedToken(std::string_view addr, const Secret& token, TimePoint expires);

}  // namespace keepctl
