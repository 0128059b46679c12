#include "workspace/stacks.hpp"

#include <dirent.h>
#include <cerrno>

#include <algorithm>
#include <optional>

#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/server_addr.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/path_error.hpp"
#include "workspace/ports.hpp"
#include "workspace/stack_files.hpp"
#include "workspace/stack_layout.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kRootDir = "openbao";
constexpr std::string_view kNamedPrefix = "openbao-";

// Generous for a compose or hcl file; keeps a stray huge file from being read whole.
constexpr std::size_t kMaxStackFileBytes = 4 << 20;

Result<std::vector<std::string>> listNames(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return std::unexpected(systemError(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(handle);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int code = errno;
  ::closedir(handle);
  if (code != 0) return std::unexpected(systemError(code));
  return names;
}

std::string fileText(const std::string& path) {
  auto content = readFileLimited(path, kMaxStackFileBytes);
  return content ? std::move(*content) : std::string();
}

// Where an address leads: scheme and host lower-cased, the port as given or
// the scheme's own.
struct Origin {
  std::string scheme;
  std::string host;  // an IPv6 literal without its brackets
  long long port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of addr; nothing without a host or a port of 1 to 65535. An
// address without a scheme is taken as http, as requests take it.
std::optional<Origin> originOf(std::string_view addr) {
  Origin origin;
  origin.scheme = "http";
  if (const auto scheme = addr.find("://"); scheme != std::string_view::npos) {
    origin.scheme = toLower(addr.substr(0, scheme));
    addr.remove_prefix(scheme + 3);
  }
  std::string_view authority = addr.substr(0, addr.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    port = trimPrefix(rest, ":");
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  origin.host = toLower(host);
  if (!port.empty()) {
    // Digits only: parseInteger would also take a sign.
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    auto number = parseInteger(port);
    if (!number || *number < 1 || *number > kLastPort) return std::nullopt;
    origin.port = *number;
  } else if (origin.scheme == "http") {
    origin.port = 80;
  } else if (origin.scheme == "https") {
    origin.port = 443;
  } else {
    return std::nullopt;
  }
  return origin;
}

// A stack publishes its port on this host, so only this host's loopback
// names reach it by that port alone.
bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string stackDirName(std::string_view name) {
  return name.empty() ? std::string(kRootDir) : std::string(kNamedPrefix) + std::string(name);
}
std::string containerName(std::string_view name) { return stackDirName(name); }
std::string networkName(std::string_view name) { return stackDirName(name); }
std::string nodeID(std::string_view name) {
  return name.empty() ? "quayside-1" : "quayside-" + std::string(name) + "-1";
}
std::string displayName(std::string_view name) { return name.empty() ? "(root)" : std::string(name); }

Result<std::vector<StackInfo>> scanStacks(const std::string& stacksDir) {
  auto names = listNames(stacksDir);
  if (!names) {
    if (names.error().is(ErrorKind::NotFound)) return std::vector<StackInfo>{};
    return std::unexpected(pathError("open", stacksDir, names.error()));
  }
  std::vector<StackInfo> stacks;
  for (const std::string& entry : *names) {
    if (!entry.starts_with(kRootDir)) continue;
    std::string dir = joinPath(stacksDir, entry);
    if (!isRealDirectory(dir) || !pathExists(joinPath(dir, kComposeFile))) continue;
    StackInfo stack;
    if (entry != kRootDir) {
      // "openbao-" alone would leave an empty name and pass for the root
      // instance, so such a folder keeps its whole name, like "openbaox".
      std::string_view name = trimPrefix(entry, kNamedPrefix);
      stack.name = name.empty() ? entry : std::string(name);
    }
    stack.dir = dir;
    stack.port = parsePortFromCompose(joinPath(dir, kComposeFile));
    stack.containerName = entry == kRootDir ? std::string(kRootDir) : entry;
    // bao.hcl keeps what it holds; the address is used without a trailing '/'.
    stack.siteURL = normalizeServerAddr(parseSiteURLFromHCL(joinPath(dir, kServerConfigFile)));
    stacks.push_back(std::move(stack));
  }
  // std::string compares bytes as unsigned values, which is the order wanted.
  std::sort(stacks.begin(), stacks.end(), [](const StackInfo& a, const StackInfo& b) { return a.dir < b.dir; });
  return stacks;
}

int parsePortFromCompose(const std::string& path) { return readComposeFile(fileText(path)).port; }

std::string parseSiteURLFromHCL(const std::string& path) { return readServerConfig(fileText(path)).siteURL; }

const StackInfo* findStackByAddr(const std::vector<StackInfo>& stacks, std::string_view addr) {
  // Whole origins, never pieces of text: ":3345" is inside ":33457", and the
  // flag init records would land in another stack's stack.yaml.
  const auto origin = originOf(addr);
  if (!origin) return nullptr;
  for (const StackInfo& stack : stacks) {
    if (stack.port > 0 && origin->port == stack.port && isLoopbackHost(origin->host)) return &stack;
    if (!stack.siteURL.empty() && originOf(stack.siteURL) == origin) return &stack;
  }
  return nullptr;
}

}  // namespace keepctl
