#include "shell/errors.hpp"

#include <ostream>

#include "shell/help.hpp"
#include "util/control_chars.hpp"

namespace keepctl::shell {

namespace {

// Writes the report with the follow-up text (if any) between the two copies
// of the message; the exit status 1.
int report(Context& ctx, const Error& error, std::string_view followUp) {
  // Whatever the workflow printed comes first on a shared terminal.
  ctx.console.flush();
  std::ostream& err = ctx.console.err();
  // A message quotes whatever went wrong: server bodies, paths, names, flags.
  const std::string message = escapeControl(error.message());
  err << "Error: " << message << '\n' << followUp << message << '\n';
  err.flush();
  return 1;
}

}  // namespace

int reportFailure(Context& ctx, const Command& cmd, const Error& error, ErrorFollowUp followUp) {
  if (followUp == ErrorFollowUp::Usage) return report(ctx, error, usageText(cmd) + '\n');
  return report(ctx, error, "Run '" + cmd.path() + " --help' for usage.\n");
}

int reportFailure(Context& ctx, const Error& error) { return report(ctx, error, ""); }

}  // namespace keepctl::shell
