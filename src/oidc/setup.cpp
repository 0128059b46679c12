// The setup-oidc command: the banner and the root token prompt, then the setup.

#include "oidc/setup.hpp"

#include "oidc/banners.hpp"
#include "terminal/prompts.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {

Result<> runSetupOIDC(Context& ctx, const SetupOIDCOptions& options) {
  auto resolved = resolveServerAddr(options.addr, options.name);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string addr = std::move(*resolved);
  printBanner(ctx.console, {"║   OpenBao OIDC Setup                     ║"});
  ctx.console.line();
  auto rootToken = readHidden(ctx.console, "Root token: ");
  if (!rootToken) return wrap("reading root token", rootToken.error());
  return runSetupOIDCCore(ctx, addr, *rootToken, options);
}

}  // namespace keepctl
