#include "util/files.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/secret.hpp"
#include "util/strings.hpp"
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
      if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
    }
    current = std::move(target);
  }
  return std::unexpected(systemError(ELOOP));
}

Result<> writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

namespace {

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
  auto fd = openChecked(path, O_RDONLY, kind);
  if (!fd) return std::unexpected(fd.error());
  Text content;
  auto read = readAll(fd->get(), maxBytes, content);
  if (!read) return std::unexpected(read.error());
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
  auto fd = openChecked(path, flags, Kind::Private, 0600);
  if (!fd) return std::unexpected(fd.error());
  // Owner-only even when the file existed with wider permissions or the umask is odd.
  Result<> result;
  if (::fchmod(fd->get(), 0600) != 0) result = std::unexpected(systemError(errno));
  if (result) result = writeAll(fd->get(), content);
  if (auto closed = fd->close(); !closed && result) result = closed;
  // A file we just created must not stay behind half-written.
  if (!result && ifExists == IfExists::Fail) ::unlink(path.c_str());
  return result;
}

Result<> writeFile(const std::string& path, std::string_view content, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(systemError(errno));
  return writeAll(fd.get(), content);
}

Result<> writeFileAtomic(const std::string& requested, std::string_view content, mode_t newFileMode) {
  // Replace what a symbolic link points at, not the link itself, as a plain
  // write would: a config file linked from elsewhere must stay linked.
  auto resolved = followLinks(requested);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& path = *resolved;
  mode_t mode = newFileMode;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) mode = st.st_mode & 07777;

  std::string temp = path + ".tmp-XXXXXX";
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
  auto result = writeAll(fd.get(), content);
  // Best effort: only a privileged process may give the file back to its owner.
  if (result && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    [[maybe_unused]] int ignored = ::fchown(fd.get(), st.st_uid, st.st_gid);
  }
  if (result && ::fchmod(fd.get(), finalMode) != 0) result = std::unexpected(systemError(errno));
  if (result && ::fsync(fd.get()) != 0) result = std::unexpected(systemError(errno));
  if (auto closed = fd.close(); !closed && result) result = closed;
  if (result && ::rename(temp.c_str(), path.c_str()) != 0) result = std::unexpected(systemError(errno));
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

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// What kind of file a mode names, for messages.
std::string_view describeMode(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

}  // namespace

Result<UniqueFd> openFolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(systemError(errno));
  return fd;
}

Result<UniqueFd> openEntryNoFollow(int dir, const std::string& name, EntryKind kind) {
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so what is
  // there is named below; it also needs no read permission on the entry.
  UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(systemError(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError(errno));
  if (kind == EntryKind::Folder) {
    if (!S_ISDIR(st.st_mode)) return failf("not a real folder: it is {}", describeMode(st.st_mode));
    return fd;
  }
  if (!S_ISREG(st.st_mode)) return failf("not a regular file: it is {}", describeMode(st.st_mode));
  if (st.st_nlink != 1) return failf("has {} hard links, not one", st.st_nlink);
  return fd;
}

Result<> changeOwner(const UniqueFd& entry, uid_t uid, gid_t gid) {
  int rc;
  do {
    rc = ::fchownat(entry.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(systemError(errno));
  return {};
}

Result<> createPrivateFileAt(int dir, const std::string& name, std::string_view content) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(systemError(errno));
  Result<> result;
  if (::fchmod(fd.get(), 0600) != 0) result = std::unexpected(systemError(errno));
  if (result) result = writeAll(fd.get(), content);
  if (auto closed = fd.close(); !closed && result) result = closed;
  if (!result) ::unlinkat(dir, name.c_str(), 0);
  return result;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(std::string(a) + "/" + std::string(b));
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string configBaseDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return cleanPath(xdg);
  std::string home = homeDir();
  if (home.empty()) return ".config";
  return joinPath(home, ".config");
}

Result<std::string> currentDir() {
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat dot {}, named {};
    if (::stat(".", &dot) == 0 && ::stat(pwd, &named) == 0 && dot.st_dev == named.st_dev &&
        dot.st_ino == named.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::unexpected(systemError(errno));
  return std::string(buffer.data());
}

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  auto cwd = currentDir();
  if (!cwd) return std::unexpected(cwd.error());
  return joinPath(*cwd, path);
}

}  // namespace keepctl
