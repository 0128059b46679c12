// `keepctl setup-oidc`, from the root token prompt to the hand-off: the
// provider configuration, the admin group, example secrets to verify the
// sign-in with, then what becomes of the root token.

#include "oidc/setup.hpp"

#include <algorithm>
#include <optional>

#include "oidc/example_secrets.hpp"
#include "oidc/group_bindings.hpp"
#include "oidc/provider.hpp"
#include "oidc/root_token.hpp"
#include "server/openbao.hpp"
#include "session/kv.hpp"
#include "session/stack_release.hpp"
#include "session/target.hpp"
#include "terminal/banner.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

enum class Existing { Proceed, Stop, Manage };

// The options menu when OIDC is already configured.
Result<Existing> askAboutExisting(Context& ctx) {
  Console& out = ctx.console;
  out.line("  OIDC auth is already configured on this instance.");
  out.line();
  out.line("  Options:");
  out.line("    1) Reconfigure OIDC (update provider, client secret)");
  out.line("    2) Manage group → policy bindings");
  out.line("    3) Cancel");
  out.line();
  auto chosen = TRY(ctx.prompter.line("  Choose [3]: "));
  const std::string& choice = chosen;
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

// What the provider half of the setup hands to the access half.
struct AccessStep {
  const Target& server;
  const Secret& rootToken;
  std::string uiBase;      // the public site URL of the stack, or addr
  std::string adminGroup;  // --admin-group; empty means ask
  AddressStep setUpSecrets;
  std::string target;  // the flag that names this server in a hint
};

OpenBao rootBao(Context& ctx, std::string_view addr, const Secret& rootToken) {
  return {.http = ctx.http, .addr = addr, .token = rootToken.view(), .timeout = kSetupRequestTimeout};
}

Result<> bindAdminGroup(Context& ctx, const AccessStep& step, const std::string& group) {
  auto accessor =
      TRY_WRAP("reading OIDC mount accessor", getOIDCAccessor(ctx, step.server.addr, step.rootToken.view()));
  TRY_WRAP("binding admin group",
           createGroupBinding(ctx, step.server.addr, step.rootToken.view(), accessor, group, "admin"));
  Console& out = ctx.console;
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

Result<std::string> askAdminGroup(Context& ctx) {
  Console& out = ctx.console;
  out.line();
  out.line("  Map an identity provider group to full OpenBao access.");
  out.line("  This is the group name from your IdP (e.g. 'authentik Admins').");
  out.line();
  out.line("  If you skip this, no one can access secrets via OIDC — users can");
  out.line("  log in but get no secret access. You can add group bindings later");
  out.line("  by re-running: keepctl setup-oidc");
  out.line();
  return ctx.prompter.line("  Admin group name (empty to skip): ");
}

// An init that stopped at its saved-credentials question never enabled
// secret/, and init refuses an initialized server, so enable it here. A
// secret/ of KV version 1 stops the setup: it would take every example with
// 204 under a literal key, and the operator find none where told to look.
Result<> ensureKVMount(Context& ctx, std::string_view addr, const Secret& rootToken) {
  auto mounts = listSecretMounts(rootBao(ctx, addr, rootToken));
  if (!mounts || mounts->status != 200) {
    // Said here, or the examples would go missing without a word.
    ctx.console.print("  Warning: could not check for secret/: {}\n",
                      escapeControl(mounts ? mounts->error : mounts.error().message()));
    return {};
  }
  if (!mounts->table.readable) return {};
  if (mounts->table.listsSecret) return checkKVVersion(mounts->table);
  // The journey goes on without it; the example writes will say what failed.
  if (auto enabled = enableKV(ctx.http, ctx.console, addr, rootToken, kSetupRequestTimeout, ctx.bounds.serverReady);
      !enabled) {
    ctx.console.print("  Warning: {}\n", escapeControl(enabled.error().message()));
  }
  return {};
}

void printVerification(Console& out, const AccessStep& step, const std::string& group) {
  out.line();
  out.line("── Verify OIDC Access ──");
  out.print("  1. Open: {}/ui/vault/auth?with=oidc\n", escapeControl(step.uiBase));
  if (step.uiBase != step.server.addr) out.print("     (API address: {})\n", escapeControl(step.server.addr));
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

// The access half: admin group, example secrets, verification, root token
// disposal, hand-off. Fails only with "reading OIDC mount accessor: <cause>",
// "binding admin group: <cause>" or checkKVVersion's error (before any example
// is written), with a question's error when it gets no answer, or with the
// next step's result.
Result<> finishOIDCSetup(Context& ctx, const AccessStep& step) {
  Console& out = ctx.console;
  auto asked = TRY(step.adminGroup.empty() ? askAdminGroup(ctx) : Result<std::string>(step.adminGroup));
  const std::string& group = asked;
  if (!group.empty()) {
    TRY(bindAdminGroup(ctx, step, group));
  } else {
    out.line("  Skipping — no group bindings created.");
    out.line("  Add group bindings later: keepctl setup-oidc");
  }

  out.line();
  out.line("── Example Secrets ──");
  out.line("  Creating example project secrets for verification...");
  TRY(ensureKVMount(ctx, step.server.addr, step.rootToken));
  const bool examplesWritten = writeExampleSecrets(ctx, step.server.addr, step.rootToken.view());
  if (examplesWritten) out.line("  Example secrets written to secret/examples/");

  printVerification(out, step, group);
  out.line();
  auto proceed = TRY(ctx.prompter.confirm("Continue? [Y/n] ", Answer::Yes));
  if (proceed == Answer::No) {
    out.line();
    out.line("Aborting. Root token NOT revoked.");
    out.line("OIDC is configured — re-run setup-oidc to finish.");
    return {};
  }

  if (examplesWritten) {
    out.line();
    auto remove = TRY(ctx.prompter.confirm("  Remove example secrets? (or keep as reference - N) [y/N] ", Answer::No));
    if (remove == Answer::Yes) {
      // A removal that failed must not read as done: the examples stay
      // readable to every admin until someone deletes them.
      if (auto left = deleteExampleSecrets(ctx, step.server.addr, step.rootToken.view()); left == 0) {
        out.line("  Example secrets removed.");
      } else {
        out.print("  Warning: {} of {} example secrets could not be removed; they stay under secret/examples/.\n", left,
                  loadExampleSecrets(ctx.examples).size());
      }
    } else {
      out.line("  Example secrets kept at secret/examples/ for reference.");
    }
  }

  TRY(disposeOfRootToken(ctx, step.server, step.rootToken));

  out.line();
  Answer secretsNow = Answer::No;
  if (step.setUpSecrets) {
    auto secretsAnswer = TRY(ctx.prompter.confirm("Set up project secrets now? [Y/n] ", Answer::Yes));
    secretsNow = secretsAnswer;
  }
  if (secretsNow == Answer::No) {
    out.print("Next step: run 'keepctl secrets-init {}' to set up project secrets.\n", step.target);
    return {};
  }
  out.line();
  out.line("── Continuing to: Secrets Setup ──");
  out.line();
  // secrets-init signs the operator in on its own; the root token stays here.
  return step.setUpSecrets(ctx, step.server.addr);
}

}  // namespace

Result<> runSetupOIDC(Context& ctx, const SetupOIDCOptions& options) {
  const auto target = TRY(resolveTarget(ctx, {.addr = options.addr, .name = options.name}));
  if (options.credentialsToStdout) ctx.console.sendOneTimeToStandardOutput();
  printBanner(ctx.console, {"   OpenBao OIDC Setup                     "});
  ctx.console.line();
  if (warnIfLineEnded(ctx, target)) ctx.console.line();
  auto rootToken = TRY_WRAP("reading root token", ctx.prompter.hidden("Root token: "));
  return runSetupOIDCCore(ctx, target, rootToken, options);
}

Result<> runSetupOIDCCore(Context& ctx, const Target& target, const Secret& rootToken,
                          const SetupOIDCOptions& options) {
  Console& out = ctx.console;
  const std::string_view addr = target.addr;
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = rootToken.view(), .timeout = kSetupRequestTimeout};
  {
    auto check = TRY_WRAP("verifying root token", lookupSelf(bao));
    if (check.status != 200) return failf("invalid root token: {}", serverError(check));
    // Any valid token passes the lookup; an admin token would go on to
    // configure, and at the end revoke itself in the belief it was the root token.
    const auto& policies = check.lookup.policies;
    if (std::ranges::find(policies, "root") == policies.end()) {
      return failf("not a root token (policies: {}); setup-oidc needs the root token that init showed",
                   policies.empty() ? std::string("none") : escapeControl(join(policies, ", ")));
    }
  }
  out.line("  Root token verified.");
  out.line();

  // Decided by the configuration, not the mount: a run whose config write was
  // refused left the mount behind, and must be able to simply run again.
  std::optional<std::string> kept;  // what a reconfiguration writes back
  if (auto current = readOIDCConfig(bao); oidcConfigured(current)) {
    auto existing = TRY(askAboutExisting(ctx));
    switch (existing) {
      case Existing::Stop: return {};
      case Existing::Manage: return manageGroupBindings(ctx, addr, rootToken.view());
      case Existing::Proceed: break;
    }
    if (!*current->stored) return wrap("parsing OIDC config", current->stored->error());
    // Asked before the operator types anything: a no leaves all as it was.
    auto write = TRY(confirmProviderReset(ctx, **current->settings));
    if (!write) {
      out.line("  No changes made.");
      return {};
    }
    kept = std::move(**current->stored);
  }

  const Config config = ctx.workspace.configOrEmpty();
  const std::string siteURL = findSiteURLByAddr(addr, config, ctx.workspace.stacks());
  const std::string uiBase = siteURL.empty() ? std::string(addr) : siteURL;
  const std::vector<std::string> redirectURIs = buildRedirectURIs(addr, siteURL);
  printProviderInstructions(out, redirectURIs);

  auto values = TRY(askProviderValues(ctx, options.discoveryURL, options.clientID, config));
  auto clientSecret = TRY(askClientSecret(ctx));

  auto configured = configureProvider(ctx, bao, values, clientSecret, kept);
  clientSecret.wipe();
  if (!configured) return configured;
  // Stored only once the server took them: values it refused (an issuer that
  // does not serve its own document, say) would otherwise be offered for
  // reuse, by default, on the very re-run meant to mend them.
  saveProviderValues(out, ctx.workspace, values);
  TRY(writeAccessRules(ctx, bao, redirectURIs));

  return finishOIDCSetup(ctx, AccessStep{.server = target,
                                         .rootToken = rootToken,
                                         .uiBase = uiBase,
                                         .adminGroup = options.adminGroup,
                                         .setUpSecrets = options.setUpSecrets,
                                         .target = targetFlag(options.addr, options.name, addr)});
}

}  // namespace keepctl
