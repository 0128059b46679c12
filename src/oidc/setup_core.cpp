// The provider half of OIDC setup: the root token check, the options menu on
// a configured server, the provider values, and the four server writes up to
// the default role.

#include "oidc/discovery.hpp"
#include "oidc/group_bindings.hpp"
#include "oidc/redirect_uris.hpp"
#include "oidc/request.hpp"
#include "oidc/setup.hpp"
#include "oidc/setup_access.hpp"
#include "server/openbao.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "workspace/config.hpp"

namespace keepctl {
namespace {

// Three lines: path "*" {, the capability list, }.
constexpr std::string_view kAdminPolicyBody =
    R"({"policy":"path \"*\" {\n  capabilities = [\"create\", \"read\", \"update\", \"delete\", \"list\", \"sudo\"]\n}"})";
static_assert(kAdminPolicyBody.size() == 113);

enum class Existing { Proceed, Stop, Manage };

// The options menu when "oidc/" is already mounted.
Existing askAboutExisting(Console& out) {
  out.line("  OIDC auth is already configured on this instance.");
  out.line();
  out.line("  Options:");
  out.line("    1) Reconfigure OIDC (update provider, client secret)");
  out.line("    2) Manage group → policy bindings");
  out.line("    3) Cancel");
  out.line();
  const std::string choice = readLine(out, "  Choose [3]: ");
  if (choice == "1") {
    out.line();
    out.line("  Proceeding with OIDC reconfiguration...");
    out.line();
    return Existing::Proceed;
  }
  if (choice == "2") return Existing::Manage;
  out.line("  No changes made.");
  return Existing::Stop;
}

// True when the auth listing answers and names "oidc/"; any failure counts as no.
bool oidcMounted(const OpenBao& bao) {
  auto mounts = listAuthMounts(bao);
  if (!mounts || mounts->status != 200) return false;
  return mounts->table.entries.contains("oidc/");
}

void printProviderInstructions(Console& out, const std::vector<std::string>& redirectURIs) {
  out.line("── OIDC Provider Setup ──");
  out.line();
  out.line("  Create an OIDC application in your identity provider with these settings:");
  out.line();
  out.line("  Redirect URIs (add all of these):");
  for (const std::string& uri : redirectURIs) out.print("    {}\n", escapeControl(uri));
  out.line();
  out.line("  Scopes:  openid, profile, email, groups");
  out.line("  Claims:  sub (user), groups (group membership)");
  out.line();
  out.line("  Restrict which IdP groups can access this application.");
  out.line("  Anyone who can authenticate through it can log in to OpenBao.");
  out.line();
}

struct ProviderValues {
  std::string issuer;
  std::string clientID;
};

// The discovery URL (normalized to the issuer) and client ID, from the flags,
// the stored configuration or the operator.
Result<ProviderValues> askProviderValues(Context& ctx, const SetupOIDCOptions& options, const Config& config) {
  Console& out = ctx.console;
  std::string discoveryURL = options.discoveryURL;
  std::string clientID = options.clientID;
  if (discoveryURL.empty() && clientID.empty() && !config.OIDCDiscoveryURL.empty() && !config.OIDCClientID.empty()) {
    out.print("  Found existing OIDC config:\n");
    out.print("    Discovery URL: {}\n", escapeControl(config.OIDCDiscoveryURL));
    out.print("    Client ID:     {}\n", escapeControl(config.OIDCClientID));
    if (confirmPrompt(out, "  Reuse these credentials? [Y/n] ", Answer::Yes) == Answer::Yes) {
      discoveryURL = config.OIDCDiscoveryURL;
      clientID = config.OIDCClientID;
      out.line("  Using shared OIDC credentials.");
    }
  }
  if (discoveryURL.empty() || clientID.empty()) {
    out.line("  Enter the values from your OIDC application:");
    out.line();
  }
  if (discoveryURL.empty()) discoveryURL = readLine(out, "  OIDC discovery URL: ");
  auto issuer = normalizeDiscoveryURL(ctx.http, discoveryURL, ctx.bounds.discovery);
  if (!issuer) return wrap("validating discovery URL", issuer.error());
  out.print("  Using discovery URL: {}\n", escapeControl(*issuer));
  if (clientID.empty()) clientID = readLine(out, "  OIDC client ID: ");
  return ProviderValues{.issuer = std::move(*issuer), .clientID = std::move(clientID)};
}

// Stores the shared provider values when they changed. A configuration that
// exists but could not be read is left alone rather than replaced by one
// holding only these two values.
void saveProviderValues(Console& out, const Result<Config>& loaded, const ProviderValues& values) {
  Config config = loaded ? *loaded : Config{};
  if (values.issuer == config.OIDCDiscoveryURL && values.clientID == config.OIDCClientID) return;
  if (!loaded) {
    out.print("  Warning: could not save OIDC config: {}\n", escapeControl(loaded.error().message()));
    return;
  }
  config.OIDCDiscoveryURL = values.issuer;
  config.OIDCClientID = values.clientID;
  if (auto saved = saveConfig(config); !saved) {
    out.print("  Warning: could not save OIDC config: {}\n", escapeControl(saved.error().message()));
  }
}

// Body 2: the client secret is written straight into wiping memory.
Secret configBody(const ProviderValues& values, const Secret& clientSecret) {
  Secret body(R"({"default_role":"default","oidc_discovery_url":)");
  appendJsonString(body, values.issuer);
  body.append(R"(,"oidc_client_id":)");
  appendJsonString(body, values.clientID);
  body.append(R"(,"oidc_client_secret":)");
  appendJsonString(body, clientSecret.view());
  body.push_back('}');
  return body;
}

std::string roleBody(const std::vector<std::string>& redirectURIs) {
  const nlohmann::json role = {{"role_type", "oidc"},
                               {"user_claim", "sub"},
                               {"groups_claim", "groups"},
                               {"policies", "default"},
                               {"oidc_scopes", "openid,profile,email,groups"},
                               {"allowed_redirect_uris", redirectURIs}};
  return compactJSON(role);
}

// One configuring write's outcome: 200 or 204, else "<what>: <HTTP error>"; a
// transport failure "<what>: <cause>".
Result<> judgeWrite(const Result<Reply>& reply, std::string_view what) {
  if (!reply) return wrap(what, reply.error());
  if (reply->status != 200 && reply->status != 204) return failf("{}: {}", what, serverError(*reply));
  return {};
}

// Enables the oidc method and writes its provider configuration.
Result<> configureProvider(Context& ctx, const OpenBao& bao, const ProviderValues& values, const Secret& clientSecret) {
  Console& out = ctx.console;
  out.line();
  out.line("── Configuring OIDC ──");

  auto enabled = enableOIDCAuth(bao);
  if (!enabled) return wrap("enabling OIDC auth", enabled.error());
  if (enabled->status == 200 || enabled->status == 204) {
    out.line("  OIDC auth method enabled");
  } else if (enabled->status == 400) {
    out.line("  OIDC auth method already enabled");
  } else {
    return failf("enabling OIDC: {}", serverError(*enabled));
  }

  {
    Secret body = configBody(values, clientSecret);
    auto configured = judgeWrite(writeOIDCConfig(bao, body), "configuring OIDC");
    if (!configured) return configured;
  }
  out.line("  OIDC provider configured");
  return {};
}

// The admin policy and the default role.
Result<> writeAccessRules(Context& ctx, const OpenBao& bao, const std::vector<std::string>& redirectURIs) {
  Console& out = ctx.console;
  if (auto policy = judgeWrite(writePolicy(bao, "admin", kAdminPolicyBody), "creating admin policy"); !policy) {
    return policy;
  }
  out.line("  Admin policy created");

  if (auto role = judgeWrite(writeOIDCRole(bao, "default", roleBody(redirectURIs)), "creating default role"); !role) {
    return role;
  }
  out.line("  OIDC default role created");
  return {};
}

}  // namespace

Result<> runSetupOIDCCore(Context& ctx, std::string_view addr, const Secret& rootToken,
                          const SetupOIDCOptions& options) {
  Console& out = ctx.console;
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = rootToken.view(), .timeout = kOIDCRequestTimeout};
  {
    auto check = lookupSelf(bao);
    if (!check) return wrap("verifying root token", check.error());
    if (check->status != 200) return failf("invalid root token: {}", serverError(*check));
  }
  out.line("  Root token verified.");
  out.line();

  if (oidcMounted(bao)) {
    switch (askAboutExisting(out)) {
      case Existing::Stop:
        return {};
      case Existing::Manage:
        return manageGroupBindings(ctx, addr, rootToken.view());
      case Existing::Proceed:
        break;
    }
  }

  const Result<Config> loaded = loadConfig();
  const Config config = loaded ? *loaded : Config{};
  std::string uiBase = findSiteURLByAddr(addr, config);
  if (uiBase.empty()) uiBase = addr;
  const std::vector<std::string> redirectURIs = buildRedirectURIs(addr);
  printProviderInstructions(out, redirectURIs);

  auto values = askProviderValues(ctx, options, config);
  if (!values) return std::unexpected(values.error());
  auto clientSecret = readHidden(out, "  OIDC client secret: ");
  if (!clientSecret) return wrap("reading client secret", clientSecret.error());

  auto configured = configureProvider(ctx, bao, *values, *clientSecret);
  clientSecret->wipe();
  if (!configured) return configured;
  // Stored only once the server took them: values it refused (an issuer that
  // does not serve its own document, say) would otherwise be offered for
  // reuse, by default, on the very re-run meant to mend them.
  saveProviderValues(out, loaded, *values);
  if (auto rules = writeAccessRules(ctx, bao, redirectURIs); !rules) return rules;

  return finishOIDCSetup(ctx, AccessStep{.addr = addr, .rootToken = rootToken, .uiBase = std::move(uiBase),
                                         .adminGroup = options.adminGroup,
                                         .setUpSecrets = options.setUpSecrets});
}

}  // namespace keepctl
