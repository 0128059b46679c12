/*
 * Runs one Compose command as a child process in the stack's folder, where Compose looks for its
 * file, and hands a failed run's error to the caller.
 */
#include "stackdir/compose.hpp"

#include "util/process.hpp"

namespace keepctl {

Result<> runCompose(Context& ctx, const std::string& dir, std::vector<std::string> args) {
  ProcessOptions proc;
  proc.argv = {"docker", "compose"};
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.workingDir = dir;
  proc.stdinMode = Stream::Discard;
  proc.stdoutMode = Stream::Inherit;
  proc.stderrMode = Stream::Inherit;
  ctx.console.flush();
  TRY(ctx.host.runChecked(proc));
  return {};
}

}  // namespace keepctl
