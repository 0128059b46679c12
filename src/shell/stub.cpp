// Placeholder until the command tree is implemented.
#include <iostream>
#include "shell/cli.hpp"
#include "shell/menu.hpp"
namespace keepctl {
int execute(Context& ctx, const std::vector<std::string>& args, std::string_view version) {
  if (!args.empty() && args[0] == "--version") { ctx.console.print("keepctl version {}\n", version); return 0; }
  ctx.console.err() << "Error: not available yet\n";
  return 1;
}
SetupState detectStackState(Context&) { return {}; }
Result<> runGuidedMenu(Context&, const MenuHooks&) { return fail("not available yet"); }
}  // namespace keepctl
