// rotate-oidc: a new client secret written into the server's OIDC
// configuration and handed to the operator exactly once.

#include "oidc/rotate.hpp"

#include <sodium.h>

#include <array>

#include "oidc/provider.hpp"
#include "server/openbao.hpp"
#include "session/acquire_token.hpp"
#include "session/target.hpp"
#include "terminal/clipboard.hpp"
#include "terminal/one_time_display.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/secret_json.hpp"
#include "util/strings.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

struct StoredConfig {
  std::string members;  // storedOIDCConfig
  OIDCSettings settings;
};

// Every stored setting, to be written back: a write replaces the whole
// configuration, and a setting left out (a private CA, say) would be reset.
Result<StoredConfig> readStoredConfig(const OpenBao& bao) {
  auto config = TRY_WRAP("reading OIDC config", readOIDCConfig(bao));
  if (config.status != 200) return failf("reading OIDC config: {}", serverError(config));
  if (!*config.stored) return wrap("parsing OIDC config", config.stored->error());
  if (!*config.settings) return wrap("parsing OIDC config", config.settings->error());
  return StoredConfig{.members = std::move(**config.stored), .settings = std::move(**config.settings)};
}

// The update body: the stored settings as read and the new secret, built in
// wiping memory around it.
Secret updateBody(std::string_view stored, const Secret& clientSecret) {
  Secret body("{");
  body.append(stored);
  if (!stored.empty()) body.push_back(',');
  body.append(R"("oidc_client_secret":)");
  appendJsonString(body, clientSecret.view());
  body.push_back('}');
  return body;
}

}  // namespace

Result<> runRotateOIDC(Context& ctx, const RotateOIDCOptions& options) {
  Console& out = ctx.console;
  auto resolved = TRY(resolveTarget(ctx, {.addr = options.addr, .name = options.name}));
  const std::string addr = std::move(resolved.addr);
  if (options.credentialsToStdout) out.sendOneTimeToStandardOutput();
  // Checked before the token is asked for: a secret nobody can see would
  // leave sign-in broken until the next rotation.
  TRY(checkOneTimeDisplay(out, "new OIDC client secret"));
  out.line("── Rotate OIDC Client Secret ──");
  out.line();
  out.line("  This command requires a token with admin privileges.");
  // The role set-up creates; there is no other.
  out.print("  Get one with: bao login -method=oidc role={}\n", kSignInRole);
  out.line();

  // BAO_TOKEN, when set, stands in for the typed token (checked first, so a
  // stale one fails with its source named rather than as a refused read).
  Secret token = TRY([&]() -> Result<Secret> {
    if (auto fromEnvironment = environmentToken()) {
      return verifyEnvironmentToken(ctx, addr, std::move(*fromEnvironment));
    }
    return TRY_WRAP("reading token", ctx.prompter.hidden("OpenBao token: "));
  }());

  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token.view(), .timeout = kSetupRequestTimeout};
  auto stored = TRY(readStoredConfig(bao));
  auto write = TRY(confirmProviderReset(ctx, stored.settings));
  if (!write) return fail("not rotated: the provider settings stay as they are; nothing changed");

  constexpr std::string_view kLost =
      "\n  The server may already hold a new client secret that was never shown,\n"
      "  so OIDC sign-in may fail. Run 'keepctl rotate-oidc' again to get one.\n\n";
  constexpr std::string_view kOnScreen =
      "\n  The secret is still in your terminal scrollback.\n"
      "  Clear it once it is in your identity provider!\n";
  constexpr std::string_view kOnClipboard =
      "\n  The secret is still on the clipboard.\n"
      "  Copy something else to clear it!\n";
  Secret clientSecret = generateClientSecret();
  OneTimeDisplay display(out, "new OIDC client secret");
  // The server takes the secret at once and sign-in fails until the identity
  // provider has it too: from the write on, a signal waits until the secret
  // is handed over and its warning is up.
  display.holdSignals(kLost, ctx.bounds.signalHold);
  {
    Secret body = updateBody(stored.members, clientSecret);
    auto response = writeOIDCConfig(bao, body);
    if (!response) {
      // The answer is lost, not necessarily the write: the server may now
      // hold a secret nobody has seen, and sign-in fails until it is replaced.
      out.print("{}", kLost);
      return wrap("updating OIDC config", response.error());
    }
    if (response->status != 200 && response->status != 204) {
      return failf("updating OIDC config: {}", serverError(*response));
    }
  }
  token.wipe();

  out.line();
  out.line("  OIDC secret rotated in OpenBao.");
  display.markErasable();
  display.line();
  const int shownLines =
      display.showSecret("New OIDC client secret", clientSecret,
                         options.clipboard ? Delivery::Clipboard : Delivery::Terminal, ctx.bounds.clipboard);
  clientSecret.wipe();
  const bool onClipboard = shownLines == 2;
  display.holdSignals(onClipboard ? kOnClipboard : kOnScreen, ctx.bounds.signalHold);

  display.line();
  display.line("  Update the client secret in your identity provider,");
  display.line("  then verify OIDC login still works.");
  display.line();
  const auto answer = display.ask("  Type 'done' after pasting the secret: ", onClipboard ? kOnClipboard : kOnScreen);
  if (!answer) {
    // No answer: the secret may not be in the identity provider yet, so it
    // stays where it was handed over (clipboard or screen), and the run fails.
    display.out() << (onClipboard ? kOnClipboard : kOnScreen);
    return std::unexpected(answer.error());
  }
  if (onClipboard) {
    // A program that failed or hung left the secret there: never claim otherwise.
    if (clearClipboard(ctx.bounds.clipboard)) {
      display.line("  Clipboard cleared.");
    } else {
      display.line("  The clipboard could not be cleared: the secret may still be on it.");
      display.line("  Copy something else to clear it!");
    }
  } else if (toLower(*answer) == "done") {
    display.eraseAndSay("  [secret cleared from terminal]");
  } else {
    // As a signal at the question would: the secret is left on the screen.
    display.out() << kOnScreen;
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
