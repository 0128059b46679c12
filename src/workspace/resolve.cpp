#include "workspace/resolve.hpp"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "util/control_chars.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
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

}  // namespace

bool isInside(std::string_view path, std::string_view dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

std::string_view defaultServerAddr() { return KEEPCTL_DEFAULT_ADDR; }

namespace {

Result<std::string> firstAddress(Workspace& workspace, std::string_view addr, std::string_view name) {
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

Result<std::string> resolveAddr(Workspace& workspace, std::string_view addr, std::string_view name) {
  auto first = TRY(firstAddress(workspace, addr, name));
  // Whichever source gave it, endpoint paths are appended to the address.
  return normalizeServerAddr(first);
}

Result<std::string> resolveServerAddr(Workspace& workspace, std::string_view addr, std::string_view name) {
  auto resolved = TRY(resolveAddr(workspace, addr, name));
  TRY(checkServerAddr(resolved));
  return resolved;
}

std::string targetFlag(std::string_view addr, std::string_view name, std::string_view resolved) {
  const bool byName = addr.empty() && !name.empty();
  std::string_view value = byName ? name : resolved;
  // Copied into a shell: anything beyond the characters of a plain address is quoted.
  const bool plain = !value.empty() && value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789._:/@%+=,~-[]") == std::string_view::npos;
  return fmt::format("{} {}", byName ? "--name" : "--addr", plain ? std::string(value) : quoteText(value));
}

Result<std::string> resolveNameToAddr(Workspace& workspace, std::string_view name) {
  bool found = false;
  for (const StackInfo& stack : workspace.stacks()) {
    bool matches = stack.Name == name || (name == "root" && stack.Name.empty());
    if (!matches) continue;
    found = true;
    if (std::string address = stackAddress(stack); !address.empty()) return address;
  }
  if (found) return failf("stack {} has neither a port nor a site URL", quoteText(name));
  // Falling back to another server would send the operator's token there.
  return std::unexpected(noStackNamed(workspace.stacks(), name));
}

Error noStackNamed(const std::vector<StackInfo>& stacks, std::string_view name) {
  if (stacks.empty()) {
    return Error(fmt::format("no stack named {}: no stacks found in the stacks folder", quoteText(name)));
  }
  return Error(fmt::format("no stack named {} (stacks: {})", quoteText(name), stackNameList(stacks)));
}

std::string stackNameList(const std::vector<StackInfo>& stacks) {
  std::vector<std::string> names;
  names.reserve(stacks.size());
  for (const StackInfo& stack : stacks) names.push_back(stack.Name.empty() ? "root" : stack.Name);
  return escapeControl(join(names, ", "));
}

const StackInfo* findStackNamed(Workspace& workspace, std::string_view name) {
  for (const StackInfo& stack : workspace.stacks()) {
    if (stack.Name == name || (name == "root" && stack.Name.empty())) return &stack;
  }
  return nullptr;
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
