#include "workspace/resolve.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/server_addr.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

// The address a stack is reached at: its site URL, else its local port; empty
// when it has neither.
std::string stackAddress(const StackInfo& stack) {
  if (!stack.SiteURL.empty()) return stack.SiteURL;
  if (stack.Port > 0) return localAddress(stack.Port);
  return {};
}

bool isInside(std::string_view path, std::string_view dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace

std::string_view defaultServerAddr() { return KEEPCTL_DEFAULT_ADDR; }

namespace {

std::string firstAddress(std::string_view addr, std::string_view name) {
  if (!addr.empty()) return std::string(addr);
  if (!name.empty()) return resolveNameToAddr(name);
  if (std::string here = detectStackFromPWD(); !here.empty()) return here;
  if (const char* env = std::getenv("BAO_ADDR"); env != nullptr && *env != '\0') return env;
  if (auto config = loadConfig(); config && !config->DefaultSiteURL.empty()) return config->DefaultSiteURL;
  return std::string(defaultServerAddr());
}

}  // namespace

std::string resolveAddr(std::string_view addr, std::string_view name) {
  // Whichever source gave it, endpoint paths are appended to the address.
  return normalizeServerAddr(firstAddress(addr, name));
}

Result<std::string> resolveServerAddr(std::string_view addr, std::string_view name) {
  std::string resolved = resolveAddr(addr, name);
  if (auto checked = checkServerAddr(resolved); !checked) return std::unexpected(checked.error());
  return resolved;
}

std::string resolveNameToAddr(std::string_view name) {
  for (const StackInfo& stack : loadConfiguredStacks()) {
    bool matches = stack.Name == name || (name == "root" && stack.Name.empty());
    if (!matches) continue;
    if (std::string address = stackAddress(stack); !address.empty()) return address;
  }
  return std::string(defaultServerAddr());
}

std::string detectStackFromPWD() {
  auto cwd = currentDir();
  if (!cwd) return {};
  for (const StackInfo& stack : loadConfiguredStacks()) {
    if (!isInside(*cwd, stack.Dir)) continue;
    if (std::string address = stackAddress(stack); !address.empty()) return address;
  }
  return {};
}

}  // namespace keepctl
