/*
 * Lists the callback addresses for a server address: three built from constants, then two more
 * under a public site if a local address leads to one. A failed configuration load or stack scan
 * costs only the site lookup, never an error.
 */
#include "oidc/redirect_uris.hpp"

#include "server/openbao.hpp"
#include "util/server_addr.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kUICallback = "/ui/vault/auth/oidc/oidc/callback";
constexpr std::string_view kCLICallback = "http://localhost:8250/oidc/callback";

bool isLocalAddress(std::string_view addr) {
  // The colon is part of the prefix, so a local address without a port does not count.
  return addr.starts_with("http://localhost:") || addr.starts_with("http://127.0.0.1:");
}

}  // namespace

std::string findSiteURLByAddr(std::string_view addr, const Config& config) {
  if (!isLocalAddress(addr)) return {};
  // The callback paths are appended to it.
  std::string candidate = normalizeServerAddr(config.DefaultSiteURL);
  if (config.StacksDir.empty()) return candidate;
  auto stacks = scanStacks(config.StacksDir);
  if (!stacks) return candidate;
  for (const StackInfo& stack : *stacks) {
    if (stack.SiteURL.empty() || stack.Port <= 0) continue;
    if (addr.ends_with(":" + std::to_string(stack.Port))) return stack.SiteURL;
  }
  return candidate;
}

std::vector<std::string> buildRedirectURIs(std::string_view addr) {
  const std::string base(addr);
  std::vector<std::string> uris = {base + std::string(kUICallback), base + std::string(kOIDCCallbackPath),
                                   std::string(kCLICallback)};
  auto config = loadConfig();
  if (!config) return uris;
  const std::string site = findSiteURLByAddr(addr, *config);
  // A site equal to addr would only repeat the first two entries.
  if (!site.empty() && site != addr) {
    uris.push_back(site + std::string(kUICallback));
    uris.push_back(site + std::string(kOIDCCallbackPath));
  }
  return uris;
}

}  // namespace keepctl
