#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include <cstdlib>
#include <vector>

#include "util/secret.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {
namespace {

// The path that a chain of symbolic links at path ends in (path itself when it
// is no link). A dangling link gives the missing target, which a write creates.
Result<std::string> followLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return std::unexpected(systemError(errno));
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (target.empty()) return current;
    if (target.front() != '/') {
      std::size_t slash = current.rfind('/');
      if (slash != std::string::npos) target.insert(0, current, 0, slash + 1);
    }
    current = std::move(target);
  }
  return std::unexpected(systemError(ELOOP));
}

// Reads fd to its end into content, failing with EFBIG once more than
// maxBytes arrive. The chunk buffer is wiped, since the file may be secret.
template <class Text>
Result<> readAll(int fd, std::size_t maxBytes, Text& content) {
  char chunk[65536];
  Result<> result;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(systemError(errno));
      break;
    }
    if (n == 0) break;
    if (content.size() + static_cast<std::size_t>(n) > maxBytes) {
      result = std::unexpected(systemError(EFBIG));
      break;
    }
    content.append(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  wipeMemory(chunk, sizeof chunk);
  return result;
}

// Any: whatever the path names; RegularOnly: FIFOs, devices and folders are
// refused (opened non-blocking, so a FIFO without a writer cannot hang us);
// Private: a regular file reached without following a final symbolic link.
enum class Kind { Any, RegularOnly, Private };

// A descriptor of path opened with flags (O_CLOEXEC added), checked as kind asks.
Result<UniqueFd> openChecked(const std::string& path, int flags, Kind kind, mode_t mode = 0) {
  if (kind != Kind::Any) flags |= O_NONBLOCK;
  if (kind == Kind::Private) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(systemError(errno));
  if (kind == Kind::Any) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(systemError(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return fd;
}

template <class Text>
Result<Text> readWhole(const std::string& path, Kind kind, std::size_t maxBytes) {
  auto fd = TRY(openChecked(path, O_RDONLY, kind));
  Text content;
  TRY(readAll(fd.get(), maxBytes, content));
  return content;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  return readWhole<std::string>(path, Kind::Any, std::string().max_size());
}

Result<std::string> readFileLimited(const std::string& path, std::size_t maxBytes) {
  return readWhole<std::string>(path, Kind::RegularOnly, maxBytes);
}

Result<Secret> readSecretFile(const std::string& path, std::size_t maxBytes) {
  // The path is named in the error, since the operator typed it.
  auto fd = openChecked(path, O_RDONLY, Kind::Any);
  if (!fd) return wrap("open " + path, fd.error());
  Secret content;
  auto read = readAll(fd->get(), maxBytes, content);
  if (!read) return wrap("read " + path, read.error());
  return content;
}

Result<Secret> readPrivateFile(const std::string& path, std::size_t maxBytes) {
  return readWhole<Secret>(path, Kind::Private, maxBytes);
}

Result<> writePrivateFile(const std::string& path, std::string_view content, IfExists ifExists) {
  int flags = O_WRONLY | O_CREAT | (ifExists == IfExists::Fail ? O_EXCL : O_TRUNC);
  auto fd = TRY(openChecked(path, flags, Kind::Private, 0600));
  // Owner-only even when the file existed with wider permissions or the umask is odd.
  Result<> result;
  if (::fchmod(fd.get(), 0600) != 0) result = std::unexpected(systemError(errno));
  if (result) result = writeAllChecked(fd.get(), content);
  if (auto closed = fd.close(); !closed && result) result = closed;
  // A file we just created must not stay behind half-written.
  if (!result && ifExists == IfExists::Fail) ::unlink(path.c_str());
  return result;
}

Result<> writeFile(const std::string& path, std::string_view content, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(systemError(errno));
  return writeAllChecked(fd.get(), content);
}

Result<> writeFileAtomic(const std::string& path, std::string_view content, mode_t newFileMode) {
  // Replace what a symbolic link points at, not the link itself, as a plain
  // write would: a config file linked from elsewhere must stay linked.
  const std::string target = TRY(followLinks(path));
  mode_t mode = newFileMode;
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) mode = st.st_mode & 07777;

  std::string temp = target + ".tmp-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(systemError(errno));
  temp.assign(name.data());

  // mkstemp creates 0600; give the file its final mode before it is visible.
  mode_t finalMode = mode;
  if (!exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    finalMode = mode & ~mask;
  }
  auto result = writeAllChecked(fd.get(), content);
  // Best effort: only a privileged process may give the file back to its owner.
  if (result && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    [[maybe_unused]] int ignored = ::fchown(fd.get(), st.st_uid, st.st_gid);
  }
  if (result && ::fchmod(fd.get(), finalMode) != 0) result = std::unexpected(systemError(errno));
  if (result && ::fsync(fd.get()) != 0) result = std::unexpected(systemError(errno));
  if (auto closed = fd.close(); !closed && result) result = closed;
  if (result && ::rename(temp.c_str(), target.c_str()) != 0) result = std::unexpected(systemError(errno));
  if (!result) ::unlink(temp.c_str());
  return result;
}

Result<> makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::string current;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      current = path.substr(0, i);
      if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(systemError(errno));
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemError(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(systemError(ENOTDIR));
  return {};
}

}  // namespace keepctl
