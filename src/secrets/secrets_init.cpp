/*
 * Runs the guided import that puts a project's variables into OpenBao, one secret per environment.
 * runSecretsInit drives it in a fixed order: checking the flags, finding the instance and token,
 * settling the layout and names, loading the variables, then planning, confirming and writing. The
 * plans link the later steps: planWrites compares each target path with the import, the summary
 * and the merge-or-replace question read the outcome, and the write loop reuses the version and
 * values found then. An error in any step ends the run, except that a layout choice which cannot
 * be saved gives only a warning.
 */
#include "secrets/secrets_init.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "secrets/guidance.hpp"
#include "secrets/import.hpp"
#include "secrets/names.hpp"
#include "secrets/write_plan.hpp"
#include "session/acquire_token.hpp"
#include "session/kv.hpp"
#include "session/target.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/env_file.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

// The stored organization, or the operator's answer (the default without a
// question for a run that asks none), saved for every later run.
Result<std::string> chooseOrganization(Context& ctx, bool ask) {
  // A configuration that fails to load counts as one without a stored choice, so the run goes on;
  // its error appears in the warning below.
  const Result<Config>& loaded = ctx.workspace.config();
  Config config = loaded ? *loaded : Config{};
  if (!config.secretOrganization.empty()) return config.secretOrganization;

  Organization chosen = Organization::EnvFirst;
  if (ask) {
    ctx.console.line("  How should secrets be organized?");
    ctx.console.line();
    ctx.console.line("    A) Environments under projects:  secret/stacks/<project>/<env>/");
    ctx.console.line("    B) Projects under environments:  secret/<env>/<project>/  (recommended)");
    ctx.console.line();
    auto answer = TRY(ctx.prompter.line("  Choose [B]: "));
    // Only "a" in either case selects the project-first layout; an empty or any other answer keeps
    // the recommended one.
    if (toLower(answer) == "a") chosen = Organization::ProjectFirst;
  } else {
    ctx.console.line("  Organizing secrets as projects under environments: secret/<env>/<project>/ (the default)");
  }
  // Set before saving, because this value is returned even when the save fails, and the rest of
  // the run relies on it.
  config.secretOrganization = std::string(organizationName(chosen));

  // A configuration that exists but cannot be read is left as it is rather
  // than replaced by one holding only this choice.
  auto saved = loaded ? ctx.workspace.saveConfig(config) : Result<>(std::unexpected(loaded.error()));
  if (!saved) ctx.console.print("  Warning: could not save preference: {}\n", escapeControl(saved.error().message()));
  ctx.console.line();
  return config.secretOrganization;
}

// Names from flags are not checked here because runSecretsInit checked them before its first
// prompt. Typed names are checked at once; an answer of just "," leaves no pieces and is refused,
// while an empty one means prod,dev.
Result<std::vector<std::string>> chooseEnvironments(Context& ctx, const std::vector<std::string>& flagged) {
  std::vector<std::string> environments = flagged;
  if (environments.empty()) {
    auto answer = TRY(ctx.prompter.line("  Environments (comma-separated) [prod,dev]: "));
    environments = parseEnvironmentAnswer(answer);
    if (environments.empty()) return fail("at least one environment is required");
    for (const auto& environment : environments) {
      TRY(checkEnvironmentName(environment));
    }
  }
  return environments;
}

// The names in one line, as a terminal may show them (they come from a .env
// file or from the server).
std::string nameList(const std::vector<std::string>& names) { return escapeControl(join(names, ", ")); }

void printPathPlan(Console& out, const PathPlan& plan) {
  out.print("    {}  ({}, {} keys)\n", escapeControl(plan.path), plan.creates() ? "create" : "update",
            plan.variables->size());
  // For a path about to be created there is nothing stored to compare with, so the key count is
  // enough.
  if (plan.creates()) return;
  // The longest label, "not imported:", has 13 characters, so a width of 15 leaves two spaces
  // before the names.
  auto names = [&out](std::string_view label, const std::vector<std::string>& list) {
    if (!list.empty()) out.print("      {}{}\n", padRight(label, 15), nameList(list));
  };
  names("new:", plan.added);
  names("changed:", plan.changed);
  names("unchanged:", plan.unchanged);
  names("not imported:", plan.notImported);
}

void printSummary(Context& ctx, std::string_view organization, std::string_view project,
                  const std::vector<std::string>& environments, const ImportedVariables& imported,
                  const std::vector<PathPlan>& plans) {
  Console& out = ctx.console;
  out.line();
  out.line("── Summary ──");
  out.line();
  // The organization comes from config.yaml and the keys from a .env file.
  out.print("  Project:       {}\n", escapeControl(project));
  out.print("  Environments:  {}\n", escapeControl(join(environments, ", ")));
  out.print("  Organization:  {}\n", escapeControl(organization));
  // A single set means every environment uses the same variables, so one count serves; otherwise
  // each environment gets its own, as in "prod 12, dev 9".
  if (imported.sets.size() == 1) {
    out.print("  Variables:     {}\n", imported.sets.front().size());
  } else {
    std::vector<std::string> counts;
    for (std::size_t i = 0; i < environments.size(); ++i) {
      counts.push_back(fmt::format("{} {}", environments[i], imported.of(i).size()));
    }
    out.print("  Variables:     {}\n", escapeControl(join(counts, ", ")));
  }
  out.line();
  const bool anyCreate = std::any_of(plans.begin(), plans.end(), [](const PathPlan& p) { return p.creates(); });
  const bool anyUpdate = std::any_of(plans.begin(), plans.end(), [](const PathPlan& p) { return !p.creates(); });
  out.line(anyCreate && anyUpdate ? "  Paths to create or update:"
           : anyUpdate            ? "  Paths to update:"
                                  : "  Paths to create:");
  for (const PathPlan& plan : plans) printPathPlan(out, plan);
  out.line();
  out.line("  Keys:");
  // The set merges the names of all sources, so a key found in several files is listed once, in
  // sorted order. Values are never printed.
  std::set<std::string> names;
  for (const VariableSet& set : imported.sets) {
    for (const auto& [name, value] : set) names.insert(name);
  }
  for (const std::string& name : names) out.print("    {}\n", escapeControl(name));
  out.line();
}

// Reads every target path once, before the summary: nothing is written
// without knowing what it replaces.
Result<std::vector<PathPlan>> planWrites(Context& ctx, std::string_view addr, const Secret& token,
                                         const std::vector<std::string>& paths, const ImportedVariables& imported) {
  std::vector<PathPlan> plans;
  // Keeps what was read for each path, so a repeated environment is planned against the same
  // stored state without a second request.
  std::map<std::string, StoredSecret> read;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto known = read.find(paths[i]);
    if (known == read.end()) {
      auto stored = TRY(kvRead(ctx.http, addr, token, paths[i]));
      known = read.emplace(paths[i], std::move(stored)).first;
    }
    // Index i serves both lists because the caller builds one path per environment, in the same
    // order as the imported sets are assigned.
    plans.push_back(planPath(paths[i], imported.of(i), known->second));
  }
  return plans;
}

// Merge hands the stored values to kvWrite along with the import; Replace hands over none, so
// stored keys outside the import are dropped.
enum class WriteMode { Merge, Replace };

// Merge unless replacing was asked for: by --replace, or by an explicit yes.
// Without stored keys left out of the import both are the same, and nothing is asked.
Result<WriteMode> chooseWriteMode(Context& ctx, const std::vector<PathPlan>& plans, const SecretsInitOptions& options) {
  // Counts each path once: with prod given twice and 3 stored keys missing from the import, the
  // question speaks of 3 keys, not 6.
  std::set<std::string> seen;
  std::size_t left = 0;
  for (const PathPlan& plan : plans) {
    if (seen.insert(plan.path).second) left += plan.notImported.size();
  }
  if (left == 0) return WriteMode::Merge;
  Console& out = ctx.console;
  out.print("  {} stored {} not in the import: merging keeps {}, replacing deletes {}.\n", left,
            left == 1 ? "key is" : "keys are", left == 1 ? "it" : "them", left == 1 ? "it" : "them");
  // Tested before --yes, so giving both flags replaces without a question.
  if (options.replace) {
    out.line("  Replacing (--replace).");
    return WriteMode::Replace;
  }
  if (options.yes) {
    out.line("  Merging (--yes deletes no key without --replace).");
    return WriteMode::Merge;
  }
  const std::string_view question = left == 1 ? "  Replace, deleting it? [y/N] " : "  Replace, deleting them? [y/N] ";
  auto answer = TRY(ctx.prompter.confirm(question, Answer::No));
  const bool replace = answer == Answer::Yes;
  out.line(replace ? "  Replacing." : "  Merging.");
  return replace ? WriteMode::Replace : WriteMode::Merge;
}

}  // namespace

// No secret is written before the loop near the end, but a newly chosen layout may already be
// saved in the configuration by then, even if the operator later declines.
Result<> runSecretsInit(Context& ctx, const SecretsInitOptions& options) {
  // Environment names become request paths; refuse bad ones before any prompt.
  for (const auto& environment : options.envs) {
    TRY(checkEnvironmentName(environment));
  }
  // Parsed this early so that a malformed --env-file is reported before the operator has to supply
  // a token or answer anything.
  auto envFiles = TRY(parseEnvFileFlags(options.envFiles));

  ctx.console.line("── Secrets Setup ──");
  ctx.console.line();
  auto resolved = TRY(resolveTarget(ctx, {.addr = options.addr, .name = options.name}));
  std::string addr = std::move(resolved.addr);
  ctx.console.print("  Instance: {}\n", escapeControl(addr));

  auto token = TRY(acquireToken(ctx, addr));
  ctx.console.line();

  // Comes before the questions, so a failed check costs the operator no typing.
  TRY(checkKVEnabled(ctx.http, addr, token));

  auto chosenOrganization = TRY(chooseOrganization(ctx, !options.yes));
  const std::string organization = std::move(chosenOrganization);

  // A project from the flag goes through the same normalization as a typed one. It is still asked
  // for under --yes when the flag is empty.
  auto rawProject =
      TRY(options.project.empty() ? ctx.prompter.line("  Project name: ") : Result<std::string>(options.project));
  auto project = TRY(normalizeProjectName(rawProject));

  auto environments = TRY(chooseEnvironments(ctx, options.envs));

  // Needs the final list of environments, since ENV=PATH files are matched against it.
  auto imported = TRY(importForEnvironments(ctx, envFiles, environments));

  std::vector<std::string> paths;
  paths.reserve(environments.size());
  for (const auto& environment : environments) paths.push_back(buildSecretPath(organization, project, environment));
  auto plans = TRY(planWrites(ctx, addr, token, paths, imported));

  printSummary(ctx, organization, project, environments, imported, plans);
  auto chosenMode = TRY(chooseWriteMode(ctx, plans, options));
  const WriteMode mode = chosenMode;

  if (!options.yes) {
    auto write = TRY(ctx.prompter.confirm("  Write secrets? [Y/n] ", Answer::Yes));
    // Declining counts as a normal end, so the run returns success.
    if (write == Answer::No) {
      ctx.console.line("  Aborted.");
      return {};
    }
  }

  ctx.console.line();
  ctx.console.line("── Writing Secrets ──");
  // A path named twice (a repeated environment) is written again over this run's own write.
  std::map<std::string, long long> writtenVersions;
  // Paths are written one at a time, and a failure returns at once, leaving those already written
  // in place.
  for (const PathPlan& plan : plans) {
    auto earlier = writtenVersions.find(plan.path);
    // The check-and-set version makes the server refuse the write if the secret changed after it
    // was planned. For a repeated path the planned version is outdated by this run's own write: if
    // 4 was read and the first write returned 5, the second must send 5.
    const KVWriteCheck check{
        .cas = earlier != writtenVersions.end() ? earlier->second : plan.stored.version,
        .kept = mode == WriteMode::Merge ? &plan.stored.values : nullptr,
    };
    auto written = TRY(kvWrite(ctx.http, addr, token, plan.path, *plan.variables, check));
    writtenVersions.insert_or_assign(plan.path, written);
    ctx.console.print("  {}  ({} keys)\n", escapeControl(plan.path), plan.keysAfter(mode == WriteMode::Merge));
  }

  // The guidance below needs only names and paths, so the imported values are wiped and the plans,
  // which hold the stored values, are dropped first.
  imported.wipe();
  plans.clear();
  ctx.console.line();
  ctx.console.line("── Setup Complete ──");
  ctx.console.line();
  printUsageGuidance(ctx.console, organization, project, environments);
  return {};
}

}  // namespace keepctl
