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

std::string firstAddress(Workspace& workspace, std::string_view addr, std::string_view name) {
  if (!addr.empty()) return std::string(addr);
  if (!name.empty()) return resolveNameToAddr(workspace, name);
  if (std::string here = detectStackFromPWD(workspace); !here.empty()) return here;
  if (const char* env = std::getenv("BAO_ADDR"); env != nullptr && *env != '\0') return env;
  if (const auto& config = workspace.config(); config && !config->DefaultSiteURL.empty()) {
    return config->DefaultSiteURL;
  }
  return std::string(defaultServerAddr());
}

}  // namespace

std::string resolveAddr(Workspace& workspace, std::string_view addr, std::string_view name) {
  // Whichever source gave it, endpoint paths are appended to the address.
  return normalizeServerAddr(firstAddress(workspace, addr, name));
}

Result<std::string> resolveServerAddr(Workspace& workspace, std::string_view addr, std::string_view name) {
  std::string resolved = resolveAddr(workspace, addr, name);
  if (auto checked = checkServerAddr(resolved); !checked) return std::unexpected(checked.error());
  return resolved;
}

std::string resolveNameToAddr(Workspace& workspace, std::string_view name) {
  for (const StackInfo& stack : workspace.stacks()) {
    bool matches = stack.Name == name || (name == "root" && stack.Name.empty());
    if (!matches) continue;
    if (std::string address = stackAddress(stack); !address.empty()) return address;
  }
  return std::string(defaultServerAddr());
}

std::string detectStackFromPWD(Workspace& workspace) {
  auto cwd = currentDir();
  if (!cwd) return {};
  for (const StackInfo& stack : workspace.stacks()) {
    if (!isInside(*cwd, stack.Dir)) continue;
    if (std::string address = stackAddress(stack); !address.empty()) return address;
  }
  return {};
}

}  // namespace keepctl
