#include "server/token_cache.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <sodium.h>

#include "server/cache_record.hpp"
#include "util/files.hpp"

namespace keepctl {
namespace {

// A cache file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxCacheFileBytes = 64 * 1024;

// The configuration base folder, computed as the configuration file's is:
// $XDG_CONFIG_HOME, else ~/.config, else .config under the working folder.
std::string configBase() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return xdg;
  std::string home = homeDir();
  if (home.empty()) return ".config";
  return joinPath(home, ".config");
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close gives.
  Result<> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(systemError(errno));
    return {};
  }

 private:
  int fd_;
};

// Opens the cache file without following a symbolic link and without
// blocking on a FIFO, and insists on a regular file.
Result<int> openCacheFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(systemError(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("token cache file is not a regular file");
  }
  return fd;
}

Result<Secret> readCacheFile(const std::string& path) {
  auto opened = openCacheFile(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  Secret content;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      wipeMemory(chunk, sizeof chunk);
      return std::unexpected(systemError(code));
    }
    if (n == 0) break;
    content.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    if (content.size() > kMaxCacheFileBytes) {
      wipeMemory(chunk, sizeof chunk);
      return fail("token cache file is too large");
    }
  }
  wipeMemory(chunk, sizeof chunk);
  return content;
}

Result<> writeCacheFile(const std::string& path, std::string_view content) {
  auto opened = openCacheFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  // Owner-only even when the file existed with wider permissions.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(systemError(errno));
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError(errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd.close();
}

}  // namespace

std::string tokenCacheDir() { return joinPath(joinPath(configBase(), "keepctl"), "tokens"); }

std::string tokenCacheFile(std::string_view addr) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(addr.data()), addr.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 8; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 0xF];
  }
  return joinPath(tokenCacheDir(), name + ".json");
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
  return writeCacheFile(tokenCacheFile(addr), content.view());
}

}  // namespace keepctl
