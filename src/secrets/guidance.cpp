/*
 * Builds the path under secret/ where the variables of a project's environment live, and prints
 * ready-made shell commands and Compose snippets that use it. printUsageGuidance works out the
 * first environment's path once and hands it to the section printers, so their examples name the
 * same secret. Nothing here contacts a server or runs a command; the results are a string and text
 * on the console.
 */
#include "secrets/guidance.hpp"

#include <fmt/format.h>

#include "server/openbao_release.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"

namespace keepctl {
namespace {

// Turns a secret's data into KEY=value lines.
constexpr std::string_view kJqToEnv = R"jq(jq -r '.data.data | to_entries[] | "\(.key)=\(.value)"' > .env)jq";

void printQuickReference(Console& console, std::string_view path) {
  console.line("── Quick Reference ──");
  console.line();
  console.line("  Read a single secret:");
  console.print("    bao kv get -field=DATABASE_URL secret/{}\n", path);
  console.line();
  console.line("  List all keys:");
  console.print("    bao kv get secret/{}\n", path);
  console.line();
  console.line("  Update a secret:");
  console.print("    bao kv patch secret/{} KEY=new-value\n", path);
  console.line();
  console.line("  Export as .env:");
  // The doubled backslash prints as one at the end of the line, where a shell reads it as a
  // continuation, so the two printed lines paste as one pipeline.
  console.print("    bao kv get -format=json secret/{} | \\\n", path);
  console.print("      {}\n", kJqToEnv);
  console.line();
}

void printSidecarPattern(Console& console, std::string_view path) {
  console.line("  1) Sidecar agent (strongest — auto-rotation, no .env on disk)");
  console.line();
  console.line("     Add to your docker-compose.yml:");
  console.line();
  console.line("       services:");
  console.line("         bao-agent:");
  // The image comes from the shared constant, so the snippet carries no tag of its own to keep up
  // to date.
  console.print("           image: {}\n", kOpenBaoImage);
  console.line("           command: agent -config=/config/agent.hcl");
  console.line("           volumes:");
  console.line("             - ./.bao:/config:ro");
  console.line("             - secrets-vol:/secrets");
  console.line("         your-app:");
  console.line("           env_file: /secrets/.env");
  console.line("           depends_on: [bao-agent]");
  console.line();
  console.print("     The agent renders secret/{} into /secrets/.env\n", path);
  console.line("     and re-renders on change (within 5 minutes by default).");
  console.line();
}

void printWrapperPattern(Console& console, std::string_view path) {
  console.line("  2) Wrapper script (simple — generates .env before compose up)");
  console.line();
  console.line("     One-liner to generate .env and start your stack:");
  console.line();
  console.print("       bao kv get -format=json secret/{} | \\\n", path);
  // The && makes the printed command start the stack only when jq, the last command of the
  // pipeline, exits with zero.
  console.print("         {} && \\\n", kJqToEnv);
  console.line("         docker compose up -d");
  console.line();
  console.line("     Rotate a secret and restart:");
  console.print("       bao kv patch secret/{} DATABASE_PASSWORD=\"chg-word\"\n", path);
  console.line("       # re-run the one-liner above");
  console.line();
}

void printKeepEnvPattern(Console& console, std::string_view path) {
  console.line("  3) Keep .env (minimal change — harden what you have)");
  console.line();
  console.line("     Secrets are now backed up in OpenBao. Harden the .env:");
  console.line();
  console.line("       chmod 600 .env");
  console.line("       echo '.env' >> .gitignore");
  console.line();
  console.line("     Replace a single variable from OpenBao:");
  console.print("       NEW_VAL=$(bao kv get -field=API_KEY secret/{})\n", path);
  // The raw string keeps the double quotes the shell needs to expand $NEW_VAL inside the sed
  // expression; the ^ limits the change to lines that begin with API_KEY=.
  console.line(R"(       sed -i "s/^API_KEY=.*/API_KEY=$NEW_VAL/" .env)");
  console.line();
}

}  // namespace

// Collects the parts in layout order, then cleans the result. Project "shop" and environment
// "prod" give stacks/shop/prod in the project-first layout and prod/shop otherwise.
std::string buildSecretPath(std::string_view organization, std::string_view project, std::string_view environment) {
  std::string joined;
  auto add = [&joined](std::string_view part) {
    if (part.empty()) return;
    if (!joined.empty()) joined += '/';
    joined += part;
  };
  if (parseOrganization(organization) == Organization::ProjectFirst) {
    add("stacks");
    add(project);
    add(environment);
  } else {
    add(environment);
    add(project);
  }
  // Only the environment-first layout with both names empty gets here with nothing joined, since
  // the other layout starts with "stacks".
  if (joined.empty()) return {};
  // The path is relative to the engine: it is appended after "/v1/secret/data/".
  return std::string(trimPrefix(cleanPath(joined), "/"));
}

void printUsageGuidance(Console& console, std::string_view organization, std::string_view project,
                        const std::vector<std::string>& environments) {
  // The conditional makes a temporary std::string that lives until this statement ends, long
  // enough for the string_view parameter; a view of it stored in a variable would dangle.
  std::string path = buildSecretPath(organization, project, environments.empty() ? "" : environments.front());

  printQuickReference(console, path);
  console.line("── Integration Patterns ──");
  console.line();
  console.line("  Choose how your stack consumes these secrets:");
  console.line();
  printSidecarPattern(console, path);
  printWrapperPattern(console, path);
  printKeepEnvPattern(console, path);

  // With a single environment the sections above have already shown its path, so the list would
  // add nothing.
  if (environments.size() > 1) {
    console.line("── Your Environments ──");
    console.line();
    for (const auto& environment : environments) {
      console.print("  {}  secret/{}\n", padRight(environment, 10),
                    buildSecretPath(organization, project, environment));
    }
    console.line();
  }
  console.line("  Run 'keepctl secrets-init' again for another project.");
}

}  // namespace keepctl
