/*
 * Settles which one stack a command acts on. A given name must match or the call fails; without
 * one, the stack folder around the current directory wins, then the root stack, then a lone stack,
 * and otherwise the error lists the names to pick from.
 */
#include "stack/stack_target.hpp"

#include <algorithm>
#include <vector>

#include "util/control_chars.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

std::string stackNames(const std::vector<StackInfo>& stacks) {
  std::vector<std::string> names;
  for (const StackInfo& stack : stacks) names.push_back(nameFlagValue(stack));
  return escapeControl(join(names, ", "));
}

// The slash check keeps sibling folders apart: with Dir "/s/app", "/s/app/data" is held but
// "/s/app2" is not.
bool holds(const StackInfo& stack, std::string_view path) {
  return path == stack.Dir || (path.starts_with(stack.Dir) && path.size() > stack.Dir.size() &&
                               path[stack.Dir.size()] == '/');
}

}  // namespace

std::string nameFlagValue(const StackInfo& stack) { return stack.Name.empty() ? "root" : stack.Name; }

Result<StackInfo> chooseStack(Workspace& workspace, std::string_view name) {
  // Checked first so that a configuration error comes back as itself, not as an empty stack list.
  if (const Result<Config>& config = workspace.config(); !config) return std::unexpected(config.error());
  const std::vector<StackInfo>& stacks = workspace.stacks();
  if (!name.empty()) {
    for (const StackInfo& stack : stacks) {
      if (stack.Name == name || (name == "root" && stack.Name.empty())) return stack;
    }
    if (stacks.empty()) return failf("no stack named {}: no stacks found in the stacks folder", quoteText(name));
    return failf("no stack named {} (stacks: {})", quoteText(name), stackNames(stacks));
  }
  if (stacks.empty()) return fail("no stacks found in the stacks folder: deploy one with 'keepctl deploy'");
  // A current directory that cannot be read is no error here; the choice moves on to the root
  // stack.
  if (auto cwd = currentDir()) {
    for (const StackInfo& stack : stacks) {
      if (holds(stack, *cwd)) return stack;
    }
  }
  auto root = std::find_if(stacks.begin(), stacks.end(), [](const StackInfo& s) { return s.Name.empty(); });
  if (root != stacks.end()) return *root;
  if (stacks.size() == 1) return stacks.front();
  return failf("several stacks and none chosen: use --name (stacks: {})", stackNames(stacks));
}

}  // namespace keepctl
