// The identity provider side of OIDC setup: its issuer, read from its
// discovery document; where it may send a signed-in operator back to; and
// the server writes that configure sign-in (auth method, provider, admin
// policy, default role).

#include "oidc/provider.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "server/openbao.hpp"
#include "server/url_origin.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/secret_json.hpp"
#include "util/server_addr.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kDocumentSuffix = "/.well-known/openid-configuration";

// Removes one trailing slash when there is one.
void dropSlash(std::string_view& text) {
  if (text.ends_with('/')) text.remove_suffix(1);
}

}  // namespace

std::string discoveryDocumentURL(std::string_view input) {
  std::string_view base = trimSpace(input);
  // Each step runs once, in this order: one slash is dropped before the
  // suffix test and one after it.
  dropSlash(base);
  if (base.ends_with(kDocumentSuffix)) {
    base.remove_suffix(kDocumentSuffix.size());
  } else if (base.ends_with(kDocumentSuffix.substr(1))) {
    base.remove_suffix(kDocumentSuffix.size() - 1);
  }
  dropSlash(base);
  return std::string(base) + std::string(kDocumentSuffix);
}

Result<std::string> normalizeDiscoveryURL(HttpClient& http, std::string_view input, std::chrono::milliseconds timeout) {
  const std::string url = discoveryDocumentURL(input);
  // The URL is the operator's own text, but it is printed in messages.
  const std::string shown = escapeControl(url);
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  auto response = TRY_WRAP("fetching discovery document at " + shown, http.send(request));
  if (response.status != 200) {
    return failf("discovery document returned HTTP {} (tried {})", response.status, shown);
  }
  return discoveryIssuer(response.body.view(), shown);
}

Result<std::string> discoveryIssuer(std::string_view body, std::string_view shownURL) {
  auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return wrap("parsing discovery document", Error("invalid JSON"));
  if (!document.is_object()) return wrap("parsing discovery document", Error("not a JSON object"));
  auto issuer = document.find("issuer");
  if (issuer == document.end() || !issuer->is_string() || issuer->get_ref<const std::string&>().empty()) {
    return failf("discovery document has no issuer field (tried {})", shownURL);
  }
  if (issuer->get_ref<const std::string&>().size() > kMaxIssuerBytes) {
    return failf("discovery document names an issuer longer than {} bytes (tried {})", kMaxIssuerBytes, shownURL);
  }
  return issuer->get<std::string>();
}

namespace {

constexpr std::string_view kUICallback = "/ui/vault/auth/oidc/oidc/callback";
constexpr std::string_view kCLICallback = "http://localhost:8250/oidc/callback";

bool isLocalAddress(std::string_view addr) {
  return addr.starts_with("http://localhost:") || addr.starts_with("http://127.0.0.1:");
}

}  // namespace

std::string findSiteURLByAddr(std::string_view addr, const Config& config, const std::vector<StackInfo>& stacks) {
  if (!isLocalAddress(addr)) return {};
  // The callback paths are appended to it.
  std::string candidate = normalizeServerAddr(config.defaultSiteURL);
  for (const StackInfo& stack : stacks) {
    if (stack.siteURL.empty() || stack.port <= 0) continue;
    if (addr.ends_with(":" + std::to_string(stack.port))) return stack.siteURL;
  }
  return candidate;
}

std::vector<std::string> buildRedirectURIs(std::string_view addr, std::string_view siteURL) {
  const std::string base(addr);
  std::vector<std::string> uris = {base + std::string(kUICallback), base + std::string(kOIDCCallbackPath),
                                   std::string(kCLICallback)};
  if (!siteURL.empty() && siteURL != addr) {
    const std::string site(siteURL);
    uris.push_back(site + std::string(kUICallback));
    uris.push_back(site + std::string(kOIDCCallbackPath));
  }
  return uris;
}

namespace {

// Three lines: path "*" {, the capability list, }.
constexpr std::string_view kAdminPolicyBody =
    R"({"policy":"path \"*\" {\n  capabilities = [\"create\", \"read\", \"update\", \"delete\", \"list\", \"sudo\"]\n}"})";
static_assert(kAdminPolicyBody.size() == 113);

// The settings the configuration write sets itself; any stored ones are sent along.
constexpr std::array<std::string_view, 3> kSetHere = {"default_role", "oidc_discovery_url", "oidc_client_id"};

// Body 2: the client secret is written straight into wiping memory.
Secret configBody(const ProviderValues& values, const Secret& clientSecret, std::optional<std::string_view> kept) {
  Secret body("{");
  if (kept) {
    const std::string others = storedOIDCConfigWithout(*kept, kSetHere);
    body.append(others);
    if (!others.empty()) body.push_back(',');
  }
  body.append(R"("default_role":)");
  appendJsonString(body, kSignInRole);
  body.append(R"(,"oidc_discovery_url":)");
  appendJsonString(body, values.issuer);
  body.append(R"(,"oidc_client_id":)");
  appendJsonString(body, values.clientID);
  body.append(R"(,"oidc_client_secret":)");
  appendJsonString(body, clientSecret.view());
  body.push_back('}');
  return body;
}

// The server's whole answer when its own fetch of the discovery document
// failed or named another issuer; why is only in its log.
constexpr std::string_view kDiscoveryCheckFailed = "error checking oidc discovery URL";

// keepctl fetched the document from this host, so the server's refusal
// alone would contradict what the operator just saw work.
void explainDiscoveryCheck(Console& out, std::string_view issuer) {
  const std::string shown = escapeControl(issuer);
  out.line();
  out.print("  OpenBao could not check the discovery URL {}.\n", shown);
  out.print("  The server fetches {} itself, from its own\n", escapeControl(discoveryDocumentURL(issuer)));
  out.print("  network (inside its container), and needs that document to name {} as its issuer.\n", shown);
  out.line("  An address that only this host reaches will not do: localhost or 127.0.0.1 there is the");
  out.line("  container itself. Use an address of the identity provider that the OpenBao container reaches.");
  out.line();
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
  const Reply& answer = TRY_WRAP(what, reply);
  if (answer.status != 200 && answer.status != 204) return failf("{}: {}", what, serverError(answer));
  return {};
}

}  // namespace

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

namespace {

// The host of url, lower-cased; empty when url is no URL with a host.
std::string hostOf(std::string_view url) {
  auto origin = parseOrigin(url);
  return origin ? origin->host : std::string();
}

// The server trusts whatever issuer it is given to sign operators in, so one
// on another host than the operator named (a redirect may lead there) is
// shown next to that URL and used only when the operator says so.
// Fails only when the question gets no answer; a refusal is an error value.
Result<Result<>> confirmIssuerHost(Context& ctx, std::string_view given, std::string_view issuer) {
  const std::string givenHost = hostOf(discoveryDocumentURL(given));
  if (!givenHost.empty() && hostOf(issuer) == givenHost) return Result<>{};
  Console& out = ctx.console;
  const std::string shownGiven = escapeControl(trimSpace(given));
  const std::string shownIssuer = escapeControl(issuer);
  out.line("  The discovery document names an issuer on another host:");
  out.print("    Discovery URL: {}\n", shownGiven);
  out.print("    Issuer:        {}\n", shownIssuer);
  auto use = TRY(ctx.prompter.confirm("  Use this issuer? [y/N] ", Answer::No));
  if (use == Answer::Yes) return Result<>{};
  return Result<>(failf("issuer {} is on another host than {}; not used", shownIssuer, shownGiven));
}

// The issuer of the discovery URL as the operator accepts it; the inner
// error, "validating discovery URL: <cause>", is one a new URL may mend.
Result<Result<std::string>> checkDiscoveryURL(Context& ctx, std::string_view discoveryURL) {
  auto issuer = normalizeDiscoveryURL(ctx.http, discoveryURL, ctx.bounds.discovery);
  if (!issuer) return Result<std::string>(wrap("validating discovery URL", issuer.error()));
  auto confirmed = TRY(confirmIssuerHost(ctx, discoveryURL, *issuer));
  if (!confirmed) return Result<std::string>(wrap("validating discovery URL", confirmed.error()));
  return issuer;
}

// The client ID typed, asked again while it is empty: the server would store
// a configuration with which nobody can sign in.
Result<std::string> askClientID(Context& ctx) {
  for (int tries = 1;; ++tries) {
    auto clientID = ctx.prompter.line("  OIDC client ID: ");
    if (!clientID || !clientID->empty()) return clientID;
    if (tries == kClientValueTries) {
      return failf("OIDC client ID is empty after {} tries: copy it from your OIDC application", tries);
    }
    ctx.console.line("  The client ID cannot be empty.");
  }
}

}  // namespace

// The discovery URL (normalized to the issuer) and client ID, from the flags,
// the stored configuration or the operator.
Result<ProviderValues> askProviderValues(Context& ctx, std::string discoveryURL, std::string clientID,
                                         const Config& config) {
  Console& out = ctx.console;
  const bool givenByFlag = !discoveryURL.empty();
  if (discoveryURL.empty() && clientID.empty() && !config.oidcDiscoveryURL.empty() && !config.oidcClientID.empty()) {
    out.print("  Found existing OIDC config:\n");
    out.print("    Discovery URL: {}\n", escapeControl(config.oidcDiscoveryURL));
    out.print("    Client ID:     {}\n", escapeControl(config.oidcClientID));
    auto reuse = TRY(ctx.prompter.confirm("  Reuse these credentials? [Y/n] ", Answer::Yes));
    if (reuse == Answer::Yes) {
      discoveryURL = config.oidcDiscoveryURL;
      clientID = config.oidcClientID;
      out.line("  Using shared OIDC credentials.");
    }
  }
  if (discoveryURL.empty() || clientID.empty()) {
    out.line("  Enter the values from your OIDC application:");
    out.line();
  }
  // A URL typed or reused that fails (a typo, a provider that is not up yet,
  // an issuer declined) is asked for again; one given by flag ends the run.
  std::string issuer;
  for (int asked = 1;; ++asked) {
    if (discoveryURL.empty()) {
      auto typed = TRY(ctx.prompter.line("  OIDC discovery URL: "));
      discoveryURL = std::move(typed);
    }
    auto checked = TRY(checkDiscoveryURL(ctx, discoveryURL));
    if (checked) {
      issuer = std::move(*checked);
      break;
    }
    if (givenByFlag || asked == kDiscoveryAsks) return std::unexpected(checked.error());
    out.print("  {}\n", escapeControl(checked.error().message()));
    out.line("  Enter the discovery URL again (Ctrl-C to stop).");
    discoveryURL.clear();
  }
  out.print("  Using discovery URL: {}\n", escapeControl(issuer));
  if (clientID.empty()) {
    auto typed = TRY(askClientID(ctx));
    clientID = std::move(typed);
  }
  return ProviderValues{.issuer = std::move(issuer), .clientID = std::move(clientID)};
}

Result<Secret> askClientSecret(Context& ctx) {
  for (int tries = 1;; ++tries) {
    auto secret = TRY_WRAP("reading client secret", ctx.prompter.hidden("  OIDC client secret: "));
    if (!secret.empty()) return secret;
    if (tries == kClientValueTries) {
      return failf("OIDC client secret is empty after {} tries: copy it from your OIDC application", tries);
    }
    ctx.console.line("  The client secret cannot be empty.");
  }
}

// Stores the shared provider values when they changed. A configuration that
// exists but could not be read is left alone rather than replaced by one
// holding only these two values.
void saveProviderValues(Console& out, Workspace& workspace, const ProviderValues& values) {
  const Result<Config>& loaded = workspace.config();
  Config config = loaded ? *loaded : Config{};
  if (values.issuer == config.oidcDiscoveryURL && values.clientID == config.oidcClientID) return;
  if (!loaded) {
    out.print("  Warning: could not save OIDC config: {}\n", escapeControl(loaded.error().message()));
    return;
  }
  config.oidcDiscoveryURL = values.issuer;
  config.oidcClientID = values.clientID;
  if (auto saved = workspace.saveConfig(config); !saved) {
    out.print("  Warning: could not save OIDC config: {}\n", escapeControl(saved.error().message()));
  }
}

// Enables the oidc method and writes its provider configuration.
Result<> configureProvider(Context& ctx, const OpenBao& bao, const ProviderValues& values, const Secret& clientSecret,
                           std::optional<std::string_view> kept) {
  Console& out = ctx.console;
  out.line();
  out.line("── Configuring OIDC ──");

  auto enabled = TRY_WRAP("enabling OIDC auth", enableOIDCAuth(bao));
  if (enabled.status == 200 || enabled.status == 204) {
    out.line("  OIDC auth method enabled");
  } else if (enabled.status == 400 && enabled.alreadyMounted) {
    out.line("  OIDC auth method already enabled");
  } else {
    return failf("enabling OIDC: {}", serverError(enabled));
  }

  {
    Secret body = configBody(values, clientSecret, kept);
    auto reply = writeOIDCConfig(bao, body);
    if (reply && reply->status == 400 && reply->error.find(kDiscoveryCheckFailed) != std::string::npos) {
      explainDiscoveryCheck(out, values.issuer);
    }
    TRY(judgeWrite(reply, "configuring OIDC"));
  }
  out.line("  OIDC provider configured");
  return {};
}

Result<bool> confirmProviderReset(Context& ctx, const OIDCSettings& stored) {
  if (!stored.providerConfig) return true;
  Console& out = ctx.console;
  out.line();
  if (stored.provider.empty()) {
    out.line("  The OIDC configuration has provider settings (provider_config).");
  } else {
    out.print("  The OIDC configuration has provider settings (provider_config, provider '{}').\n",
              escapeControl(stored.provider));
  }
  out.line("  The server never shows their sensitive values (a service account key, for one),");
  out.line("  so this write cannot send them back: they would be reset.");
  return TRY(ctx.prompter.confirm("  Write the configuration anyway? [y/N] ", Answer::No)) == Answer::Yes;
}

// The admin policy and the default role.
Result<> writeAccessRules(Context& ctx, const OpenBao& bao, const std::vector<std::string>& redirectURIs) {
  Console& out = ctx.console;
  if (auto policy = judgeWrite(writePolicy(bao, "admin", kAdminPolicyBody), "creating admin policy"); !policy) {
    return policy;
  }
  out.line("  Admin policy created");

  if (auto role = judgeWrite(writeOIDCRole(bao, kSignInRole, roleBody(redirectURIs)), "creating default role"); !role) {
    return role;
  }
  out.line("  OIDC default role created");
  return {};
}

}  // namespace keepctl
