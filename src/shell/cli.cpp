/*
 * Turns the words of one run into an exit status. The words are matched to a command, its flags
 * are parsed into values that belong to this run, and a request for help or the version ends the
 * run before the argument check and the action. A failure in the lookup, the parsing, the check or
 * the action goes through reportFailure, whose result becomes the exit status.
 */
#include "shell/cli.hpp"

#include "shell/command_tree.hpp"
#include "shell/errors.hpp"
#include "shell/find.hpp"
#include "shell/flags.hpp"
#include "shell/help.hpp"

namespace keepctl {

int runCommandLine(Context& ctx, Command& root, const std::vector<std::string>& args) {
  Lookup lookup = findCommand(root, args);
  // Dereferenced before the error is looked at: findCommand has to give a command on failure too,
  // since the report is made for it.
  Command& cmd = *lookup.command;
  if (lookup.error) return reportFailure(ctx, cmd, *lookup.error, ErrorFollowUp::HelpHint);

  // This run's flags; a command whose flags are not parsed gets its defaults.
  ParsedWords parsed{FlagValues::defaults(cmd.flags), std::move(lookup.words)};
  if (cmd.flagParsing == FlagParsing::Enabled) {
    auto read = parseFlags(cmd, parsed.positionals);
    if (!read) return reportFailure(ctx, cmd, read.error(), ErrorFollowUp::Usage);
    parsed = std::move(*read);
    // Only a yes/no flag asks for help or the version: upgrade's --version names a release.
    auto on = [&](std::string_view name) {
      auto flag = findFlag(cmd, name);
      return flag && flag->kind == FlagKind::Bool && parsed.flags.boolean(name);
    };
    // Answered before argsCheck, so restore --help works without its FILE word.
    if (on("help")) {
      ctx.console.out() << helpText(cmd);
      return 0;
    }
    if (on("version")) {
      ctx.console.out() << versionText(cmd);
      return 0;
    }
  }
  if (!cmd.runnable()) {
    ctx.console.out() << helpText(cmd);
    return 0;
  }
  if (cmd.argsCheck) {
    if (auto checked = cmd.argsCheck(cmd, parsed.positionals); !checked) {
      return reportFailure(ctx, cmd, checked.error(), ErrorFollowUp::Usage);
    }
  }
  auto result = cmd.action(ctx, cmd, parsed.flags, parsed.positionals);
  if (!result) return reportFailure(ctx, cmd, result.error(), ErrorFollowUp::Usage);
  ctx.console.flush();
  return 0;
}

int execute(Context& ctx, const std::vector<std::string>& args, std::string_view version) {
  auto root = buildCommandTree(version);
  return runCommandLine(ctx, *root, args);
}

}  // namespace keepctl
