// The setup-oidc command: the banner and the root token prompt, then the setup.

#include "oidc/setup.hpp"

#include "oidc/banners.hpp"
#include "terminal/prompts.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {

Result<> runSetupOIDC(Context& ctx, const SetupOIDCOptions& options) {
  const std::string addr = resolveAddr(options.addr, options.name);
  printBanner(ctx.console, {"║   OpenBao OIDC Setup                     ║"});
  ctx.console.line();
  auto rootToken = readHidden(ctx.console, "Root token: ");
  if (!rootToken) return wrap("reading root token", rootToken.error());
  return runSetupOIDCCore(ctx, addr, *rootToken, options);
}

}  // namespace keepctl
