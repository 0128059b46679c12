#include "shell/errors.hpp"

#include <ostream>
#include <string_view>

#include "shell/help.hpp"
#include "util/control_chars.hpp"

namespace keepctl {

namespace {

// Writes the report with the follow-up text (if any) between the two copies
// of the message; the exit status 1.
int report(Context& ctx, const Error& error, std::string_view followUp) {
  // Whatever the workflow printed comes first on a shared terminal.
  ctx.console.flush();
  std::ostream& err = ctx.console.err();
  // A message quotes whatever went wrong: server bodies, paths, names, flags.
  // Outside text in it was made one line where it was quoted; the line feeds
  // left are keepctl's own (a list of suggestions), so each line is escaped
  // on its own.
  std::string message;
  std::string_view rest = error.message();
  for (;;) {
    const std::size_t end = rest.find('\n');
    message += escapeControl(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    message += '\n';
    rest.remove_prefix(end + 1);
  }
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

}  // namespace keepctl
