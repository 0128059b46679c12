#include "shell/menu.hpp"

#include <fmt/format.h>

#include "server/openbao.hpp"
#include "server/token_cache.hpp"
#include "session/stack_release.hpp"
#include "terminal/banner.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

// True when the operator's cached token for addr reads an OIDC configuration
// in place; an "oidc/" mount alone is what a refused config write leaves.
bool hasOIDCConfig(HttpClient& http, const std::string& addr) {
  auto cached = loadCachedToken(addr);
  if (!cached) return false;
  return oidcConfigured(readOIDCConfig({.http = http, .addr = addr, .token = cached->token.view()}));
}

}  // namespace

SetupState probeStacks(Context& ctx, const std::vector<StackInfo>& stacks) {
  SetupState state;
  state.stacksFound = !stacks.empty();
  // The first stack of each kind; the state shown picks which one is the target.
  std::string withPort, answered, initialized, configured;
  // The local port, not the site URL: the menu looks at what runs on this host.
  std::vector<std::string> addrs;
  std::vector<const StackInfo*> probed;
  for (const StackInfo& stack : stacks) {
    if (stack.port == 0) continue;
    addrs.push_back(ctx.host.localAddress(stack.port));
    probed.push_back(&stack);
  }
  // Every stack at once: a silent one costs one bound, not one each.
  const auto health = readHealthEach(ctx.http, addrs, ctx.bounds.menuProbe);
  const auto today = ctx.today();
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    const std::string& addr = addrs[i];
    if (withPort.empty()) withPort = addr;
    // The release the server reports, else the one its Compose file names.
    std::optional<std::string_view> reported;
    if (health[i]) reported = health[i]->version;
    const StackRelease release = stackRelease(reported, probed[i]);
    if (auto end = releaseLineEnd(release.version, today)) {
      state.ended.push_back({.stack = *probed[i], .release = release.version, .end = std::move(*end)});
    }
    if (!health[i]) continue;
    if (answered.empty()) answered = addr;
    // Sealed and standby servers are initialized too: only 501 says not.
    const bool isInitialized = health[i]->status != 501;
    if (isInitialized) {
      state.initialized = true;
      if (initialized.empty()) initialized = addr;
    }
    if (!hasOIDCConfig(ctx.http, addr)) continue;
    state.oidcConfigured = true;
    if (isInitialized && configured.empty()) configured = addr;
  }
  if (!configured.empty()) {
    state.target = configured;
  } else if (!initialized.empty()) {
    state.target = initialized;
  } else {
    state.target = answered.empty() ? withPort : answered;
  }
  return state;
}

SetupState detectStackState(Context& ctx) { return probeStacks(ctx, ctx.workspace.stacks()); }

std::string_view menuStateLine(const SetupState& state) {
  if (!state.stacksFound) return "  No stacks found. Let's get started!";
  if (!state.initialized) return "  Stack deployed but not initialized.";
  if (!state.oidcConfigured) return "  Vault initialized. OIDC not yet configured.";
  return "  Vault is running with OIDC configured.";
}

std::vector<MenuOption> menuOptions(const SetupState& state) {
  std::vector<MenuOption> options;
  if (!state.stacksFound) {
    options = {{"Deploy a new OpenBao stack", "deploy"}};
  } else if (!state.initialized) {
    options = {{"Initialize the vault", "init"}, {"Deploy another stack", "deploy"}};
  } else if (!state.oidcConfigured) {
    options = {{"Configure OIDC authentication", "setup-oidc"},
               {"Set up project secrets", "secrets-init"},
               {"Deploy another stack", "deploy"}};
  } else {
    options = {{"Set up project secrets", "secrets-init"},
               {"View stack status", "status"},
               {"Rotate OIDC client secret", "rotate-oidc"},
               {"Deploy another stack", "deploy"}};
  }
  // A stack on a line whose support has ended: its upgrade is a next step too.
  for (const EndedStack& ended : state.ended) {
    options.push_back({.label = fmt::format("Upgrade stack '{}' from OpenBao {} to {} (end of life since {})",
                                            escapeControl(displayName(ended.stack.name)), escapeControl(ended.release),
                                            kDefaultRelease, ended.end.since),
                       .command = "upgrade",
                       .name = nameFlagValue(ended.stack)});
  }
  options.push_back({"Show help", "help"});
  return options;
}

std::optional<std::size_t> parseChoice(std::string_view answer, std::size_t count) {
  answer = trimSpace(answer);
  if (answer.empty()) answer = "1";
  auto number = parseInteger(answer);
  if (!number || *number < 1 || static_cast<unsigned long long>(*number) > count) return std::nullopt;
  return static_cast<std::size_t>(*number);
}

Result<> runGuidedMenu(Context& ctx, const MenuHooks& hooks) {
  Console& console = ctx.console;
  // Its steps deploy, initialize and show credentials, each after a question:
  // answers a script happens to pipe in, or none, must not take them.
  if (!ctx.prompter.interactive()) {
    return fail(
        "the guided menu needs a terminal; without one, run a command instead: keepctl deploy, "
        "keepctl init, keepctl setup-oidc, keepctl secrets-init, keepctl status (keepctl --help lists all)");
  }
  printBanner(console, {"   keepctl — OpenBao Management CLI       "});
  console.line();
  // The probes may take a few seconds; show the banner meanwhile.
  console.flush();

  SetupState state = detectStackState(ctx);
  console.line(menuStateLine(state));
  console.line();
  std::vector<MenuOption> options = menuOptions(state);
  for (std::size_t i = 0; i < options.size(); ++i) {
    console.line(fmt::format("  {}) {}", i + 1, options[i].label));
  }
  console.line();
  console.flush();

  // A typo is asked again: ending here would end the guided run for a
  // slip of the finger. After kChoiceAsks answers that are no option, it ends.
  std::optional<std::size_t> choice;
  for (int asked = 1; !choice; ++asked) {
    auto typed = TRY(ctx.prompter.line("Choose [1]: "));
    choice = parseChoice(typed, options.size());
    if (choice) break;
    if (asked == kChoiceAsks) return failf("invalid choice: {}", typed);
    console.print("  Please enter a number from 1 to {}.\n", options.size());
  }
  const MenuOption& chosen = options[*choice - 1];

  console.line();
  console.line(fmt::format("── {} ──", chosen.label));
  console.line();
  console.flush();

  if (chosen.command == "help") {
    hooks.printHelp();
    return {};
  }
  // The step runs on the stack whose state the menu showed, not on whatever
  // BAO_ADDR or the configured site URL name. Status and deploy look at every stack.
  const bool oneServer = chosen.command == "init" || chosen.command == "setup-oidc" ||
                         chosen.command == "secrets-init" || chosen.command == "rotate-oidc";
  auto result =
      hooks.runCommand(chosen.command, oneServer ? std::string_view(state.target) : std::string_view(), chosen.name);
  if (!result) return failf("unknown command: {}", chosen.command);
  return *result;
}

}  // namespace keepctl
