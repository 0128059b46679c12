// The init workflow: initialize once, show the credentials once, erase them
// after the operator confirms, enable KV v2 and offer OIDC setup.

#include <chrono>

#include <fmt/format.h>

#include "server/init_response.hpp"
#include "server/openbao.hpp"
#include "session/kv.hpp"
#include "session/stack_release.hpp"
#include "session/target.hpp"
#include "stack/init.hpp"
#include "stackdir/audit_log.hpp"
#include "stackdir/server_init.hpp"
#include "terminal/banner.hpp"
#include "terminal/one_time_display.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stack_meta.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kTitle = "  SAVE THESE NOW — THEY WILL NEVER BE SHOWN AGAIN           ";

// Best effort: the credentials are shown whatever happens here. An unreadable
// stack.yaml is replaced, since this flag is all it holds.
void recordRecoveryKeys(const Target& target, bool hasRecoveryKeys) {
  if (!target.stack) return;
  const std::string& dir = target.stack->dir;
  auto loaded = loadStackMeta(dir);
  StackMeta meta = loaded ? *loaded : StackMeta{};
  meta.hasRecoveryKeys = hasRecoveryKeys;
  // Not reported: nothing may come between the operator and the credentials
  // shown next, and a flag left unwritten only reads as no recovery keys.
  (void)saveStackMeta(dir, meta);
}

void printWarnings(OneTimeDisplay& out, const InitResponse& creds) {
  out.line();
  if (creds.recoveryKeysB64.empty()) {
    out.line("  The root token is your only admin credential.");
    out.line("  Static seal does not generate recovery keys — if this token");
    out.line("  is lost, you must re-initialize the vault from scratch.");
    out.line();
    out.line("  Save it to a password manager immediately.");
    return;
  }
  out.line("  The root token grants full admin access during initial setup.");
  out.line("  Once OIDC is confirmed working, you may revoke it.");
  out.line();
  out.print("  Recovery keys ({} of {} required) are the ONLY way to generate\n", creds.recoveryThreshold,
            creds.recoveryKeysB64.size());
  out.line("  a new root token if the current one is revoked or lost.");
  out.line("  They will never be shown again and are never written to disk.");
}

// The secrets are streamed straight out, never formatted into a temporary.
void printBlock(OneTimeDisplay& console, const InitResponse& creds) {
  console.line();
  FramedBox box(console.out(), kCredentialsColumns);
  box.top();
  // The border and the warnings above stay; the rest goes once saved.
  console.markErasable();
  box.row(kTitle);
  box.separator();
  box.blank();
  if (!creds.recoveryKeysB64.empty()) {
    box.row(fmt::format("  Recovery Keys (need {} of {} to regenerate root token):     ", creds.recoveryThreshold,
                        creds.recoveryKeysB64.size()));
    for (std::size_t i = 0; i < creds.recoveryKeysB64.size(); ++i) {
      box.openRow("    Key ") << (i + 1) << ": " << creds.recoveryKeysB64[i].view() << '\n';
    }
    box.blank();
  }
  box.openRow("  Root Token: ") << creds.rootToken.view() << '\n';
  box.blank();
  box.bottom();
  console.line();
  console.line("Copy these to your password manager NOW.");
  console.line();
}

// What to do when init may have happened on the server but its answer was
// lost: without the keys nobody can manage the server, and only an empty
// data folder makes it initializable again.
std::string keysLostAdvice(const Target& target) {
  const std::string folder = target.stack ? fmt::format(" ({}/data)", escapeControl(target.stack->dir)) : std::string();
  return fmt::format(
      "\n  OpenBao may now be initialized, but its keys could not be shown.\n"
      "  Without them nobody can manage it: before anything is stored in it,\n"
      "  re-deploy the stack with an empty data folder{},\n"
      "  then run 'keepctl init' again.\n\n",
      folder);
}

}  // namespace

Result<> runInit(Context& ctx, const InitOptions& options) {
  const auto target = TRY(resolveTarget(ctx, {.addr = options.addr, .name = options.name}));
  const std::string& addr = target.addr;
  const std::string stackDir = target.stack ? target.stack->dir : std::string();
  // Refused before the server is asked anything: an audit log it cannot
  // open would cost the credentials (requestCredentials checks again).
  TRY(checkAuditFolder(stackDir));
  if (options.credentialsToStdout) ctx.console.sendOneTimeToStandardOutput();
  ctx.console.line("Initializing OpenBao...");
  ctx.console.print("  Address: {}\n", escapeControl(addr));
  warnIfLineEnded(ctx, target);
  ctx.console.line();

  const OpenBao bao{.http = ctx.http, .addr = addr, .timeout = kSetupRequestTimeout};
  {
    auto status = TRY_WRAP("connecting to OpenBao", readInitStatus(bao));
    if (status.initialized) return fail("OpenBao is already initialized");
  }

  InitResponse creds;
  {
    constexpr std::string_view kUnsaved =
        "\nAborting. The keys above are still in your terminal scrollback.\n"
        "Save them before closing this terminal!\n";
    OneTimeDisplay display(ctx.console, "credentials");
    // From the request on, a signal waits until the credentials are shown
    // and their warning is up: otherwise the server could be initialized
    // with keys nobody ever saw.
    // Keys nobody can see are keys lost: refuse before the server is changed.
    TRY(checkOneTimeDisplay(ctx.console, "credentials"));
    const std::string lost = keysLostAdvice(target);
    display.holdSignals(lost, ctx.bounds.signalHold);
    auto received = requestCredentials(bao, stackDir);
    if (!received) {
      if (received.error().keysLost) ctx.console.print("{}", lost);
      return std::unexpected(received.error().error);
    }
    creds = std::move(*received);
    display.holdSignals(kUnsaved, ctx.bounds.signalHold);
    const std::size_t keyCount = creds.recoveryKeysB64.size();

    recordRecoveryKeys(target, keyCount > 0);
    display.announce();
    printWarnings(display, creds);
    printBlock(display, creds);

    std::string_view question = keyCount > 0 ? "Have you saved the recovery keys and root token? [y/N] "
                                             : "Have you saved the root token? [y/N] ";
    auto saved = display.ask(question, kUnsaved);
    if (!saved || decideAnswer(*saved, Answer::No) == Answer::No) {
      // No answer is not a yes: nothing is erased, and the run fails.
      display.out() << kUnsaved;
      creds.clear();
      if (!saved) return std::unexpected(saved.error());
      return {};
    }

    if (display.target() != DisplayTarget::Unerasable) {
      display.eraseAndSay("  [credentials cleared from terminal]");
      display.line();
    }
  }

  if (auto enabled =
          enableKV(ctx.http, ctx.console, addr, creds.rootToken, kSetupRequestTimeout, ctx.bounds.serverReady);
      !enabled) {
    creds.clear();
    return enabled;
  }

  ctx.console.line();
  ctx.console.line("Initialization complete!");
  ctx.console.line();
  Answer oidcNow = Answer::No;
  if (options.configureOIDC) {
    auto asked = ctx.prompter.confirm("Configure OIDC now? [Y/n] ", Answer::Yes);
    if (!asked) {
      creds.clear();
      return std::unexpected(asked.error());
    }
    oidcNow = *asked;
  }
  if (oidcNow == Answer::No) {
    creds.clear();
    ctx.console.print("Next step: run 'keepctl setup-oidc {}' to configure OIDC authentication.\n",
                      targetFlag(options.addr, options.name, addr));
    return {};
  }
  ctx.console.line();
  ctx.console.line("── Continuing to: OIDC Setup ──");
  ctx.console.line();
  auto result = options.configureOIDC(ctx, target, creds.rootToken);
  creds.clear();
  return result;
}

}  // namespace keepctl
