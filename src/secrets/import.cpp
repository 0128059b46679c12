#include "secrets/import.hpp"

#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/secret.hpp"

namespace keepctl {
namespace {

Result<VariableSet> fromFile(Context& ctx, const std::string& path) {
  auto variables = parseEnvFile(path);
  if (!variables) return wrap("reading env file", variables.error());
  ctx.console.print("  Found {} variables\n", variables->size());
  return variables;
}

Result<VariableSet> fromPastedLines(Context& ctx) {
  ctx.console.line("  Paste KEY=VALUE lines (empty line to finish):");
  Secret text;
  for (;;) {
    const Secret line = ctx.prompter.secretLine("  ");
    if (line.empty()) break;
    if (!text.empty()) text.push_back('\n');
    text.append(line.view());
  }
  auto variables = parseEnvLines(text.view());
  if (!variables) return wrap("parsing input", variables.error());
  return variables;
}

Result<VariableSet> fromHiddenEntry(Context& ctx) {
  ctx.console.line("  Enter secrets (empty key to finish):");
  VariableSet variables;
  for (;;) {
    std::string key = ctx.prompter.line("    Key: ");
    if (key.empty()) break;
    auto value = ctx.prompter.hidden("    Value: ");
    if (!value) return wrap("reading value", value.error());
    variables.insert_or_assign(std::move(key), std::move(*value));
  }
  if (variables.empty()) return fail("no secrets entered");
  return variables;
}

}  // namespace

Result<VariableSet> importVariables(Context& ctx, const std::string& envFile) {
  if (!envFile.empty()) {
    ctx.console.print("  Reading {}...\n", escapeControl(envFile));
    return fromFile(ctx, envFile);
  }

  ctx.console.line();
  ctx.console.line("  Import secrets:");
  ctx.console.line("    1) From a .env file");
  ctx.console.line("    2) Paste KEY=VALUE lines");
  ctx.console.line("    3) Enter manually one by one");
  ctx.console.line();
  std::string choice = ctx.prompter.line("  Choose [1]: ");
  if (choice == "2") return fromPastedLines(ctx);
  if (choice == "3") return fromHiddenEntry(ctx);

  std::string path = ctx.prompter.line("  Path to .env file: ");
  if (path.empty()) return fail(".env file path is required");
  return fromFile(ctx, path);
}

}  // namespace keepctl
