#pragma once
// One command of the tree: its texts, its declared flags, its argument rule
// and its action. A built tree is only read while commands run; what a run
// parsed travels to the action as a value.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/context.hpp"
#include "shell/flag_values.hpp"
#include "util/error.hpp"

namespace keepctl {

enum class Visibility { Listed, Hidden };
// Disabled: every word reaches the action unread (the completion requests).
enum class FlagParsing { Enabled, Disabled };
enum class FlagsInUseLine { Shown, Omitted };

struct HelpGroup {
  std::string id;
  std::string title;
};

struct Command;
// Runs the command with the flags of this run and its positional words.
using Action =
    std::function<Result<>(Context& ctx, Command& self, const FlagValues& flags, const std::vector<std::string>& args)>;
using ArgsCheck = std::function<Result<>(const Command& self, const std::vector<std::string>& args)>;

struct Command {
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;  // the name, then what the usage line shows after it
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;
  std::string group;                   // id of a HelpGroup of the parent; empty: none
  std::vector<std::string> validArgs;  // allowed positional values, also offered by completion
  ArgsCheck argsCheck;                 // empty: any positional words are accepted
  std::size_t fileArgs = 0;            // leading positional words that name files (completion offers them)
  Action action;
  FlagsInUseLine flagsInUseLine = FlagsInUseLine::Shown;
  Visibility visibility = Visibility::Listed;
  FlagParsing flagParsing = FlagParsing::Enabled;
  std::vector<HelpGroup> groups;  // help groups for the children, in display order

  std::vector<FlagSpec> flags;  // in registration order
  std::string version;          // root only: shown by --version

  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;  // in registration order

  // The first word of the use line.
  std::string name() const;
  // The names from the root down to this command, separated by blanks.
  std::string path() const;
  // The root of the tree this command belongs to.
  const Command& root() const;
  Command& root();
  // True when the command has an action.
  bool runnable() const { return static_cast<bool>(action); }
  // True for a listed, runnable command other than the parent's help command;
  // such commands are offered as suggestions.
  bool available() const;
  // True when help and completion list the command (available ones and `help`).
  bool shownInLists() const;
  // True when some child is available.
  bool hasAvailableChildren() const;
  // The children sorted by name.
  std::vector<Command*> sortedChildren() const;
  // The child with this name or alias, hidden ones included; nullptr if none.
  Command* findChild(std::string_view word) const;
  // Adds child under this command and returns it.
  Command& add(std::unique_ptr<Command> child);
};

// Runs cmd's action the way the guided menu does: no words, every flag at its
// default. Returns the action's result.
Result<> runWithDefaults(Context& ctx, Command& cmd);

}  // namespace keepctl
