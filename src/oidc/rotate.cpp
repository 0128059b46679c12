// rotate-oidc: a new client secret written into the server's OIDC
// configuration and handed to the operator exactly once.

#include "oidc/rotate.hpp"

#include <sodium.h>

#include <array>

#include "oidc/provider.hpp"
#include "server/openbao.hpp"
#include "session/acquire_token.hpp"
#include "terminal/delivery.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

Result<OIDCSettings> readSettings(const OpenBao& bao) {
  auto config = readOIDCConfig(bao);
  if (!config) return wrap("reading OIDC config", config.error());
  if (config->status != 200) return failf("reading OIDC config: {}", serverError(*config));
  if (!*config->settings) return wrap("parsing OIDC config", config->settings->error());
  return std::move(**config->settings);
}

// The update body, built in wiping memory around the new secret.
Secret updateBody(const OIDCSettings& settings, const Secret& clientSecret) {
  Secret body(R"({"oidc_discovery_url":)");
  appendJsonString(body, settings.discoveryURL);
  body.append(R"(,"oidc_client_id":)");
  appendJsonString(body, settings.clientID);
  body.append(R"(,"oidc_client_secret":)");
  appendJsonString(body, clientSecret.view());
  body.append(R"(,"default_role":)");
  appendJsonString(body, settings.defaultRole);
  body.push_back('}');
  return body;
}

}  // namespace

Result<> runRotateOIDC(Context& ctx, const RotateOIDCOptions& options) {
  Console& out = ctx.console;
  auto resolved = resolveServerAddr(ctx.workspace, options.addr, options.name);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string addr = std::move(*resolved);
  out.line("── Rotate OIDC Client Secret ──");
  out.line();
  out.line("  This command requires a token with admin privileges.");
  // The role set-up creates; there is no other.
  out.print("  Get one with: bao login -method=oidc role={}\n", kSignInRole);
  out.line();

  // BAO_TOKEN, when set, stands in for the typed token (checked first, so a
  // stale one fails with its source named rather than as a refused read).
  auto token = [&]() -> Result<Secret> {
    if (auto fromEnvironment = environmentToken()) {
      return verifyEnvironmentToken(ctx, addr, std::move(*fromEnvironment));
    }
    auto typed = ctx.prompter.hidden("OpenBao token: ");
    if (!typed) return wrap("reading token", typed.error());
    return typed;
  }();
  if (!token) return std::unexpected(token.error());

  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token->view(), .timeout = kSetupRequestTimeout};
  auto settings = readSettings(bao);
  if (!settings) return std::unexpected(settings.error());

  Secret clientSecret = generateClientSecret();
  {
    Secret body = updateBody(*settings, clientSecret);
    auto response = writeOIDCConfig(bao, body);
    if (!response) {
      // The answer is lost, not necessarily the write: the server may now
      // hold a secret nobody has seen, and sign-in fails until it is replaced.
      out.line();
      out.line("  The server may already hold a new client secret that was never shown,");
      out.line("  so OIDC sign-in may fail. Run 'keepctl rotate-oidc' again to get one.");
      out.line();
      return wrap("updating OIDC config", response.error());
    }
    if (response->status != 200 && response->status != 204) {
      return failf("updating OIDC config: {}", serverError(*response));
    }
  }
  token->wipe();

  out.line();
  out.line("  OIDC secret rotated in OpenBao.");
  OneTimeDisplay display(out, "new OIDC client secret");
  display.markErasable();
  display.line();
  const int shownLines = display.showSecret("New OIDC client secret", clientSecret,
                                            options.clipboard ? Delivery::Clipboard : Delivery::Terminal,
                                            ctx.bounds.clipboard);
  clientSecret.wipe();
  const bool onClipboard = shownLines == 2;

  display.line();
  display.line("  Update the client secret in your identity provider,");
  display.line("  then verify OIDC login still works.");
  display.line();
  constexpr std::string_view kOnScreen =
      "\n  The secret is still in your terminal scrollback.\n"
      "  Clear it once it is in your identity provider!\n";
  constexpr std::string_view kOnClipboard =
      "\n  The secret is still on the clipboard.\n"
      "  Copy something else to clear it!\n";
  const std::string answer =
      display.ask("  Type 'done' after pasting the secret: ", onClipboard ? kOnClipboard : kOnScreen);
  if (onClipboard) {
    // A program that failed or hung left the secret there: never claim otherwise.
    if (clearClipboard(ctx.bounds.clipboard)) {
      display.line("  Clipboard cleared.");
    } else {
      display.line("  The clipboard could not be cleared: the secret may still be on it.");
      display.line("  Copy something else to clear it!");
    }
  } else if (answer == "done") {
    if (display.erase()) display.line("  [secret cleared from terminal]");
  }
  return {};
}

Secret generateClientSecret() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<unsigned char, 64> bytes{};
  ::randombytes_buf(bytes.data(), bytes.size());
  Secret secret;
  for (unsigned char byte : bytes) {
    secret.push_back(kHex[byte >> 4]);
    secret.push_back(kHex[byte & 0x0F]);
  }
  ::sodium_memzero(bytes.data(), bytes.size());
  return secret;
}

}  // namespace keepctl
