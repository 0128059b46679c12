/*
 * Picks one stack from the workspace's list and returns a copy of it; the choices run from most to
 * least specific, and the first that fits wins.
 */
#include "operate/stack_target.hpp"

#include <algorithm>
#include <vector>

#include "util/paths.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
std::string nameFlagValue(const StackInfo& stack) { return stack.Name.empty() ? "root" : stack.Name; }

Result<StackInfo> chooseStack(Workspace& workspace, std::string_view name) {
  // A configuration error ends the call here, before the list could be taken for an empty one.
  TRY(workspace.config());
  const std::vector<StackInfo>& stacks = workspace.stacks();
  if (!name.empty()) {
    if (const StackInfo* named = findStackNamed(workspace, name)) return *named;
    return std::unexpected(noStackNamed(stacks, name));
  }
  if (stacks.empty()) return fail("no stacks found in the stacks folder: deploy one with 'keepctl deploy'");
  // An unreadable working folder is no error; the choice falls through to the root instance.
  if (auto cwd = currentDir()) {
    for (const StackInfo& stack : stacks) {
      if (isInside(*cwd, stack.Dir)) return stack;
    }
  }
  auto root = std::find_if(stacks.begin(), stacks.end(), [](const StackInfo& s) { return s.Name.empty(); });
  if (root != stacks.end()) return *root;
  if (stacks.size() == 1) return stacks.front();
  return failf("several stacks and none chosen: use --name (stacks: {})", stackNameList(stacks));
}

}  // namespace keepctl
