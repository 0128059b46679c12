#include "secrets/import.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "secrets/names.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/secret.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

Result<VariableSet> fromFile(Context& ctx, const std::string& path) {
  ctx.console.print("  Reading {}...\n", escapeControl(path));
  auto variables = TRY_WRAP("reading env file", parseEnvFile(path));
  ctx.console.print("  Found {} variables\n", variables.size());
  return variables;
}

// Pasted lines are read with echo off, and only the names they define are
// shown, so no value stays on the screen or in its scrollback. An empty line
// ends them, unless it lies inside a quoted value or more pasted lines have
// already arrived behind it (a pasted file with blank lines); those are read
// too rather than left for the next question, or for the shell. End of input
// before that empty line is no answer: the paste may have been cut short, so
// nothing of it is imported.
Result<VariableSet> fromPastedLines(Context& ctx) {
  constexpr std::string_view kRequest = "  Paste KEY=VALUE lines (empty line to finish):";
  // Echo goes off before the request appears, so nothing pasted after it shows.
  HiddenLines input(ctx.console);
  TRY_WRAP("parsing input", input.start());
  ctx.console.line(kRequest);
  Secret text;
  std::optional<Error> failed;
  std::size_t shown = 0;
  bool valueOpen = false;
  for (std::size_t number = 1;; ++number) {
    Secret line;
    const LineReader::Status status = input.next("  ", line);
    if (status == LineReader::Status::EndOfInput || status == LineReader::Status::ReadError) {
      ctx.console.line();
      const int code = ctx.console.input().lastError();
      return std::unexpected(
          noAnswer(kRequest, status == LineReader::Status::EndOfInput ? "end of input" : systemError(code).message()));
    }
    if (status == LineReader::Status::TooLong && !failed) {
      failed.emplace(fmt::format("line {} is longer than {} bytes", number, kMaxLineBytes - 1));
    }
    if (!valueOpen && trimSpace(line.view()).empty() && status != LineReader::Status::TooLong && !input.morePending()) {
      ctx.console.line();
      break;
    }
    text.append(line.view());
    text.push_back('\n');
    const EnvTextProgress progress = envTextProgress(text.view());
    valueOpen = progress.valueOpen;
    std::vector<std::string> fresh;
    for (std::size_t i = shown; i < progress.names.size(); ++i) fresh.push_back(progress.names[i]);
    shown = std::max(shown, progress.names.size());
    ctx.console.line(escapeControl(join(fresh, ", ")));
  }
  if (failed) return wrap("parsing input", *failed);
  return TRY_WRAP("parsing input", parseEnvLines(text.view()));
}

Result<VariableSet> fromHiddenEntry(Context& ctx) {
  ctx.console.line("  Enter secrets (empty key to finish):");
  VariableSet variables;
  for (;;) {
    auto typedKey = TRY(ctx.prompter.line("    Key: "));
    std::string key = std::move(typedKey);
    if (key.empty()) break;
    auto value = TRY_WRAP("reading value", ctx.prompter.hidden("    Value: "));
    variables.insert_or_assign(std::move(key), std::move(value));
  }
  if (variables.empty()) return fail("no secrets entered");
  return variables;
}

// The variables of the file whose path the operator types. A path typed
// wrong (empty, missing, unreadable, a line that does not parse) is asked
// again: by now the guided run may have revoked the root token, and ending
// would throw that run away. The last of kPathAsks failures ends it.
Result<VariableSet> fromAskedPath(Context& ctx) {
  for (int asked = 1;; ++asked) {
    auto path = TRY(ctx.prompter.line("  Path to .env file: "));
    Result<VariableSet> variables = path.empty() ? fail(".env file path is required") : parseEnvFile(path);
    if (variables) {
      ctx.console.print("  Found {} variables\n", variables->size());
      return variables;
    }
    Error error = path.empty() ? variables.error() : wrap("reading env file", variables.error()).error();
    if (asked == kPathAsks) return std::unexpected(std::move(error));
    ctx.console.print("  {}\n", escapeControl(error.message()));
    ctx.console.line("  Enter the path again (Ctrl-C to stop).");
  }
}

}  // namespace

Result<VariableSet> importVariables(Context& ctx, const std::string& envFile) {
  if (!envFile.empty()) return fromFile(ctx, envFile);

  ctx.console.line();
  ctx.console.line("  Import secrets:");
  ctx.console.line("    1) From a .env file");
  ctx.console.line("    2) Paste KEY=VALUE lines");
  ctx.console.line("    3) Enter manually one by one");
  ctx.console.line();
  auto chosen = TRY(ctx.prompter.line("  Choose [1]: "));
  const std::string& choice = chosen;
  if (choice == "2") return fromPastedLines(ctx);
  if (choice == "3") return fromHiddenEntry(ctx);

  return fromAskedPath(ctx);
}

Result<EnvFileFlags> parseEnvFileFlags(const std::vector<std::string>& values) {
  EnvFileFlags files;
  for (const std::string& value : values) {
    const std::size_t equals = value.find('=');
    const std::string_view environment = std::string_view(value).substr(0, equals);
    if (equals == std::string::npos || !checkEnvironmentName(environment)) {
      if (value.empty()) continue;
      if (!files.shared.empty()) {
        return fail("--env-file is given twice without an environment (ENV=PATH gives one per environment)");
      }
      files.shared = value;
      continue;
    }
    if (equals + 1 == value.size()) return failf("--env-file {}: no path after \"=\"", quoteText(value));
    const bool repeated = std::any_of(files.perEnvironment.begin(), files.perEnvironment.end(),
                                      [&](const auto& entry) { return entry.first == environment; });
    if (repeated) return failf("--env-file is given twice for environment {}", quoteText(environment));
    files.perEnvironment.emplace_back(environment, value.substr(equals + 1));
  }
  return files;
}

Result<ImportedVariables> importForEnvironments(Context& ctx, const EnvFileFlags& files,
                                                const std::vector<std::string>& environments) {
  ImportedVariables imported;
  if (files.perEnvironment.empty()) {
    auto variables = TRY(importVariables(ctx, files.shared));
    imported.sets.push_back(std::move(variables));
    imported.setOf.assign(environments.size(), 0);
    return imported;
  }

  for (const auto& [environment, path] : files.perEnvironment) {
    if (std::find(environments.begin(), environments.end(), environment) == environments.end()) {
      return failf("--env-file names environment {}, which is not one of the environments ({})", quoteText(environment),
                   escapeControl(join(environments, ", ")));
    }
  }
  // Each file is read once, in the order the environments first use it.
  std::vector<std::string> sources;
  for (const std::string& environment : environments) {
    auto own = std::find_if(files.perEnvironment.begin(), files.perEnvironment.end(),
                            [&](const auto& entry) { return entry.first == environment; });
    const std::string& path = own != files.perEnvironment.end() ? own->second : files.shared;
    if (path.empty()) {
      return failf(
          "no --env-file for environment {} (give {}=PATH, or a plain PATH for every environment "
          "without one)",
          quoteText(environment), escapeControl(environment));
    }
    auto known = std::find(sources.begin(), sources.end(), path);
    if (known == sources.end()) {
      auto variables = TRY(fromFile(ctx, path));
      imported.sets.push_back(std::move(variables));
      known = sources.insert(sources.end(), path);
    }
    imported.setOf.push_back(static_cast<std::size_t>(known - sources.begin()));
  }
  return imported;
}

}  // namespace keepctl
