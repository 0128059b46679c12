#include "server/token_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <sodium.h>

#include "server/cache_record.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/server_addr.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {
namespace {

// A cache file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxCacheFileBytes = 64 * 1024;

// The error for a cache path that is not used, with ErrorKind::Unsafe.
std::unexpected<Error> unsafeCacheError(std::string_view path, std::string_view reason) {
  return std::unexpected(Error(fmt::format("token cache {} is unsafe: {}", path, reason), ErrorKind::Unsafe));
}

// Why what st describes may not hold a token: another owner, or access for
// group or others; empty when it is fine.
std::string unsafeReason(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return fmt::format("owned by uid {}, not by you", st.st_uid);
  if ((st.st_mode & 077) != 0) return fmt::format("mode {:04o} lets group or others in", st.st_mode & 07777);
  return {};
}

Result<> checkCacheDir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(systemError(errno));
  if (S_ISLNK(st.st_mode)) return unsafeCacheError(dir, "a symbolic link");
  if (!S_ISDIR(st.st_mode)) return unsafeCacheError(dir, "not a folder");
  if (std::string reason = unsafeReason(st); !reason.empty()) return unsafeCacheError(dir, reason);
  return {};
}

// The file's content, when it is a regular owner-only file of ours reached
// without a link; checked on the open descriptor, so it cannot be swapped.
Result<Secret> readCacheFile(const std::string& path) {
  TRY(checkCacheDir(tokenCacheDir()));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return unsafeCacheError(path, "a symbolic link");
    return std::unexpected(systemError(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError(errno));
  if (!S_ISREG(st.st_mode)) return unsafeCacheError(path, "not a regular file");
  if (std::string reason = unsafeReason(st); !reason.empty()) return unsafeCacheError(path, reason);
  if (static_cast<std::size_t>(st.st_size) > kMaxCacheFileBytes) return fail("token cache file is too large");
  Secret content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      wipeMemory(chunk, sizeof chunk);
      return std::unexpected(systemError(errno));
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > kMaxCacheFileBytes) {
      wipeMemory(chunk, sizeof chunk);
      return fail("token cache file is too large");
    }
    content.append(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  wipeMemory(chunk, sizeof chunk);
  return content;
}

}  // namespace

std::optional<std::chrono::seconds> cacheableLifetime(long long ttl) {
  if (ttl <= 0 || ttl > kMaxTokenLifetime.count()) return std::nullopt;
  return std::chrono::seconds(ttl);
}

std::chrono::seconds clampLifetime(long long ttl) {
  if (ttl <= 0) return std::chrono::seconds(0);
  return std::min(std::chrono::seconds(ttl), kMaxTokenLifetime);
}

std::string tokenCacheDir() { return joinPath(joinPath(configBaseDir(), "keepctl"), "tokens"); }

std::string tokenCacheFile(std::string_view addr) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(addr.data()), addr.size());
  constexpr std::size_t kNameBytes = 8;
  char hex[kNameBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, kNameBytes);
  return joinPath(tokenCacheDir(), std::string(hex) + ".json");
}

Result<CachedToken> loadCachedToken(std::string_view addr) {
  return loadCachedToken(addr, std::chrono::system_clock::now());
}

Result<CachedToken> loadCachedToken(std::string_view addr, TimePoint now) {
  auto content = TRY(readCacheFile(tokenCacheFile(addr)));
  auto entry = TRY(decodeCachedToken(content.view()));
  if (entry.addr != addr || now > entry.expires) return fail("expired");
  // No server hands out such a lifetime; the entry was not written by us.
  if (entry.expires - now > kMaxTokenLifetime) return fail("expired");
  return entry;
}

Result<> saveCachedToken(std::string_view addr, const Secret& token, TimePoint expires) {
  // The address is stored in the file; a password in it must not be.
  TRY(checkServerAddr(addr));
  TRY(makeDirs(tokenCacheDir(), 0700));
  // Never write a token where others could read or replace it.
  TRY(checkCacheDir(tokenCacheDir()));
  CachedToken entry{token, expires, std::string(addr)};
  Secret content = encodeCachedToken(entry);
  return writePrivateFile(tokenCacheFile(addr), content.view(), IfExists::Replace);
}

}  // namespace keepctl
