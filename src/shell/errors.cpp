#include "shell/errors.hpp"

#include <ostream>

#include "shell/help.hpp"
#include "util/control_chars.hpp"

namespace keepctl::shell {

int reportFailure(Context& ctx, const Command& cmd, const Error& error, ErrorFollowUp followUp) {
  // Whatever the workflow printed comes first on a shared terminal.
  ctx.console.flush();
  std::ostream& err = ctx.console.err();
  // A message quotes whatever went wrong: server bodies, paths, names, flags.
  const std::string message = escapeControl(error.message());
  err << "Error: " << message << '\n';
  if (followUp == ErrorFollowUp::Usage) {
    err << usageText(cmd) << '\n';
  } else {
    err << "Run '" << cmd.path() << " --help' for usage.\n";
  }
  err << message << '\n';
  err.flush();
  return 1;
}

}  // namespace keepctl::shell
