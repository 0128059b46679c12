// Placeholder until the command tree is implemented.
#include "shell/cli.hpp"
namespace keepctl {
int execute(Context& ctx, const std::vector<std::string>& args, std::string_view version) {
  if (!args.empty() && args[0] == "--version") { ctx.console.print("keepctl version {}\n", version); return 0; }
  ctx.console.err() << "Error: not available yet\n";
  return 1;
}
}  // namespace keepctl
