#include "shell/command_tree.hpp"

#include <cerrno>
#include <initializer_list>
#include <ostream>

#include "oidc/rotate.hpp"
#include "oidc/setup.hpp"
#include "secrets/secrets_init.hpp"
#include "shell/completion.hpp"
#include "shell/find.hpp"
#include "shell/flags.hpp"
#include "shell/help.hpp"
#include "shell/menu.hpp"
#include "stack/deploy.hpp"
#include "stack/init.hpp"
#include "stack/status.hpp"
#include "util/strings.hpp"

namespace keepctl::shell {
namespace {

std::string lines(std::initializer_list<std::string_view> text) {
  std::string joined;
  for (std::string_view line : text) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

std::unique_ptr<Command> newCommand(std::string use, std::string group, std::string shortHelp, std::string longHelp) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->group = std::move(group);
  cmd->shortHelp = std::move(shortHelp);
  cmd->longHelp = std::move(longHelp);
  return cmd;
}

// Every command answers -h/--help; added after its own flags.
Command& addToParent(Command& parent, std::unique_ptr<Command> cmd) {
  addBoolFlag(*cmd, "help", cmd->helpFlag, false, "help for " + cmd->name(), 'h');
  return parent.add(std::move(cmd));
}

Result<> exactlyOneValidArg(const Command& self, const std::vector<std::string>& args) {
  if (args.size() != 1) return failf("accepts 1 arg(s), received {}", args.size());
  for (const auto& arg : args) {
    if (std::find(self.validArgs.begin(), self.validArgs.end(), arg) == self.validArgs.end()) {
      return failf("invalid argument {} for {}{}", goQuote(arg), goQuote(self.path()), suggestionText(self, args[0]));
    }
  }
  return {};
}

Result<> writeOut(Context& ctx, std::string_view text) {
  std::ostream& out = ctx.console.out();
  out << text;
  out.flush();
  if (!out) return failf("write /dev/stdout: {}", systemError(errno != 0 ? errno : EIO).message());
  return {};
}

void addSetupOIDC(Command& root) {
  auto cmd = newCommand("setup-oidc", "setup", "Configure OIDC, create admin policy, and optionally revoke root token",
                        lines({"Secure a fresh OpenBao instance by configuring OIDC authentication",
                               "via any OpenID Connect provider, creating an admin policy bound to an",
                               "IdP group, and optionally revoking the root token. After this, admin",
                               "access is via OIDC.",
                               "",
                               "Sensitive values (root token, client secret) are entered via hidden",
                               "prompts and never logged or written to disk.",
                               "",
                               "(Previously named 'bootstrap' — that alias still works.)"}));
  cmd->aliases = {"bootstrap"};
  SetupOIDCOptions& flags = setupOIDCFlags();
  addStringFlag(*cmd, "admin-group", flags.adminGroup, "", "IdP group for admin access (prompted if empty)");
  addStringFlag(*cmd, "discovery-url", flags.discoveryURL, "", "OIDC discovery URL (prompted if empty)");
  addStringFlag(*cmd, "client-id", flags.clientID, "", "OIDC client ID (prompted if empty)");
  addStringFlag(*cmd, "addr", flags.addr, "", "OpenBao address (default: auto-detect)");
  addStringFlag(*cmd, "name", flags.name, "", "Stack name to target");
  cmd->action = [](Context& ctx, Command&, const std::vector<std::string>&) {
    return runSetupOIDC(ctx, setupOIDCFlags());
  };
  addToParent(root, std::move(cmd));
}

void addCompletion(Command& root) {
  auto cmd = newCommand("completion [bash|zsh|fish|powershell]", "util", "Generate shell tab completion scripts",
                        lines({"Generate shell completion scripts for keepctl.",
                               "",
                               "To enable tab completion, add the output to your shell config:",
                               "",
                               "  Bash:",
                               "    keepctl completion bash >> ~/.bashrc",
                               "",
                               "  Zsh:",
                               "    keepctl completion zsh >> ~/.zshrc",
                               "",
                               "  Fish:",
                               "    keepctl completion fish > ~/.config/fish/completions/keepctl.fish",
                               "",
                               "  PowerShell:",
                               "    keepctl completion powershell >> $PROFILE"}));
  cmd->validArgs = completionShells();
  cmd->argsCheck = exactlyOneValidArg;
  cmd->flagsInUseLine = FlagsInUseLine::Omitted;
  // The guided menu may run this without arguments; there is nothing to write then.
  cmd->action = [](Context& ctx, Command& self, const std::vector<std::string>& args) -> Result<> {
    if (args.empty()) return {};
    auto script = completionScript(args[0], self.root().name());
    if (!script) return {};
    return writeOut(ctx, *script);
  };
  addToParent(root, std::move(cmd));
}

void addDeploy(Command& root) {
  auto cmd = newCommand("deploy", "setup", "Deploy a fresh OpenBao Docker Compose stack",
                        lines({"Generate configuration files, create an unseal key, and start the",
                               "OpenBao Docker Compose stack. Supports multiple stacks with unique",
                               "container names, ports, and subdomains.",
                               "",
                               "When run without flags, guides you through the setup interactively."}));
  DeployOptions& flags = deployFlags();
  addStringFlag(*cmd, "name", flags.name, "", "Stack name (empty for root instance)");
  addIntFlag(*cmd, "port", flags.port, 0, "Host port to expose OpenBao on");
  addStringFlag(*cmd, "site-url", flags.siteURL, "", "Public URL for the OpenBao instance");
  addStringFlag(*cmd, "dir", flags.dir, "", "Target stacks directory");
  cmd->action = [](Context& ctx, Command& self, const std::vector<std::string>&) {
    deployFlags().nameGiven = self.changed("name");
    return runDeploy(ctx, deployFlags());
  };
  addToParent(root, std::move(cmd));
}

void addInit(Command& root) {
  auto cmd = newCommand("init", "setup", "Initialize a fresh OpenBao instance",
                        lines({"Run operator init on an uninitialized OpenBao instance. Recovery keys",
                               "and the root token are displayed ONCE and never written to disk.",
                               "Save them to a password manager immediately."}));
  InitOptions& flags = initFlags();
  addStringFlag(*cmd, "addr", flags.addr, "", "OpenBao address (default: auto-detect)");
  addStringFlag(*cmd, "name", flags.name, "", "Stack name to target");
  cmd->action = [](Context& ctx, Command&, const std::vector<std::string>&) { return runInit(ctx, initFlags()); };
  addToParent(root, std::move(cmd));
}

void addRotateOIDC(Command& root) {
  auto cmd = newCommand("rotate-oidc", "manage", "Rotate the OIDC client secret",
                        lines({"Generate a new OIDC client secret, update it in OpenBao, and deliver",
                               "it once for pasting into your identity provider. The old secret is immediately",
                               "invalidated. The new secret is never written to disk.",
                               "",
                               "By default the secret is copied to the system clipboard if available."}));
  RotateOIDCOptions& flags = rotateOIDCFlags();
  addStringFlag(*cmd, "addr", flags.addr, "", "OpenBao address");
  addStringFlag(*cmd, "name", flags.name, "", "Stack name to target");
  addBoolFlag(*cmd, "clipboard", flags.clipboard, true, "Copy secret to clipboard instead of displaying");
  cmd->action = [](Context& ctx, Command&, const std::vector<std::string>&) {
    return runRotateOIDC(ctx, rotateOIDCFlags());
  };
  addToParent(root, std::move(cmd));
}

void addSecretsInit(Command& root) {
  auto cmd = newCommand("secrets-init", "setup", "Guided setup for project secrets in OpenBao",
                        lines({"Walk through setting up a KV v2 secrets structure for a project.",
                               "Import secrets from .env files or interactive input. Creates consistent",
                               "path naming across environments.",
                               "",
                               "All flags are optional — without them, the command guides you interactively."}));
  SecretsInitOptions& flags = secretsInitFlags();
  addStringFlag(*cmd, "addr", flags.addr, "", "OpenBao address");
  addStringFlag(*cmd, "name", flags.name, "", "Stack name to target");
  addStringFlag(*cmd, "project", flags.project, "", "Project name");
  addListFlag(*cmd, "env", flags.envs, "Environment names (comma-separated)");
  addStringFlag(*cmd, "env-file", flags.envFile, "", "Path to .env file to import");
  cmd->action = [](Context& ctx, Command&, const std::vector<std::string>&) {
    return runSecretsInit(ctx, secretsInitFlags());
  };
  addToParent(root, std::move(cmd));
}

void addStatus(Command& root) {
  auto cmd = newCommand("status", "manage", "Show OpenBao health and configuration status",
                        lines({"Report the current state of the OpenBao instance including seal status,",
                               "version, HA mode, and optionally authenticated details like mounted",
                               "engines and auth methods. No secrets are ever displayed.",
                               "",
                               "When run without --addr or --name, shows a summary of all discovered stacks."}));
  cmd->aliases = {"list"};
  StatusOptions& flags = statusFlags();
  addBoolFlag(*cmd, "json", flags.json, false, "Output as JSON");
  addStringFlag(*cmd, "addr", flags.addr, "", "OpenBao address");
  addStringFlag(*cmd, "name", flags.name, "", "Stack name to target");
  cmd->action = [](Context& ctx, Command&, const std::vector<std::string>&) { return runStatus(ctx, statusFlags()); };
  addToParent(root, std::move(cmd));
}

// `help [command]`: the help of the command the words name.
void addHelp(Command& root) {
  auto cmd = newCommand("help [command]", "", "Help about any command",
                        lines({"Help provides help for any command in the application.",
                               "Simply type " + root.name() + " help [path to command] for full details."}));
  cmd->action = [](Context& ctx, Command& self, const std::vector<std::string>& args) -> Result<> {
    Command& top = self.root();
    Lookup lookup = findCommand(top, args);
    if (lookup.error) {
      std::string topics;
      for (const auto& arg : args) {
        bool plain = arg.find_first_of("`\n\r\t") == std::string::npos;
        topics += (topics.empty() ? "" : " ") + (plain ? "`" + arg + "`" : goQuote(arg));
      }
      ctx.console.flush();
      ctx.console.err() << "Unknown help topic [" << topics << "]\n" << usageText(top);
      return {};
    }
    return writeOut(ctx, helpText(*lookup.command));
  };
  addToParent(root, std::move(cmd));
}

// The hidden commands the completion scripts call.
void addCompletionRequests(Command& root) {
  for (auto [name, descriptions] : {std::pair{"__complete", Descriptions::Shown},
                                    std::pair{"__completeNoDesc", Descriptions::Omitted}}) {
    auto cmd = newCommand(std::string(name) + " [command-line]", "",
                          "Request shell completion choices for the specified command-line",
                          lines({"Answers a completion script: prints the candidates for the last word of",
                                 "the command line, one a line, then a line \":<directive>\"."}));
    cmd->visibility = Visibility::Hidden;
    cmd->flagParsing = FlagParsing::Disabled;
    cmd->flagsInUseLine = FlagsInUseLine::Omitted;
    cmd->argsCheck = [](const Command&, const std::vector<std::string>& args) -> Result<> {
      if (args.empty()) return fail("requires at least 1 arg(s), only received 0");
      return {};
    };
    cmd->action = [descriptions](Context& ctx, Command& self, const std::vector<std::string>& args) {
      Command& top = self.root();
      return writeOut(ctx, formatAnswer(completeWords(top, args), descriptions));
    };
    addToParent(root, std::move(cmd));
  }
}

void bindGuidedMenu(Command& root) {
  root.action = [](Context& ctx, Command& self, const std::vector<std::string>&) {
    MenuHooks hooks;
    hooks.printHelp = [&ctx, &self] { ctx.console.out() << helpText(self); };
    hooks.runCommand = [&ctx, &self](std::string_view name) -> std::optional<Result<>> {
      for (const auto& child : self.children) {
        if (child->visibility == Visibility::Listed && child->name() == name) {
          return child->action(ctx, *child, {});
        }
      }
      return std::nullopt;
    };
    return runGuidedMenu(ctx, hooks);
  };
}

}  // namespace

std::unique_ptr<Command> buildCommandTree(std::string_view version) {
  auto root = newCommand("keepctl", "", "Hardened OpenBao deployment and management CLI",
                         lines({"keepctl is a security-focused CLI for deploying, initializing,",
                                "and managing a self-hosted OpenBao secrets vault.",
                                "",
                                "It enforces secure patterns: secrets are never written to disk,",
                                "never passed as CLI arguments, and displayed only once when needed.",
                                "",
                                "Getting started:",
                                "  Run 'keepctl' with no arguments for a guided menu that detects",
                                "  your current state and walks you through setup step by step."}));
  bindGuidedMenu(*root);

  // Registration order; help lists commands by name, so it is not visible there.
  addSetupOIDC(*root);
  addCompletion(*root);
  addDeploy(*root);
  addInit(*root);
  root->groups = {{"setup", "Setup Commands:"}, {"manage", "Management Commands:"}, {"util", "Utility Commands:"}};
  addRotateOIDC(*root);
  addSecretsInit(*root);
  addStatus(*root);

  // What the command-line layer adds at run time.
  addHelp(*root);
  addCompletionRequests(*root);
  addBoolFlag(*root, "help", root->helpFlag, false, "help for " + root->name(), 'h');
  root->version = version;
  addBoolFlag(*root, "version", root->versionFlag, false, "version for " + root->name(), 'v');
  return root;
}

}  // namespace keepctl::shell
