// Placeholder until the guided menu is implemented.
#include "shell/menu.hpp"
namespace keepctl {
SetupState detectStackState(Context&) { return {}; }
Result<> runGuidedMenu(Context&, const MenuHooks&) { return fail("not available yet"); }
}  // namespace keepctl
