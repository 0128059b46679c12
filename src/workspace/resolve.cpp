/*
 * Answers whether a path lies within a directory and builds the text that hints and errors use to
 * name a stack or address. An unknown name leads from noStackNamed through stackNameList to
 * nameFlagValue, so the error lists names in the form --name takes. Nothing here keeps state
 * between calls.
 */
#include "workspace/resolve.hpp"

#include <vector>

#include <fmt/format.h>

#include "util/control_chars.hpp"
#include "util/strings.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

// The size test comes first so the index is in range; /srv/ab is not inside /srv/a, as the byte
// after the prefix is b.
bool isInside(std::string_view path, std::string_view dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

std::string_view defaultServerAddr() { return KEEPCTL_DEFAULT_ADDR; }

std::string targetFlag(std::string_view addr, std::string_view name, std::string_view resolved) {
  // A given address wins over a name, and with neither the flag is --addr.
  const bool byName = addr.empty() && !name.empty();
  std::string_view value = byName ? name : resolved;
  // Copied into a shell: anything beyond the characters of a plain address is quoted.
  const bool plain = !value.empty() && value.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789._:/@%+=,~-[]") == std::string_view::npos;
  return fmt::format("{} {}", byName ? "--name" : "--addr", plain ? std::string(value) : quoteText(value));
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
  for (const StackInfo& stack : stacks) names.push_back(nameFlagValue(stack));
  return escapeControl(join(names, ", "));
}

std::string nameFlagValue(const StackInfo& stack) { return stack.name.empty() ? "root" : stack.name; }

}  // namespace keepctl
