// The deploy workflow: settle where the stack goes, what it is called, its
// port and site URL; then provision it, wait for it and offer init.

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "session/stack_release.hpp"
#include "stack/deploy.hpp"
#include "stack/deploy_preflight.hpp"
#include "stack/init.hpp"
#include "stackdir/plan.hpp"
#include "stackdir/provision.hpp"
#include "stackdir/rules.hpp"
#include "stackdir/wait.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/paths.hpp"
#include "util/server_addr.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/ports.hpp"
#include "workspace/stack_layout.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

constexpr int kSuggestedPortCount = 3;

std::string normalizeName(std::string_view name) { return toLower(trimSpace(name)); }

// Empty names mean the root instance and need no check.
Result<> checkName(std::string_view name) { return name.empty() ? Result<>{} : validateStackName(name); }

void saveConfigOrWarn(Context& ctx, const Config& config) {
  if (auto saved = ctx.workspace.saveConfig(config); !saved) {
    ctx.console.print("  Warning: could not save config: {}\n", escapeControl(saved.error().message()));
  }
}

// True when the operator agrees to make dir the saved stacks folder in place
// of the one in the configuration, whose stacks would drop out of status,
// the menu and completion. Not asked when that folder holds no stacks.
Result<bool> switchStacksDir(Context& ctx, const Config& config, const std::string& dir) {
  const std::size_t count = ctx.workspace.stacks().size();
  if (config.stacksDir.empty() || count == 0) return true;
  ctx.console.print("  The saved stacks folder {} holds {} stack{}.\n", escapeControl(config.stacksDir), count,
                    count == 1 ? "" : "s");
  ctx.console.line("  Another stacks folder hides them from status, the menu and completion.");
  const std::string question = fmt::format("Make {} the stacks folder? [y/N] ", escapeControl(dir));
  return TRY(ctx.prompter.confirm(question, Answer::No)) == Answer::Yes;
}

// The stacks folder, or nullopt when the operator kept the saved one rather
// than the folder --dir gave (guidance printed, nothing written).
Result<std::optional<std::string>> chooseStacksDir(Context& ctx, const DeployOptions& options, Config& config) {
  std::string dir = options.dir.empty() ? config.stacksDir : options.dir;
  if (dir.empty()) {
    auto typed = TRY(ctx.prompter.line("Stacks directory [~/stacks]: "));
    dir = std::move(typed);
    if (dir.empty()) dir = "~/stacks";
    // The default is shown as "~/stacks", so a typed "~" means the same home.
    if (const std::string home = homeDir(); !home.empty() && (dir == "~" || dir.starts_with("~/"))) {
      dir = joinPath(home, dir.substr(std::min<std::size_t>(dir.size(), 2)));
    } else if (dir == "~/stacks") {
      dir = "stacks";
    }
  }
  auto absolute = TRY_WRAP("resolving stacks directory", absolutePath(dir));
  if (absolute != config.stacksDir) {
    auto switched = TRY(switchStacksDir(ctx, config, absolute));
    if (!switched) {
      ctx.console.line();
      ctx.console.print("  Stacks folder left at {}; nothing deployed.\n", escapeControl(config.stacksDir));
      ctx.console.line("  To deploy a stack there, run deploy without --dir.");
      return std::nullopt;
    }
    config.stacksDir = absolute;
    saveConfigOrWarn(ctx, config);
  }
  return std::optional(absolute);
}

void listStacks(Context& ctx, const std::vector<StackInfo>& stacks) {
  if (stacks.empty()) return;
  ctx.console.line("── Existing OpenBao Stacks ──");
  ctx.console.line();
  for (const auto& stack : stacks) {
    // Folder names and paths from config.yaml are outside text.
    ctx.console.print("  {} port {:<5} {}\n", padRight(escapeControl(displayName(stack.name)), 20), stack.port,
                      escapeControl(stack.dir));
  }
  ctx.console.line();
}

// The raw name to plan, or nullopt when the operator gave none although a
// root instance exists (guidance printed).
Result<std::optional<std::string>> chooseName(Context& ctx, const DeployOptions& options,
                                              const std::vector<StackInfo>& stacks) {
  if (options.nameGiven) return options.name;
  if (stacks.empty()) {
    ctx.console.line("No existing stacks found. Setting up the root instance.");
    return std::string();
  }
  bool hasRoot = std::any_of(stacks.begin(), stacks.end(), [](const StackInfo& s) { return s.name.empty(); });
  if (!hasRoot) {
    ctx.console.line("Setting up the root instance.");
    return std::string();
  }
  auto typed = TRY(ctx.prompter.line("Name for the new stack (e.g. 'acme-corp', 'dev-team'): "));
  std::string answer = normalizeName(typed);
  if (!answer.empty()) return answer;
  ctx.console.line();
  ctx.console.line("  Root instance already exists. Enter a name for the new stack,");
  ctx.console.line("  or use --name <stack> to specify one.");
  ctx.console.line();
  ctx.console.line("  Existing stacks:");
  for (const auto& stack : stacks) ctx.console.print("    {}\n", escapeControl(displayName(stack.name)));
  return std::nullopt;
}

Result<int> choosePort(Context& ctx, const DeployOptions& options, const std::vector<StackInfo>& stacks) {
  if (options.port != 0) return options.port;
  std::vector<int> ports = suggestPorts(stacks, kFirstSuggestedPort, kSuggestedPortCount);
  // Without a single free port there is no sensible default to offer.
  if (ports.empty()) return failf("no free port found from {} to {}; use --port", kFirstSuggestedPort, kLastPort);
  ctx.console.print("  Available ports: {}\n", formatPorts(ports));
  auto answer = TRY(ctx.prompter.line(fmt::format("Port [{}]: ", ports.front())));
  if (answer.empty()) return ports.front();
  return parsePortAnswer(answer);
}

// The site URL goes into bao.hcl and the configuration without a trailing
// '/', since endpoint paths are appended to it.
Result<std::string> chooseSiteURL(Context& ctx, const DeployOptions& options, Config& config, const std::string& name) {
  if (!options.siteURL.empty()) return normalizeServerAddr(options.siteURL);
  std::string fallback = buildDefaultSiteURL(config, name);
  auto typed = TRY(ctx.prompter.line(fmt::format("Site URL [{}]: ", escapeControl(fallback))));
  std::string url = std::move(typed);
  if (url.empty()) url = fallback;
  TRY(validateSiteURL(url));
  url = normalizeServerAddr(url);
  // The first root site URL typed here becomes the pattern for later stacks.
  if (config.subdomainPattern.empty() && name.empty()) {
    config.subdomainPattern = extractSubdomainPattern(url);
    config.defaultSiteURL = url;
    saveConfigOrWarn(ctx, config);
  }
  return url;
}

// The plan, or nullopt for the two guidance ends; stacks receives what the
// scan found, for the host checks.
Result<std::optional<StackPlan>> planStack(Context& ctx, const DeployOptions& options, std::vector<StackInfo>& stacks) {
  // Flag values are checked before anything is written.
  if (options.nameGiven) {
    TRY(checkName(normalizeName(options.name)));
  }
  if (!options.siteURL.empty()) {
    TRY(validateSiteURL(options.siteURL));
  }
  TRY(validatePortFlag(options.port));
  if (options.versionGiven || !options.version.empty()) {
    TRY(checkSupportedRelease(options.version));
  }

  Config config = TRY_WRAP("loading config", ctx.workspace.config());

  auto chosenDir = TRY(chooseStacksDir(ctx, options, config));
  if (!chosenDir) return std::nullopt;
  const std::optional<std::string>& stacksDir = chosenDir;

  auto scanned = TRY_WRAP("scanning stacks", scanStacks(*stacksDir));
  stacks = std::move(scanned);
  listStacks(ctx, stacks);

  auto rawName = TRY(chooseName(ctx, options, stacks));
  if (!rawName) return std::nullopt;
  StackPlan plan;
  if (options.versionGiven || !options.version.empty())
    plan.image = fmt::format("{}:{}", kOpenBaoRepository, options.version);
  plan.name = normalizeName(*rawName);
  TRY(checkName(plan.name));

  plan.dir = joinPath(*stacksDir, stackDirName(plan.name));
  if (pathExists(joinPath(plan.dir, kComposeFile))) {
    ctx.console.print("\n  Stack '{}' already exists at {}.\n\n", displayName(plan.name), escapeControl(plan.dir));
    ctx.console.line("  To deploy a new stack, run: keepctl deploy --name <stack-name>");
    ctx.console.line("  To view existing stacks:    keepctl status");
    return std::nullopt;
  }
  // Before any question: a half-made stack with a planted link is refused.
  TRY(checkStackFolder(plan.dir));

  auto port = TRY(choosePort(ctx, options, stacks));
  plan.port = port;

  auto siteURL = TRY(chooseSiteURL(ctx, options, config, plan.name));
  plan.siteURL = siteURL;

  ctx.console.line();
  ctx.console.print("── Deploying '{}' ──\n", stackDirName(plan.name));
  ctx.console.print("  Directory: {}\n", escapeControl(plan.dir));
  ctx.console.print("  Container: {}\n", containerName(plan.name));
  ctx.console.print("  Port:      {}\n", plan.port);
  // The release is named before anything is written, and so is a line
  // whose support has ended.
  const std::string_view release = std::string_view(plan.image).substr(plan.image.rfind(':') + 1);
  const auto ended = releaseLineEnd(release, ctx.today());
  ctx.console.print("  Image:     {}{}\n", plan.image, ended ? fmt::format(" ({})", lineEndedText(*ended)) : "");
  ctx.console.print("  Site URL:  {}\n", escapeControl(plan.siteURL));
  ctx.console.line();
  return plan;
}

}  // namespace

Result<> runDeploy(Context& ctx, const DeployOptions& options) {
  std::vector<StackInfo> stacks;
  auto planned = TRY(planStack(ctx, options, stacks));
  if (!planned) return {};
  const StackPlan& plan = *planned;

  TRY(checkHost(ctx.host, plan, stacks));

  auto provisioned = provisionStack(ctx, plan);
  // Whatever was written is a stack the rest of the run (init's record) must see.
  ctx.workspace.rescanStacks();
  if (!provisioned) return provisioned;
  // A stack that did not start is a failure, after the guidance printed.
  switch (waitForServer(ctx, plan, WaitSettings{})) {
    case WaitOutcome::Ready: break;
    case WaitOutcome::Failed: return failf("container {} stopped before OpenBao answered", containerName(plan.name));
    case WaitOutcome::TimedOut: return failf("OpenBao did not answer in time; the stack may still be starting");
  }

  const std::string localAddr = ctx.host.localAddress(plan.port);
  ctx.console.line();
  ctx.console.line("OpenBao deployed successfully!");
  ctx.console.line();
  auto initNow = TRY(ctx.prompter.confirm("Initialize the vault now? [Y/n] ", Answer::Yes));
  if (initNow == Answer::No) {
    ctx.console.print("Next step: run 'keepctl init --addr {}' to initialize the vault.\n", localAddr);
    return {};
  }
  ctx.console.line();
  ctx.console.line("── Continuing to: Initialize ──");
  ctx.console.line();
  // The new stack is reached by its local address, not by name.
  return runInit(ctx, InitOptions{.addr = localAddr,
                                  .name = {},
                                  .configureOIDC = options.configureOIDC,
                                  .credentialsToStdout = options.credentialsToStdout});
}

}  // namespace keepctl
