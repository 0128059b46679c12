#include "oidc/root_token.hpp"

#include "server/openbao.hpp"
#include "terminal/banner.hpp"
#include "terminal/one_time_display.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/secret_json.hpp"
#include "workspace/stack_meta.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

OpenBao asToken(Context& ctx, std::string_view addr, const Secret& token) {
  return {.http = ctx.http, .addr = addr, .token = token.view(), .timeout = kSetupRequestTimeout};
}

// The token is streamed straight out, never formatted into a temporary.
void showToken(OneTimeDisplay& console, const Secret& token) {
  showTokenFrame(console, "  New Root Token: ", token, "Copy this to your password manager NOW.");
}

void revokeOld(Context& ctx, std::string_view addr, const Secret& newToken, const Secret& oldToken) {
  Console& out = ctx.console;
  auto response = revokeToken(asToken(ctx, addr, newToken), oldToken);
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
  // A token nobody can see would be lost: refuse before the server is changed.
  TRY(checkOneTimeDisplay(out, "new root token"));
  out.line();
  out.line("  Generating new root token...");
  // A lost answer may hide a token the server did make: one nobody saw.
  constexpr std::string_view kLost =
      "  The server may have made a new root token before its answer was lost.\n"
      "  Nobody has seen it: revoke it (bao list auth/token/accessors finds it).\n";
  constexpr std::string_view kUnsaved =
      "\n  The token is still in your terminal scrollback.\n"
      "  Save it before closing this terminal!\n"
      "  Old root token is still active (not revoked).\n";
  Secret newToken;
  {
    OneTimeDisplay display(out, "new root token");
    // From the request on, a signal waits until the new token is shown and
    // its warning is up.
    display.holdSignals(std::string("\n").append(kLost), ctx.bounds.signalHold);
    {
      auto response = createRootToken(asToken(ctx, addr, oldToken));
      if (!response) {
        out.print("{}", kLost);
        return wrap("creating new root token", response.error());
      }
      if (response->status != 200) return failf("creating new root token: {}", serverError(*response));
      newToken = TRY(std::move(*response->token));
    }  // the answer's body is wiped here
    display.holdSignals(kUnsaved, ctx.bounds.signalHold);

    display.announce();
    showToken(display, newToken);
    // No by default, as init asks: a reflexive Enter would erase the only
    // admin credential and revoke the old one.
    auto saved = display.ask("Have you saved the new root token? [y/N] ", kUnsaved);
    if (!saved || decideAnswer(*saved, Answer::No) == Answer::No) {
      display.out() << kUnsaved;
      // No answer is not a yes: nothing is erased, and the run ends here.
      if (!saved) return std::unexpected(saved.error());
      return oldToken;
    }
    display.eraseAndSay("  [new token cleared from terminal]");
  }
  revokeOld(ctx, addr, newToken, oldToken);
  return newToken;
}

namespace {

// Every static seal reports recovery_seal, also one initialized with 0
// recovery shares; offering to revoke the only admin credential there would
// leave the server with none. So the shares decide, and the stack's record
// when the server does not say.
bool hasRecoveryKeys(Context& ctx, const Target& target, const Secret& rootToken) {
  auto status = readSealStatus(asToken(ctx, target.addr, rootToken));
  if (status && status->status == 200 && status->seal.recoverySeal && status->seal.shares) {
    return *status->seal.shares > 0;
  }
  if (target.stack) {
    auto meta = loadStackMeta(target.stack->dir);
    if (meta && meta->hasRecoveryKeys) return true;
  }
  // Otherwise the operator would read "No recovery keys" as a fact about the
  // server rather than a guess made for want of an answer.
  if (!status || status->status != 200) {
    ctx.console.print("  Warning: could not read the seal status: {}\n",
                      escapeControl(status ? status->error : status.error().message()));
    ctx.console.line("  Treating this server as one without recovery keys.");
  }
  return false;
}

enum class Disposal { Revoked, RevokeFailed, Kept };

Result<Disposal> offerRevocation(Context& ctx, std::string_view addr, const Secret& rootToken) {
  Console& out = ctx.console;
  // The server's own command line needs a token for root generation, so the
  // way back names keepctl's, which needs only the recovery keys.
  out.line("  OIDC is your primary access method. The root token can be");
  out.line("  permanently revoked — if needed later, regenerate with:");
  out.line("    keepctl recover-root  (requires 3 of 5 recovery keys)");
  out.line();
  auto revoke = TRY(ctx.prompter.confirm("  Revoke root token? [y/N] ", Answer::No));
  if (revoke == Answer::No) return Disposal::Kept;
  auto confirmed =
      TRY(ctx.prompter.confirm("  Confirm — this cannot be undone without recovery keys. [y/N] ", Answer::No));
  if (confirmed == Answer::No) {
    out.line("  Cancelled.");
    return Disposal::Kept;
  }
  auto revoked = revokeSelf(asToken(ctx, addr, rootToken));
  if (!revoked) {
    out.print("  Warning: revocation failed: {}\n", escapeControl(revoked.error().message()));
    out.line("  Root token may still be active.");
    return Disposal::RevokeFailed;
  }
  if (revoked->status == 200 || revoked->status == 204) return Disposal::Revoked;
  out.print("  Warning: revocation returned HTTP {} — token may still be active.\n", revoked->status);
  return Disposal::RevokeFailed;
}

Result<> offerRotation(Context& ctx, std::string_view addr, const Secret& rootToken) {
  Console& out = ctx.console;
  out.line("  No recovery keys — the root token is your only admin credential.");
  out.line("  Rotating generates a new token and revokes the old one.");
  out.line();
  auto rotate = TRY(ctx.prompter.confirm("  Rotate root token? [y/N] ", Answer::No));
  if (rotate == Answer::No) return {};
  auto rotated = rotateRootToken(ctx, addr, rootToken);
  // The new token is on the screen already; its dialogue said what is left to do.
  if (!rotated && rotated.error().is(ErrorKind::NoAnswer)) return std::unexpected(rotated.error());
  if (!rotated) {
    out.print("  Warning: rotation failed: {}\n", escapeControl(rotated.error().message()));
    out.line("  Original root token is still active.");
  }
  // The token returned is not needed again here; it is wiped as it goes.
  return {};
}

}  // namespace

Result<> disposeOfRootToken(Context& ctx, const Target& target, const Secret& rootToken) {
  Console& out = ctx.console;
  const std::string_view addr = target.addr;
  const bool recoveryKeys = hasRecoveryKeys(ctx, target, rootToken);
  out.line();
  out.line("── Root Token ──");
  if (recoveryKeys) {
    const Disposal result = TRY(offerRevocation(ctx, addr, rootToken));
    if (result == Disposal::Revoked) {
      out.line();
      printBanner(out, {"   OIDC setup complete!                   ", "", "   All admin access is now via OIDC.      ",
                        "   Root token revoked.                    ", "", "   Emergency root token generation:       ",
                        "     keepctl recover-root                 ", "     (requires 3 of 5 recovery keys)      "});
      return {};
    }
    if (result == Disposal::RevokeFailed) {
      out.line();
      printBanner(out, {"   OIDC setup complete!                   ", "", "   Root token revocation may have failed. ",
                        "   See warning above.                     "});
      return {};
    }
  } else if (auto offered = offerRotation(ctx, addr, rootToken); !offered) {
    return offered;
  }
  out.line();
  printBanner(out, {"   OIDC setup complete!                   ", "", "   OIDC is configured and verified.       ",
                    "   Manage later: keepctl setup-oidc       "});
  return {};
}

}  // namespace keepctl
