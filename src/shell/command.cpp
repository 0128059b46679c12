/*
 * Answers questions about a command's place in the tree and links children into it. A parent owns
 * its children through unique_ptr, while parent is a plain pointer back, so paths and the root are
 * found by walking upward.
 */
#include "shell/command.hpp"

#include <algorithm>

namespace keepctl {

// Without a blank, find gives npos and substr takes the whole use line: "restore FILE" gives
// "restore", "init" stays "init".
std::string Command::name() const { return use.substr(0, use.find(' ')); }

// path() and root() recurse up the parents: as deep as the built-in tree.
// NOLINTNEXTLINE(misc-no-recursion)
std::string Command::path() const { return parent ? parent->path() + " " + name() : name(); }

// NOLINTNEXTLINE(misc-no-recursion)
const Command& Command::root() const { return parent ? parent->root() : *this; }

// NOLINTNEXTLINE(misc-no-recursion)
Command& Command::root() { return parent ? parent->root() : *this; }

bool Command::available() const {
  if (visibility == Visibility::Hidden || !runnable()) return false;
  return !(parent && name() == "help");
}

bool Command::shownInLists() const { return available() || (visibility == Visibility::Listed && name() == "help"); }

bool Command::hasAvailableChildren() const {
  return std::any_of(children.begin(), children.end(), [](const auto& child) { return child->available(); });
}

std::vector<Command*> Command::sortedChildren() const {
  std::vector<Command*> sorted;
  sorted.reserve(children.size());
  for (const auto& child : children) sorted.push_back(child.get());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return sorted;
}

Command* Command::findChild(std::string_view word) const {
  // Name and aliases are checked child by child, so an earlier child's alias wins over a later
  // child's name.
  for (const auto& child : children) {
    if (child->name() == word) return child.get();
    if (std::find(child->aliases.begin(), child->aliases.end(), word) != child->aliases.end()) return child.get();
  }
  return nullptr;
}

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent = this;
  children.push_back(std::move(child));
  return *children.back();
}

Result<> runWithDefaults(Context& ctx, Command& cmd) {
  // argsCheck is not run here, so an action started this way has to cope with an empty word list.
  return cmd.action(ctx, cmd, FlagValues::defaults(cmd.flags), {});
}

}  // namespace keepctl
