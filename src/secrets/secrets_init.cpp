#include "secrets/secrets_init.hpp"

#include "util/env_file.hpp"
#include "secrets/guidance.hpp"
#include "secrets/import.hpp"
#include "session/kv.hpp"
#include "secrets/names.hpp"
#include "session/acquire_token.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

// The stored organization, or the operator's answer, saved for every later run.
std::string chooseOrganization(Context& ctx) {
  const Result<Config>& loaded = ctx.workspace.config();
  Config config = loaded ? *loaded : Config{};
  if (!config.SecretOrganization.empty()) return config.SecretOrganization;

  ctx.console.line("  How should secrets be organized?");
  ctx.console.line();
  ctx.console.line("    A) Environments under projects:  secret/stacks/<project>/<env>/");
  ctx.console.line("    B) Projects under environments:  secret/<env>/<project>/  (recommended)");
  ctx.console.line();
  std::string answer = ctx.prompter.line("  Choose [B]: ");
  Organization chosen = toLower(answer) == "a" ? Organization::ProjectFirst : Organization::EnvFirst;
  config.SecretOrganization = std::string(organizationName(chosen));

  // A configuration that exists but cannot be read is left as it is rather
  // than replaced by one holding only this choice.
  auto saved = loaded ? ctx.workspace.saveConfig(config) : Result<>(std::unexpected(loaded.error()));
  if (!saved) ctx.console.print("  Warning: could not save preference: {}\n", escapeControl(saved.error().message()));
  ctx.console.line();
  return config.SecretOrganization;
}

Result<std::vector<std::string>> chooseEnvironments(Context& ctx, const std::vector<std::string>& flagged) {
  std::vector<std::string> environments = flagged;
  if (environments.empty()) {
    environments = parseEnvironmentAnswer(ctx.prompter.line("  Environments (comma-separated) [prod,dev]: "));
    if (environments.empty()) return fail("at least one environment is required");
    for (const auto& environment : environments) {
      if (auto valid = checkEnvironmentName(environment); !valid) return std::unexpected(valid.error());
    }
  }
  return environments;
}

void printSummary(Context& ctx, std::string_view organization, std::string_view project,
                  const std::vector<std::string>& environments, const VariableSet& variables) {
  Console& out = ctx.console;
  out.line();
  out.line("── Summary ──");
  out.line();
  // The organization comes from config.yaml and the keys from a .env file.
  out.print("  Project:       {}\n", escapeControl(project));
  out.print("  Environments:  {}\n", escapeControl(join(environments, ", ")));
  out.print("  Organization:  {}\n", escapeControl(organization));
  out.print("  Variables:     {}\n", variables.size());
  out.line();
  out.line("  Paths to create:");
  for (const auto& environment : environments) {
    out.print("    {}  ({} keys)\n", escapeControl(buildSecretPath(organization, project, environment)),
              variables.size());
  }
  out.line();
  out.line("  Keys:");
  for (const auto& [name, value] : variables) out.print("    {}\n", escapeControl(name));
  out.line();
}

}  // namespace

Result<> runSecretsInit(Context& ctx, const SecretsInitOptions& options) {
  // Environment names become request paths; refuse bad ones before any prompt.
  for (const auto& environment : options.envs) {
    if (auto valid = checkEnvironmentName(environment); !valid) return std::unexpected(valid.error());
  }

  ctx.console.line("── Secrets Setup ──");
  ctx.console.line();
  auto resolved = resolveServerAddr(ctx.workspace, options.addr, options.name);
  if (!resolved) return std::unexpected(resolved.error());
  std::string addr = std::move(*resolved);
  ctx.console.print("  Instance: {}\n", escapeControl(addr));

  auto token = acquireToken(ctx, addr);
  if (!token) return std::unexpected(token.error());
  ctx.console.line();

  if (auto enabled = checkKVEnabled(ctx.http, addr, *token); !enabled) return enabled;

  std::string organization = chooseOrganization(ctx);

  std::string rawProject = options.project.empty() ? ctx.prompter.line("  Project name: ") : options.project;
  auto project = normalizeProjectName(rawProject);
  if (!project) return std::unexpected(project.error());

  auto environments = chooseEnvironments(ctx, options.envs);
  if (!environments) return std::unexpected(environments.error());

  auto variables = importVariables(ctx, options.envFile);
  if (!variables) return std::unexpected(variables.error());

  printSummary(ctx, organization, *project, *environments, *variables);

  if (ctx.prompter.confirm("  Write secrets? [Y/n] ", Answer::Yes) == Answer::No) {
    ctx.console.line("  Aborted.");
    return {};
  }

  ctx.console.line();
  ctx.console.line("── Writing Secrets ──");
  for (const auto& environment : *environments) {
    std::string path = buildSecretPath(organization, *project, environment);
    if (auto written = kvWrite(ctx.http, addr, *token, path, *variables); !written) return written;
    ctx.console.print("  {}  ({} keys)\n", escapeControl(path), variables->size());
  }

  wipeValues(*variables);
  ctx.console.line();
  ctx.console.line("── Setup Complete ──");
  ctx.console.line();
  printUsageGuidance(ctx.console, organization, *project, *environments);
  return {};
}

}  // namespace keepctl
