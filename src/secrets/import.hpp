#pragma once
// The wizard's variable import: a .env file, pasted lines, or hidden entry;
// or a .env file per environment.

#include <string>
#include <utility>
#include <vector>

#include "session/context.hpp"
#include "util/env_file.hpp"

namespace keepctl {

// How many .env paths the import menu asks for before a wrong one ends the run.
inline constexpr int kPathAsks = 3;

// The variables from envFile when it is set, else from the method the operator
// picks in the import menu; a typed path that cannot be read is asked again, up
// to kPathAsks times in all. Fails with the prompter's error, "reading env
// file: <cause>", ".env file path is required", "parsing input: <cause>",
// "reading value: <cause>" or "no secrets entered".
Result<VariableSet> importVariables(Context& ctx, const std::string& envFile);

// The --env-file values: at most one plain PATH, for every environment
// without a file of its own, and at most one ENV=PATH per environment. A
// value is ENV=PATH when the text before its first "=" is a valid
// environment name (so "./a=b.env" is a path).
struct EnvFileFlags {
  std::string shared;                                               // empty: none
  std::vector<std::pair<std::string, std::string>> perEnvironment;  // in the order given
};
// Fails with `--env-file "<value>": no path after "="`, `--env-file is given
// twice for environment "<env>"` or "--env-file is given twice without an
// environment (ENV=PATH gives one per environment)".
Result<EnvFileFlags> parseEnvFileFlags(const std::vector<std::string>& values);

// A run's variables: one set per source, and the set each environment uses.
struct ImportedVariables {
  std::vector<VariableSet> sets;
  std::vector<std::size_t> setOf;  // per environment, in their order

  const VariableSet& of(std::size_t environment) const { return sets[setOf[environment]]; }
  // Wipes every value, keeping the names.
  void wipe() {
    for (auto& set : sets) wipeValues(set);
  }
};

// The variables of each environment: without ENV=PATH files, one set for all
// of them as importVariables(ctx, files.shared) gives it; otherwise each
// environment's own file, or the shared one, each file read once. Fails as
// importVariables does, or with `--env-file names environment "<env>", which
// is not one of the environments (<list>)` or `no --env-file for environment
// "<env>" (give <env>=PATH, or a plain PATH for every environment without
// one)`.
Result<ImportedVariables> importForEnvironments(Context& ctx, const EnvFileFlags& files,
                                                const std::vector<std::string>& environments);

}  // namespace keepctl
