/*
 * Turns path names into a clean lexical form and finds the folders they start from. Cleaning and
 * joining work on the text alone, so "a/link/.." becomes "a" wherever link points, while
 * currentDir and the two checks at the end ask the file system. absolutePath puts currentDir
 * before a relative path, and joinPath ends in cleanPath, so both return clean paths.
 */
#include "util/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include <cstdlib>
#include <vector>

namespace keepctl {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  // A trailing slash leaves start equal to the size and gives one last empty part; then start
  // passes the size and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../../b" drops a, keeps the second ".." and gives "../b"; a rooted path has nothing
      // above it, so "/../b" gives "/b".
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
  // Without this, the added slash would turn a relative b into a rooted path.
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
    struct stat dot {
    }, named{};
    // Device and inode together identify a folder, so a stale PWD falls through to getcwd.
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
  return joinPath(TRY(currentDir()), path);
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace keepctl
