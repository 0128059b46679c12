#include "oidc/root_token.hpp"

#include "oidc/request.hpp"
#include "server/openbao.hpp"
#include "terminal/delivery.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/secret_json.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kTopBorder = "╔══════════════════════════════════════════════════════════════╗";
constexpr std::string_view kTitleRow = "║  SAVE THIS NOW — IT WILL NEVER BE SHOWN AGAIN              ║";
constexpr std::string_view kSeparator = "╠══════════════════════════════════════════════════════════════╣";
constexpr std::string_view kEmptyRow = "║                                                              ║";
constexpr std::string_view kBottomBorder = "╚══════════════════════════════════════════════════════════════╝";

// The token is streamed straight out, never formatted into a temporary.
void showToken(OneTimeDisplay& console, const Secret& token) {
  console.line();
  console.line(kTopBorder);
  // The border stays; the rest goes once saved.
  console.markErasable();
  console.line(kTitleRow);
  console.line(kSeparator);
  console.line(kEmptyRow);
  console.out() << "║  New Root Token: ";
  writeEscaped(console.out(), token.view());
  console.out() << '\n';
  console.line(kEmptyRow);
  console.line(kBottomBorder);
  console.line();
  console.line("Copy this to your password manager NOW.");
  console.line();
}

void revokeOld(Context& ctx, std::string_view addr, const Secret& newToken, const Secret& oldToken) {
  Console& out = ctx.console;
  auto response =
      revokeToken({.http = ctx.http, .addr = addr, .token = newToken.view(), .timeout = kOIDCRequestTimeout}, oldToken);
  if (!response) {
    out.print("  Warning: could not revoke old token: {}\n", escapeControl(response.error().message()));
    out.line("  Both tokens are now active. Revoke the old one manually.");
  } else if (response->status == 200 || response->status == 204) {
    out.line("  Old root token revoked. New token is active.");
  } else {
    out.print("  Warning: old token revocation returned HTTP {}.\n", response->status);
    out.line("  Both tokens may be active. Revoke the old one manually.");
  }
}

}  // namespace

Result<Secret> rotateRootToken(Context& ctx, std::string_view addr, const Secret& oldToken) {
  Console& out = ctx.console;
  out.line();
  out.line("  Generating new root token...");
  Secret newToken;
  {
    auto response =
        createRootToken({.http = ctx.http, .addr = addr, .token = oldToken.view(), .timeout = kOIDCRequestTimeout});
    if (!response) {
      // A lost answer may hide a token the server did make: one nobody saw.
      out.line("  The server may have made a new root token before its answer was lost.");
      out.line("  Nobody has seen it: revoke it (bao list auth/token/accessors finds it).");
      return wrap("creating new root token", response.error());
    }
    if (response->status != 200) return failf("creating new root token: {}", serverError(*response));
    auto& created = *response->token;
    if (!created) return std::unexpected(created.error());
    newToken = std::move(*created);
  }  // the answer's body is wiped here

  {
    OneTimeDisplay display(out, "new root token");
    display.announce();
    showToken(display, newToken);
    constexpr std::string_view kUnsaved =
        "\n  The token is still in your terminal scrollback.\n"
        "  Save it before closing this terminal!\n"
        "  Old root token is still active (not revoked).\n";
    if (decideAnswer(display.ask("Have you saved the new root token? [Y/n] ", kUnsaved), Answer::Yes) ==
        Answer::No) {
      display.out() << kUnsaved;
      return oldToken;
    }
    if (display.erase()) display.line("  [new token cleared from terminal]");
  }
  revokeOld(ctx, addr, newToken, oldToken);
  return newToken;
}

}  // namespace keepctl
