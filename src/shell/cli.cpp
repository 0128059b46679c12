/*
 * Turns one argument list into an exit status: the words pick a command, its flags are read,
 * requests for help and version are answered, and then the argument check and the action run. A
 * stage that fails or answers the request returns at once, so the action sees only checked input.
 * Failures end in reportFailure, whose result becomes the status.
 */
#include "shell/cli.hpp"

#include "shell/command_tree.hpp"
#include "shell/errors.hpp"
#include "shell/find.hpp"
#include "shell/flags.hpp"
#include "shell/help.hpp"

namespace keepctl {

using shell::Command;
using shell::ErrorFollowUp;

int runCommandLine(Context& ctx, Command& root, const std::vector<std::string>& args) {
  shell::Lookup lookup = shell::findCommand(root, args);
  Command& cmd = *lookup.command;
  // The command is dereferenced before the error is looked at, so findCommand has to set it even
  // when the lookup fails.
  if (lookup.error) return shell::reportFailure(ctx, cmd, *lookup.error, ErrorFollowUp::HelpHint);

  // This run's flags; a command whose flags are not parsed gets its defaults.
  shell::ParsedWords parsed{shell::FlagValues::defaults(cmd.flags), std::move(lookup.words)};
  if (cmd.flagParsing == shell::FlagParsing::Enabled) {
    auto read = shell::parseFlags(cmd, parsed.positionals);
    if (!read) return shell::reportFailure(ctx, cmd, read.error(), ErrorFollowUp::Usage);
    parsed = std::move(*read);
    // Only a yes/no flag asks for help or the version: upgrade's --version names a release.
    auto on = [&](std::string_view name) {
      auto flag = shell::findFlag(cmd, name);
      return flag && flag->kind == shell::FlagKind::Bool && parsed.flags.boolean(name);
    };
    if (on("help")) {
      ctx.console.out() << shell::helpText(cmd);
      return 0;
    }
    if (on("version")) {
      ctx.console.out() << shell::versionText(cmd);
      return 0;
    }
  }
  // Calling an empty std::function would throw, so a command without an action stops here with its
  // help and status 0.
  if (!cmd.runnable()) {
    ctx.console.out() << shell::helpText(cmd);
    return 0;
  }
  if (cmd.argsCheck) {
    if (auto checked = cmd.argsCheck(cmd, parsed.positionals); !checked) {
      return shell::reportFailure(ctx, cmd, checked.error(), ErrorFollowUp::Usage);
    }
  }
  auto result = cmd.action(ctx, cmd, parsed.flags, parsed.positionals);
  if (!result) return shell::reportFailure(ctx, cmd, result.error(), ErrorFollowUp::Usage);
  ctx.console.flush();
  return 0;
}

int execute(Context& ctx, const std::vector<std::string>& args, std::string_view version) {
  auto root = shell::buildCommandTree(version);
  return runCommandLine(ctx, *root, args);
}

}  // namespace keepctl
