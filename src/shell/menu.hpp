#pragma once
// The guided menu shown when keepctl runs without a command.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/context.hpp"

namespace keepctl {

struct menuOption {
  std::string label;
  std::string command;  // a command name, or "help"
};

// How far the stacks on this host have been set up.
struct SetupState {
  bool stacksFound = false;
  bool initialized = false;
  bool oidcConfigured = false;
};

// What the menu needs from the command tree.
struct MenuHooks {
  // Prints the root command's help, as --help does.
  std::function<void()> printHelp;
  // Runs the named command's action with default flags; nullopt when no command has that name.
  std::function<std::optional<Result<>>(std::string_view command)> runCommand;
};

// The setup state, probed with 2-second health requests. Never fails.
SetupState detectStackState(Context& ctx);

// Runs the menu and then the chosen action; its result is the action's.
// Fails with "invalid choice: %s" or "unknown command: %s".
Result<> runGuidedMenu(Context& ctx, const MenuHooks& hooks);

}  // namespace keepctl
