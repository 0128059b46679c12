#include "server/token_cache.hpp"

#include <sodium.h>

#include "server/cache_record.hpp"
#include "util/files.hpp"

namespace keepctl {
namespace {

// A cache file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxCacheFileBytes = 64 * 1024;

Result<Secret> readCacheFile(const std::string& path) {
  auto content = readPrivateFile(path, kMaxCacheFileBytes);
  if (!content && content.error().is(ErrorKind::TooLarge)) return fail("token cache file is too large");
  return content;
}

}  // namespace

std::string tokenCacheDir() { return joinPath(joinPath(configBaseDir(), "keepctl"), "tokens"); }

std::string tokenCacheFile(std::string_view addr) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(addr.data()), addr.size());
  constexpr std::size_t kNameBytes = 8;
  char hex[kNameBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, kNameBytes);
  return joinPath(tokenCacheDir(), std::string(hex) + ".json");
}

Result<cachedToken> loadCachedToken(std::string_view addr) {
  return loadCachedToken(addr, std::chrono::system_clock::now());
}

Result<cachedToken> loadCachedToken(std::string_view addr, TimePoint now) {
  auto content = readCacheFile(tokenCacheFile(addr));
  if (!content) return std::unexpected(content.error());
  auto entry = decodeCachedToken(content->view());
  if (!entry) return std::unexpected(entry.error());
  if (entry->Addr != addr || now > entry->Expires) return fail("expired");
  return entry;
}

Result<> saveCachedToken(std::string_view addr, const Secret& token, TimePoint expires) {
  if (auto made = makeDirs(tokenCacheDir(), 0700); !made) return made;
  cachedToken entry{token, expires, std::string(addr)};
  Secret content = encodeCachedToken(entry);
  return writePrivateFile(tokenCacheFile(addr), content.view(), IfExists::Replace);
}

}  // namespace keepctl
