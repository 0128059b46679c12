#pragma once
// The guided menu shown when keepctl runs without a command.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/openbao_release.hpp"
#include "session/context.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

struct MenuOption {
  std::string label;
  std::string command;    // a command name, or "help"
  std::string name = {};  // the --name the step runs with; empty: none

  friend bool operator==(const MenuOption&, const MenuOption&) = default;
};

// A stack whose release is on a line that has ended.
struct EndedStack {
  StackInfo stack;
  std::string release;  // as its server reports it, else as its Compose file names it
  LineEnd end;

  friend bool operator==(const EndedStack&, const EndedStack&) = default;
};

// How far the stacks on this host have been set up.
struct SetupState {
  bool stacksFound = false;
  bool initialized = false;
  bool oidcConfigured = false;
  // The local address of the stack the state was read from, where the steps
  // that talk to one server run; empty when no stack has a port.
  std::string target;
  // The stacks on an ended release line, in the order of the stacks.
  std::vector<EndedStack> ended = {};
};

// What the menu needs from the command tree.
struct MenuHooks {
  // Prints the root command's help, as --help does.
  std::function<void()> printHelp;
  // Runs the named command's action with default flags, --addr set to addr
  // and --name to name when they are not empty; nullopt when no command has
  // that name.
  std::function<std::optional<Result<>>(std::string_view command, std::string_view addr, std::string_view name)>
      runCommand;
};

// The setup state, each stack's health probed within ctx.bounds.menuProbe.
// Never fails.
SetupState detectStackState(Context& ctx);

// The setup state of the given stacks (probed at once at http://localhost:PORT
// within ctx.bounds.menuProbe, those with port 0 skipped, then the OIDC
// configuration of each that answered); stacksFound is true when
// the list is not empty. A stack whose release (the health answer's version,
// else its Compose file's image tag) is on a line ended by ctx.today() is
// in ended. The target is the first stack with OIDC configured,
// else the first initialized one, else the first that answered, else the
// first with a port. Never fails.
SetupState probeStacks(Context& ctx, const std::vector<StackInfo>& stacks);

// The line that tells the operator which state the host is in.
std::string_view menuStateLine(const SetupState& state);

// The numbered next steps for the state, then an upgrade to kDefaultRelease
// for each stack in ended ("Upgrade stack '<name>' from OpenBao <release>
// to <default> (end of life since <date>)"); "Show help" always last.
std::vector<MenuOption> menuOptions(const SetupState& state);

// The 1-based option number of an answer (an empty answer is 1); nullopt when
// the answer is not a whole number from 1 to count.
std::optional<std::size_t> parseChoice(std::string_view answer, std::size_t count);

// How many answers the menu reads before one that is no option ends the run.
inline constexpr int kChoiceAsks = 3;

// Runs the menu and then the chosen action; its result is the action's. An
// answer that is no option asks again, up to kChoiceAsks times in all. The
// steps that talk to one server run on state.target, whatever BAO_ADDR or the
// configuration name.
// Fails with the prompter's error, "invalid choice: <answer>" (the last of
// kChoiceAsks) or "unknown command: <command>", and without asking anything
// when no operator answers on a terminal ("the guided menu needs a terminal;
// ..." naming the commands to run).
Result<> runGuidedMenu(Context& ctx, const MenuHooks& hooks);

}  // namespace keepctl
