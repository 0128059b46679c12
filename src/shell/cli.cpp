#include "shell/cli.hpp"

#include "shell/command_tree.hpp"
#include "shell/errors.hpp"
#include "shell/find.hpp"
#include "shell/flags.hpp"
#include "shell/help.hpp"

namespace keepctl {
namespace {

using shell::Command;
using shell::ErrorFollowUp;

// Runs the command that args name: flags, help and version first, then the
// argument check, then the action.
int runCommandLine(Context& ctx, Command& root, const std::vector<std::string>& args) {
  shell::Lookup lookup = shell::findCommand(root, args);
  Command& cmd = *lookup.command;
  if (lookup.error) return shell::reportFailure(ctx, cmd, *lookup.error, ErrorFollowUp::HelpHint);

  std::vector<std::string> positionals = std::move(lookup.words);
  if (cmd.flagParsing == shell::FlagParsing::Enabled) {
    auto parsed = shell::parseFlags(cmd, positionals);
    if (!parsed) return shell::reportFailure(ctx, cmd, parsed.error(), ErrorFollowUp::Usage);
    positionals = std::move(*parsed);
    if (cmd.helpFlag) {
      ctx.console.out() << shell::helpText(cmd);
      return 0;
    }
    if (cmd.versionFlag) {
      ctx.console.out() << shell::versionText(cmd);
      return 0;
    }
  }
  if (!cmd.runnable()) {
    ctx.console.out() << shell::helpText(cmd);
    return 0;
  }
  if (cmd.argsCheck) {
    if (auto checked = cmd.argsCheck(cmd, positionals); !checked) {
      return shell::reportFailure(ctx, cmd, checked.error(), ErrorFollowUp::Usage);
    }
  }
  auto result = cmd.action(ctx, cmd, positionals);
  if (!result) return shell::reportFailure(ctx, cmd, result.error(), ErrorFollowUp::Usage);
  ctx.console.flush();
  return 0;
}

}  // namespace

int execute(Context& ctx, const std::vector<std::string>& args, std::string_view version) {
  auto root = shell::buildCommandTree(version);
  return runCommandLine(ctx, *root, args);
}

}  // namespace keepctl
