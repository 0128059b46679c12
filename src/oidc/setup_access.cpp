// The access half of OIDC setup: bind the admin group, write example secrets,
// let the operator verify the sign-in, then revoke or rotate the root token
// and offer secrets-init.

#include "oidc/setup_access.hpp"

#include "oidc/banners.hpp"
#include "oidc/example_secrets.hpp"
#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"
#include "oidc/root_token.hpp"
#include "session/kv.hpp"
#include "server/openbao.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

// Builds a fresh client for one request with the step's root token and the shared OIDC timeout.
// The token goes in as a view rather than as another copy of the secret, so rootToken has to
// outlive the client; each caller uses it up within a single expression.
OpenBao rootBao(Context& ctx, std::string_view addr, const Secret& rootToken) {
  return {.http = ctx.http, .addr = addr, .token = rootToken.view(), .timeout = kOIDCRequestTimeout};
}

// Two requests in a fixed order: the accessor identifies the OIDC mount, and the binding to the
// "admin" policy is made against it. A failure in either is returned with its own prefix, and the
// access summary is printed only once the binding exists.
Result<> bindAdminGroup(Context& ctx, const AccessStep& step, const std::string& group) {
  auto accessor = getOIDCAccessor(ctx, step.addr, step.rootToken.view());
  if (!accessor) return wrap("reading OIDC mount accessor", accessor.error());
  if (auto bound = createGroupBinding(ctx, step.addr, step.rootToken.view(), *accessor, group, "admin"); !bound) {
    return wrap("binding admin group", bound.error());
  }
  Console& out = ctx.console;
  // Escaped for the terminal only. The binding above takes the name as given, since it has to
  // match what the identity provider sends.
  const std::string shown = escapeControl(group);
  out.print("  Identity group created: '{}' → admin policy\n", shown);
  out.line();
  out.line("  Access levels:");
  out.print("    Users in '{}'  →  full access (admin policy)\n", shown);
  out.line("    All other OIDC users       →  login only (no secret access)");
  out.line();
  out.line("  Visible in OpenBao UI: Access → Groups");
  out.line("  Manage bindings later: keepctl setup-oidc");
  return {};
}

// An empty return value means "skip": finishOIDCSetup then creates no binding and
// printVerification leaves out the browsing step.
std::string askAdminGroup(Console& out) {
  out.line();
  out.line("  Map an identity provider group to full OpenBao access.");
  out.line("  This is the group name from your IdP (e.g. 'authentik Admins').");
  out.line();
  out.line("  If you skip this, no one can access secrets via OIDC — users can");
  out.line("  log in but get no secret access. You can add group bindings later");
  out.line("  by re-running: keepctl setup-oidc");
  out.line();
  return readLine(out, "  Admin group name (empty to skip): ");
}

// An init that stopped at its saved-credentials question never enabled
// secret/, and init refuses an initialized server, so enable it here.
void ensureKVMount(Context& ctx, std::string_view addr, const Secret& rootToken) {
  auto mounts = listSecretMounts(rootBao(ctx, addr, rootToken));
  // Two kinds of failure share this branch: no response at all, where the message comes from the
  // transport error, and a response other than 200, where it comes from the server's own error
  // text.
  if (!mounts || mounts->status != 200) {
    // Said here, or the examples would go missing without a word.
    ctx.console.print("  Warning: could not check for secret/: {}\n",
                      escapeControl(mounts ? mounts->error : mounts.error().message()));
    return;
  }
  // Only a table that was read and does not list secret/ leads to enabling it. An unreadable table
  // proves nothing about the mount, so nothing is changed on its account.
  if (!mounts->table.readable || mounts->table.listsSecret) return;
  // The journey goes on without it; the example writes will say what failed.
  if (auto enabled = enableKV(ctx.http, ctx.console, addr, rootToken, kOIDCRequestTimeout); !enabled) {
    ctx.console.print("  Warning: {}\n", escapeControl(enabled.error().message()));
  }
}

void printVerification(Console& out, const AccessStep& step, const std::string& group) {
  out.line();
  out.line("── Verify OIDC Access ──");
  out.print("  1. Open: {}/ui/vault/auth?with=oidc\n", escapeControl(step.uiBase));
  // The second address appears only when the UI is reached through a different URL than the API;
  // when uiBase fell back to addr, the line would just repeat step 1.
  if (step.uiBase != step.addr) out.print("     (API address: {})\n", escapeControl(step.addr));
  out.line("  2. Leave the Role field empty");
  out.line("  3. Sign in through your identity provider");
  if (!group.empty()) {
    out.line("  4. Browse to: Secrets → secret/ → examples/");
    out.line("     You should see example projects with realistic .env variables.");
    out.line();
    out.print("     (Users in '{}' get full access via identity group)\n", escapeControl(group));
  } else {
    out.line();
    out.line("  Note: without a group binding, you can log in but won't see secrets.");
    out.line("  Add a group binding: keepctl setup-oidc");
  }
}

// Every static seal reports recovery_seal, also one initialized with 0
// recovery shares; offering to revoke the only admin credential there would
// leave the server with none. So the shares decide, and the stack's record
// when the server does not say.
bool hasRecoveryKeys(Context& ctx, const AccessStep& step) {
  auto status = readSealStatus(rootBao(ctx, step.addr, step.rootToken));
  // The server's share count settles the matter when it is present: 5 shares give true, 0 shares
  // give false without a look at the stack's record. A failed read, a seal without the recovery
  // flag or a missing count falls through to that record.
  if (status && status->status == 200 && status->seal.recoverySeal && status->seal.shares) {
    return *status->seal.shares > 0;
  }
  // A record can only turn the answer to true. With no stack directory for this address, no
  // loadable metadata or a record without recovery keys, the result stays false, which leads to
  // rotation rather than revocation.
  const std::string dir = findStackDirByAddr(step.addr);
  if (!dir.empty()) {
    auto meta = loadStackMeta(dir);
    if (meta && meta->HasRecoveryKeys) return true;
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

// How offerRevocation ended. Kept means no request was sent, after a refusal at either question;
// RevokeFailed means one was sent without a confirmed result, so the token's state is unknown and
// the closing banner must not call it revoked.
enum class Disposal { Revoked, RevokeFailed, Kept };

Disposal offerRevocation(Context& ctx, const AccessStep& step) {
  Console& out = ctx.console;
  out.line("  OIDC is your primary access method. The root token can be");
  out.line("  permanently revoked — if needed later, regenerate with:");
  out.line("    bao operator generate-root  (requires 3 of 5 recovery keys)");
  out.line();
  // Both questions default to No and both need a Yes before anything is sent, because revocation
  // cannot be undone from here.
  if (confirmPrompt(out, "  Revoke root token? [y/N] ", Answer::No) == Answer::No) return Disposal::Kept;
  if (confirmPrompt(out, "  Confirm — this cannot be undone without recovery keys. [y/N] ", Answer::No) ==
      Answer::No) {
    out.line("  Cancelled.");
    return Disposal::Kept;
  }
  // The token revokes itself, so after a success no later request can use it. Everything that
  // needs the root token has to come before this.
  auto revoked = revokeSelf(rootBao(ctx, step.addr, step.rootToken));
  if (!revoked) {
    out.print("  Warning: revocation failed: {}\n", escapeControl(revoked.error().message()));
    out.line("  Root token may still be active.");
    return Disposal::RevokeFailed;
  }
  // A success may come with or without a body, hence both 200 and 204; any other status is
  // reported as a possible failure.
  if (revoked->status == 200 || revoked->status == 204) return Disposal::Revoked;
  out.print("  Warning: revocation returned HTTP {} — token may still be active.\n", revoked->status);
  return Disposal::RevokeFailed;
}

// Returns nothing because no outcome stops the setup: declined, failed or done, disposeOfRootToken
// goes on to the same closing banner.
void offerRotation(Context& ctx, const AccessStep& step) {
  Console& out = ctx.console;
  out.line("  No recovery keys — the root token is your only admin credential.");
  out.line("  Rotating generates a new token and revokes the old one.");
  out.line();
  if (confirmPrompt(out, "  Rotate root token? [y/N] ", Answer::No) == Answer::No) return;
  auto rotated = rotateRootToken(ctx, step.addr, step.rootToken);
  if (!rotated) {
    out.print("  Warning: rotation failed: {}\n", escapeControl(rotated.error().message()));
    out.line("  Original root token is still active.");
  }
  // The token returned is not needed again here; it is wiped as it goes.
}

void disposeOfRootToken(Context& ctx, const AccessStep& step) {
  Console& out = ctx.console;
  // Asked before the heading is printed, so that a seal status warning stands above the Root Token
  // section instead of inside it.
  const bool recoveryKeys = hasRecoveryKeys(ctx, step);
  out.line();
  out.line("── Root Token ──");
  if (recoveryKeys) {
    const Disposal result = offerRevocation(ctx, step);
    if (result == Disposal::Revoked) {
      out.line();
      printBanner(out, {"║   OIDC setup complete!                   ║", "║                                          ║",
                        "║   All admin access is now via OIDC.      ║", "║   Root token revoked.                    ║",
                        "║                                          ║", "║   Emergency root token generation:       ║",
                        "║     bao operator generate-root           ║", "║     (requires 3 of 5 recovery keys)      ║"});
      // Returns here, and after a failed revocation below, so that just one closing banner is
      // shown. Kept and the rotation path fall through to the general one.
      return;
    }
    if (result == Disposal::RevokeFailed) {
      out.line();
      printBanner(out, {"║   OIDC setup complete!                   ║", "║                                          ║",
                        "║   Root token revocation may have failed. ║", "║   See warning above.                     ║"});
      return;
    }
  } else {
    offerRotation(ctx, step);
  }
  out.line();
  printBanner(out, {"║   OIDC setup complete!                   ║", "║                                          ║",
                    "║   OIDC is configured and verified.       ║", "║   Manage later: keepctl setup-oidc       ║"});
}

}  // namespace

// Only a failed group binding or the secrets set-up itself makes this fail; trouble with the
// mount, the examples or the root token is printed as a warning and the run goes on. Requests made
// with the root token all come before or within its disposal.
Result<> finishOIDCSetup(Context& ctx, const AccessStep& step) {
  Console& out = ctx.console;
  const std::string group = step.adminGroup.empty() ? askAdminGroup(out) : step.adminGroup;
  if (!group.empty()) {
    // Stops before any example is written and before the root token is touched, so the same token
    // can be used for another run.
    if (auto bound = bindAdminGroup(ctx, step, group); !bound) return bound;
  } else {
    out.line("  Skipping — no group bindings created.");
    out.line("  Add group bindings later: keepctl setup-oidc");
  }

  out.line();
  out.line("── Example Secrets ──");
  out.line("  Creating example project secrets for verification...");
  // Has to precede the example writes, which go under secret/.
  ensureKVMount(ctx, step.addr, step.rootToken);
  const bool examplesWritten = writeExampleSecrets(ctx, step.addr, step.rootToken.view());
  if (examplesWritten) out.line("  Example secrets written to secret/examples/");

  printVerification(out, step, group);
  out.line();
  // The operator's chance to stop if the sign-in did not work. A No returns success but skips
  // everything after it: the examples stay and the root token remains valid.
  if (confirmPrompt(out, "Continue? [Y/n] ", Answer::Yes) == Answer::No) {
    out.line();
    out.line("Aborting. Root token NOT revoked.");
    out.line("OIDC is configured — re-run setup-oidc to finish.");
    return {};
  }

  if (examplesWritten) {
    out.line();
    if (confirmPrompt(out, "  Remove example secrets? (or keep as reference - N) [y/N] ", Answer::No) ==
        Answer::Yes) {
      // A removal that failed must not read as done: the examples stay
      // readable to every admin until someone deletes them.
      if (auto left = deleteExampleSecrets(ctx, step.addr, step.rootToken.view()); left == 0) {
        out.line("  Example secrets removed.");
      } else {
        // The total is loaded again just for this message: with 3 examples and 1 that would not
        // go, it reads "1 of 3".
        out.print("  Warning: {} of {} example secrets could not be removed; they stay under secret/examples/.\n",
                  left, loadExampleSecrets(ctx.examples).size());
      }
    } else {
      out.line("  Example secrets kept at secret/examples/ for reference.");
    }
  }

  // Comes after the example removal, which still needs the root token.
  disposeOfRootToken(ctx, step);

  out.line();
  // The callback is tested first, so without one the question is never asked, and the call at the
  // end is reached only with a callback that is set.
  if (!step.setUpSecrets || confirmPrompt(out, "Set up project secrets now? [Y/n] ", Answer::Yes) == Answer::No) {
    out.line("Next step: run 'keepctl secrets-init' to set up project secrets.");
    return {};
  }
  out.line();
  out.line("── Continuing to: Secrets Setup ──");
  out.line();
  // secrets-init signs the operator in on its own; the root token stays here.
  return step.setUpSecrets(ctx, step.addr);
}

}  // namespace keepctl
