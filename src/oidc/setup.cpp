#include "oidc/setup.hpp"

namespace keepctl {

Result<> runSetupOIDC(Context&, const SetupOIDCOptions&) { return fail("not available yet"); }

Result<> runSetupOIDCCore(Context& ctx, std::string_view, const Secret&) {
  // Until OIDC setup exists, point the operator at the command to run later.
  ctx.console.line("Next step: run 'keepctl setup-oidc' to configure OIDC authentication.");
  return {};
}

}  // namespace keepctl
