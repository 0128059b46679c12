/*
 * Builds the keepctl command tree: a table of rows becomes child commands of the root, followed by
 * help and the hidden completion requests. A row pairs its declared flags with a function that
 * reads them into an options value, which is handed to the workflow when the command runs. The
 * root's own action is the guided menu, which can run a child directly, past flag parsing and the
 * argument check. The workflows come in by value and are moved into the actions, so the finished
 * tree owns what it runs. First-run steps are chained by passing one continuation function inside
 * the options of the step before it.
 */
#include "shell/command_tree.hpp"

#include <cerrno>
#include <initializer_list>
#include <ostream>

#include "server/openbao_release.hpp"
#include "shell/completion.hpp"
#include "shell/completion_scripts.hpp"
#include "shell/find.hpp"
#include "shell/flags.hpp"
#include "shell/help.hpp"
#include "shell/menu.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

// Joins the texts with line breaks and puts none at the end. An empty text in the middle makes a
// blank line: "a", "", "b" grows from "a" to "a\n" to "a\n\nb". Empty texts at the very start add
// nothing, because the break is only written once joined holds something.
std::string lines(std::initializer_list<std::string_view> text) {
  std::string joined;
  for (std::string_view line : text) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

// Sets the four texts and leaves the rest at Command's defaults: listed, flags parsed, any words
// accepted. There is no action yet, so the command is not runnable until the caller assigns one.
std::unique_ptr<Command> newCommand(std::string use, std::string group, std::string shortHelp, std::string longHelp) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->group = std::move(group);
  cmd->shortHelp = std::move(shortHelp);
  cmd->longHelp = std::move(longHelp);
  return cmd;
}

// "2.6" for a release line.
std::string lineName(const ReleaseLine& line) { return std::to_string(line.major) + "." + std::to_string(line.minor); }

// The name in the help text comes from cmd's use line, so use has to be set before this is called.
FlagSpec helpFlag(const Command& cmd) { return {FlagKind::Bool, "help", "false", "help for " + cmd.name(), 'h'}; }

// Every command answers -h/--help; added after its own flags.
Command& addToParent(Command& parent, std::unique_ptr<Command> cmd) {
  // Reads and extends the command before the next line moves it away; pushing the flag now also
  // keeps it behind the flags the caller has set.
  cmd->flags.push_back(helpFlag(*cmd));
  return parent.add(std::move(cmd));
}

// Argument check for a command that takes one word out of its validArgs. The count is tested
// first, so the loop below sees exactly one word and args[0] is that same word. With an empty
// validArgs it would refuse whatever is typed, so a row using it has to fill that list too.
Result<> exactlyOneValidArg(const Command& self, const std::vector<std::string>& args) {
  if (args.size() != 1) return failf("accepts 1 arg(s), received {}", args.size());
  for (const auto& arg : args) {
    if (std::find(self.validArgs.begin(), self.validArgs.end(), arg) == self.validArgs.end()) {
      // The message names the full path, such as "keepctl completion", and ends with whatever
      // suggestionText makes of the mistyped word.
      return failf("invalid argument {} for {}{}", quoteText(arg), quoteText(self.path()),
                   suggestionText(self, args[0]));
    }
  }
  return {};
}

// On every command that can make a one-time credential (init's keys, a new
// root token, a new OIDC client secret): without it, such a command refuses
// to run where no terminal can show the credential.
const FlagSpec kCredentialsToStdout{FlagKind::Bool, "credentials-to-stdout", "false",
                                    "Write one-time credentials to standard output when no terminal can show them"};

// The first run goes on from init to OIDC setup and from there to
// secrets-init; each step asks first.
Result<> continueToSecrets(Context& ctx, std::string_view addr) {
  // Only the address is carried over from the step before; the other options keep the defaults of
  // SecretsInitOptions. The call goes to runSecretsInit itself, not to the secretsInit workflow
  // given to buildCommandTree, so passing another workflow there does not change this step.
  SecretsInitOptions options;
  options.addr = std::string(addr);
  return runSecretsInit(ctx, options);
}

// Hands on the target that init or deploy already settled, together with the root token, so the
// stack and address are not resolved a second time here. As with continueToSecrets, the core
// function is called directly and not through the Workflows value.
Result<> continueToOIDC(Context& ctx, const Target& target, const Secret& rootToken) {
  SetupOIDCOptions options;
  // Keeps the chain going: the OIDC step receives the function that starts secrets-init. Without
  // this line the options would hold only their defaults and name no next step.
  options.setUpSecrets = continueToSecrets;
  return runSetupOIDCCore(ctx, target, rootToken, options);
}

// Writes text that is the whole point of a command, such as a script or a help page, and turns a
// failed write into an error, so the run ends with status 1 instead of looking complete.
Result<> writeOut(Context& ctx, std::string_view text) {
  std::ostream& out = ctx.console.out();
  out << text;
  // The stream may hold the text in its buffer, so a full disk or a closed pipe can show up only
  // at the flush; testing the stream before it would miss that.
  out.flush();
  // A stream can fail without errno being set; EIO then stands in, so the message does not
  // describe error 0, which means success.
  if (!out) return failf("write /dev/stdout: {}", systemError(errno != 0 ? errno : EIO).message());
  return {};
}

// One row of the command table: texts, flags, and what a run does. Every
// command also gets -h/--help after its own flags.
struct CommandEntry {
  // The first word is the command's name, the rest is shown in the usage line: "restore FILE" is
  // run as restore.
  std::string use;
  std::string group;
  std::string shortHelp;
  std::string longHelp;
  // The names here are the ones the row's action asks FlagValues for, so renaming a flag means
  // changing both places.
  std::vector<FlagSpec> flags;
  Action action;
  // From here on the fields have defaults and a row may leave them out. Rows use designated
  // initializers, which C++ requires in declaration order, so moving a field here means reordering
  // the rows that set it.
  std::vector<std::string> aliases = {};
  std::vector<std::string> validArgs = {};
  // Left empty, runCommandLine skips the check and the action receives whatever words were typed.
  ArgsCheck argsCheck = {};
  FlagsInUseLine flagsInUseLine = FlagsInUseLine::Shown;
  std::size_t fileArgs = 0;
};

// The action that runs workflow with the options value read from the run's flags.
template <class Options, class Read>
Action runs(Workflow<Options> workflow, Read read) {
  // Flags are read when the command runs, not when the table is built, so two runs of one tree
  // each get their own options value. The positional words are dropped here, which is why restore,
  // the row whose workflow needs its FILE word, has a lambda of its own.
  return [workflow = std::move(workflow), read](Context& ctx, Command&, const FlagValues& flags,
                                                const std::vector<std::string>&) { return workflow(ctx, read(flags)); };
}

// The commands in registration order (help lists them by name; completion
// scripts and some errors show this order).
std::vector<CommandEntry> commandTable(Workflows workflows) {
  // A vector built from a braced list copies its elements out of it, so whatever an action
  // captures must be copyable. Each member of workflows is moved into one row; a second row using
  // the same member would get a moved-from one.
  return {
      {.use = "setup-oidc",
       .group = "setup",
       .shortHelp = "Configure OIDC, create admin policy, and optionally revoke root token",
       .longHelp = lines({
           "Secure a fresh OpenBao instance by configuring OIDC authentication",
           "via any OpenID Connect provider, creating an admin policy bound to an",
           "IdP group, and optionally revoking the root token. After this, admin",
           "access is via OIDC.",
           "",
           "Sensitive values (root token, client secret) are entered via hidden",
           "prompts and never logged or written to disk.",
           "",
           "(Previously named 'bootstrap' — that alias still works.)",
       }),
       .flags = {{FlagKind::String, "admin-group", "", "IdP group for admin access (prompted if empty)"},
                 {FlagKind::String, "discovery-url", "", "OIDC discovery URL (prompted if empty)"},
                 {FlagKind::String, "client-id", "", "OIDC client ID (prompted if empty)"},
                 {FlagKind::String, "addr", "", "OpenBao address (default: auto-detect)"},
                 {FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 kCredentialsToStdout},
       .action = runs(std::move(workflows.setupOIDC),
                      [](const FlagValues& f) {
                        // The flags left empty stay empty strings here; asking for them is left to
                        // the workflow. The setUpSecrets function is what lets a directly typed
                        // setup-oidc go on to secrets-init, just as the run that starts from init
                        // does.
                        return SetupOIDCOptions{.adminGroup = f.text("admin-group"),
                                                .discoveryURL = f.text("discovery-url"),
                                                .clientID = f.text("client-id"),
                                                .addr = f.text("addr"),
                                                .name = f.text("name"),
                                                .setUpSecrets = continueToSecrets,
                                                .credentialsToStdout = f.boolean("credentials-to-stdout")};
                      }),
       .aliases = {"bootstrap"}},
      {.use = "completion [bash|zsh|fish|powershell]",
       .group = "util",
       .shortHelp = "Generate shell tab completion scripts",
       .longHelp = lines({
           "Generate shell completion scripts for keepctl.",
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
           "    keepctl completion powershell >> $PROFILE",
       }),
       .flags = {},
       // The guided menu may run this without arguments; there is nothing to write then.
       .action = [](Context& ctx, Command& self, const FlagValues&, const std::vector<std::string>& args) -> Result<> {
         // On the command line exactlyOneValidArg has already refused an empty list, but the menu
         // calls the action without that check, and args[0] on an empty vector would be undefined.
         if (args.empty()) return {};
         // The script is made for the root's name, taken from the tree at run time, so it follows
         // a change of the root's use line.
         auto script = completionScript(args[0], self.root().name());
         // A word without a script ends in success with no output. Typed words have passed the
         // check against completionShells() by now.
         if (!script) return {};
         return writeOut(ctx, *script);
       },
       .validArgs = completionShells(),
       .argsCheck = exactlyOneValidArg,
       .flagsInUseLine = FlagsInUseLine::Omitted},
      {.use = "deploy",
       .group = "setup",
       .shortHelp = "Deploy a fresh OpenBao Docker Compose stack",
       .longHelp = lines({
           "Generate configuration files, create an unseal key, and start the",
           "OpenBao Docker Compose stack. Supports multiple stacks with unique",
           "container names, ports, and subdomains.",
           "",
           "When run without flags, guides you through the setup interactively.",
           "",
           "The stack runs OpenBao " + std::string(kDefaultRelease) + ", the release keepctl is tested with;",
           "--version X.Y.Z runs another (" + lineName(kOldestSupportedLine) + ".0 or later).",
       }),
       .flags = {{FlagKind::String, "name", "", "Stack name (empty for root instance)"},
                 {FlagKind::Int, "port", "0", "Host port to expose OpenBao on"},
                 {FlagKind::String, "site-url", "", "Public URL for the OpenBao instance"},
                 {FlagKind::String, "dir", "", "Target stacks directory", '\0', ValueHint::Folders},
                 {FlagKind::String, "version", "",
                  "OpenBao release to run (X.Y.Z; default " + std::string(kDefaultRelease) + ")", '\0',
                  ValueHint::Typed},
                 kCredentialsToStdout},
       .action = runs(std::move(workflows.deploy),
                      [](const FlagValues& f) {
                        // nameGiven and versionGiven keep an explicit empty value apart from an
                        // absent flag: with --name "" the text is empty both times, but only the
                        // typed flag counts as given. The port has no such companion here, so
                        // --port 0 and no --port look the same to the workflow. The --version flag
                        // of this command is a String, so runCommandLine does not take it for a
                        // request to print keepctl's own version.
                        return DeployOptions{.name = f.text("name"),
                                             .nameGiven = f.given("name"),
                                             .port = f.number("port"),
                                             .siteURL = f.text("site-url"),
                                             .dir = f.text("dir"),
                                             .version = f.text("version"),
                                             .versionGiven = f.given("version"),
                                             .configureOIDC = continueToOIDC,
                                             .credentialsToStdout = f.boolean("credentials-to-stdout")};
                      })},
      {.use = "init",
       .group = "setup",
       .shortHelp = "Initialize a fresh OpenBao instance",
       .longHelp = lines({
           "Run operator init on an uninitialized OpenBao instance. Recovery keys",
           "and the root token are displayed ONCE and never written to disk.",
           "Save them to a password manager immediately.",
           "",
           "Without a terminal to show them on (standard output redirected and no",
           "controlling terminal), init refuses before changing anything unless",
           "--credentials-to-stdout is given.",
       }),
       .flags = {{FlagKind::String, "addr", "", "OpenBao address (default: auto-detect)"},
                 {FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 kCredentialsToStdout},
       .action = runs(std::move(workflows.init),
                      [](const FlagValues& f) {
                        // Passing continueToOIDC makes init the start of the first-run chain: init
                        // calls it with the target and the root token, and it in turn passes
                        // continueToSecrets to the OIDC step.
                        return InitOptions{.addr = f.text("addr"),
                                           .name = f.text("name"),
                                           .configureOIDC = continueToOIDC,
                                           .credentialsToStdout = f.boolean("credentials-to-stdout")};
                      })},
      {.use = "rotate-oidc",
       .group = "manage",
       .shortHelp = "Rotate the OIDC client secret",
       .longHelp = lines({
           "Generate a new OIDC client secret, update it in OpenBao, and deliver",
           "it once for pasting into your identity provider. The old secret is immediately",
           "invalidated. The new secret is never written to disk.",
           "",
           "By default the secret is copied to the system clipboard if available.",
       }),
       .flags = {{FlagKind::String, "addr", "", "OpenBao address"},
                 {FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 {FlagKind::Bool, "clipboard", "true", "Copy secret to clipboard instead of displaying"},
                 kCredentialsToStdout},
       .action = runs(std::move(workflows.rotateOIDC),
                      [](const FlagValues& f) {
                        // clipboard is declared with the default "true", so it arrives as true
                        // when the flag is not typed and has to be turned off explicitly.
                        return RotateOIDCOptions{.addr = f.text("addr"),
                                                 .name = f.text("name"),
                                                 .clipboard = f.boolean("clipboard"),
                                                 .credentialsToStdout = f.boolean("credentials-to-stdout")};
                      })},
      {.use = "secrets-init",
       .group = "setup",
       .shortHelp = "Guided setup for project secrets in OpenBao",
       .longHelp = lines({
           "Walk through setting up a KV v2 secrets structure for a project.",
           "Import secrets from .env files or interactive input. Creates consistent",
           "path naming across environments.",
           "",
           "Each path is read before anything is written: the summary shows which keys",
           "are new, changed, unchanged or not in the import. Stored keys that are not",
           "in the import are kept (merge) unless you choose to replace them, and a",
           "write is refused if someone changed its path after it was read.",
           "",
           "--env-file may be given once per environment as ENV=PATH, e.g.",
           "  --env-file prod=.env.prod --env-file dev=.env.dev",
           "and a plain PATH serves every environment without a file of its own",
           "(write ./a=b.env for a file whose name holds \"=\").",
           "",
           "All flags are optional — without them, the command guides you interactively.",
           "With its flags and BAO_TOKEN set, --yes answers the final question, and",
           "deletes no stored key unless --replace is given too.",
       }),
       .flags = {{FlagKind::String, "addr", "", "OpenBao address"},
                 {FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 {FlagKind::String, "project", "", "Project name"},
                 {FlagKind::StringList, "env", "[]", "Environment names (comma-separated)"},
                 {FlagKind::StringArray, "env-file", "[]", ".env file to import, or ENV=PATH per environment", '\0',
                  ValueHint::Files},
                 {FlagKind::Bool, "yes", "false", "Write without asking for confirmation"},
                 {FlagKind::Bool, "replace", "false", "Delete stored keys that are not in the import"}},
       .action = runs(std::move(workflows.secretsInit),
                      [](const FlagValues& f) {
                        // env and env-file are declared as different list kinds, yet both are read
                        // with list(). The env-file entries go on as typed: splitting ENV=PATH
                        // from a plain PATH is left to the workflow, so a word such as
                        // prod=.env.prod arrives there in one piece.
                        return SecretsInitOptions{.addr = f.text("addr"),
                                                  .name = f.text("name"),
                                                  .project = f.text("project"),
                                                  .envs = f.list("env"),
                                                  .envFiles = f.list("env-file"),
                                                  .yes = f.boolean("yes"),
                                                  .replace = f.boolean("replace")};
                      })},
      {.use = "status",
       .group = "manage",
       .shortHelp = "Show OpenBao health and configuration status",
       .longHelp = lines({
           "Report the current state of the OpenBao instance including seal status,",
           "version, HA mode, and optionally authenticated details like mounted",
           "engines and auth methods. No secrets are ever displayed.",
           "",
           "When run without --addr or --name, shows a summary of all discovered stacks,",
           "probed at once; with --json, one JSON array of the stacks: name, folder,",
           "port, local address, site URL and what the probe found (reachable,",
           "initialized, sealed, version, or the error), and its release with",
           "release_line_end: null while its line is maintained, else the day it ended.",
           "A stack on an ended line is marked with the command that upgrades it.",
           "With --addr or --name, --json prints the server's seal status unchanged.",
       }),
       .flags = {{FlagKind::Bool, "json", "false", "Output as JSON"},
                 {FlagKind::String, "addr", "", "OpenBao address"},
                 {FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames}},
       .action = runs(std::move(workflows.status),
                      [](const FlagValues& f) {
                        // The workflow gets no word on whether --addr or --name was typed, only
                        // their texts, so an explicit empty value and an absent flag are the same
                        // to it.
                        return StatusOptions{.json = f.boolean("json"), .addr = f.text("addr"), .name = f.text("name")};
                      }),
       .aliases = {"list"}},
      // Day-two work on one stack's folder: its release, its removal, its log.
      {.use = "upgrade",
       .group = "manage",
       .shortHelp = "Upgrade a stack to another OpenBao release",
       .longHelp = lines({
           "Offer a backup, then save a snapshot of the stack's data beside its",
           "unseal key (it takes a token, as backup does), change only the image tag",
           "in the stack's Compose file, pull the image, restart the stack and wait",
           "until the server reports the new version with its data. If it does not",
           "come up healthy in time, or comes up without its data, the previous",
           "Compose file is put back and the snapshot restored onto the previous",
           "release. Interrupted, it says where the stack stands and the command",
           "that finishes the roll-back.",
           "",
           "Without --version: to " + std::string(kDefaultRelease) + ", the release keepctl deploys. Before",
           "anything changes it says from which release to which, and whether the",
           "older release's line has ended.",
           "",
           "On a terminal, a stack without an audit log is offered one first: the",
           "audit device appended to config/bao.hcl and audit/ mounted in the",
           "Compose file, in use from the new release's start.",
           "",
           "Without --name: the stack holding the working folder, else the root",
           "instance, else the only stack.",
       }),
       .flags = {{FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 {FlagKind::String, "version", "",
                  "OpenBao release to run (X.Y.Z; default " + std::string(kDefaultRelease) + ")", '\0',
                  ValueHint::Typed}},
       .action = runs(std::move(workflows.upgrade),
                      [](const FlagValues& f) {
                        // There is no address to pass, because the command works on a stack's
                        // folder. versionGiven tells an explicitly typed empty --version from
                        // none, so the workflow need not take the empty text as a wish for the
                        // default release.
                        return UpgradeOptions{.name = f.text("name"),
                                              .version = f.text("version"),
                                              .versionGiven = f.given("version")};
                      })},
      {.use = "recover-root",
       .group = "manage",
       .shortHelp = "Make a new root token from the recovery keys",
       .longHelp = lines({
           "For a stack whose root token was revoked or lost: where its listener",
           "keeps the unauthenticated root generation off, keep config/bao.hcl as",
           "config/bao.hcl.before-recover-root, switch it on for the stack's",
           "listener and restart the stack; then start an attempt with a one-time",
           "password made here, ask for the recovery keys at hidden prompts up to",
           "the threshold, decode the new token and check it has the root policy.",
           "The original bao.hcl is put back byte for byte and the stack restarted",
           "whether or not a token was made, and root generation must be off again",
           "before the token is shown once and erased when saved. A wrong key is",
           "only reported at the threshold; then every key is asked again. Ctrl-C",
           "or end of input cancels the attempt on the server. Interrupted, it says",
           "where the stack stands; running it again puts a left-behind original",
           "back first.",
           "",
           "Without --name: the stack holding the working folder, else the root",
           "instance, else the only stack.",
       }),
       .flags = {{FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 kCredentialsToStdout},
       .action = runs(std::move(workflows.recoverRoot),
                      [](const FlagValues& f) {
                        // As with upgrade, the stack is chosen by name or folder and no address is
                        // passed: the work includes editing the stack's configuration and
                        // restarting it, which an address alone would not allow.
                        return RecoverRootOptions{.name = f.text("name"),
                                                  .credentialsToStdout = f.boolean("credentials-to-stdout")};
                      })},
      {.use = "remove",
       .group = "manage",
       .shortHelp = "Stop a stack and move its folder aside",
       .longHelp = lines({
           "Stop and remove the stack's container, then move its folder (data and",
           "unseal key included) into .removed/ in the stacks folder, named with",
           "the time of removal. Nothing is deleted. Type the stack's name to confirm.",
       }),
       .flags = {{FlagKind::String, "name", "", "Stack name to remove (required; root for the root instance)", '\0',
                  ValueHint::StackNames}},
       .action = runs(std::move(workflows.remove),
                      [](const FlagValues& f) { return RemoveOptions{.name = f.text("name")}; })},
      {.use = "logs",
       .group = "manage",
       .shortHelp = "Show the OpenBao server's container logs",
       .longHelp = lines({
           "Show the server container's logs through docker compose. On a terminal,",
           "control characters from the container are shown escaped.",
           "",
           "--audit shows the stack's audit log (audit/audit.log: every request and",
           "response, secrets HMAC'd) instead, through sudo when you may not read it;",
           "--tail and --follow work on it too, and --follow keeps going when the log",
           "is rotated.",
           "",
           "Without --name: the stack holding the working folder, else the root",
           "instance, else the only stack.",
       }),
       .flags = {{FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 {FlagKind::Bool, "follow", "false", "Keep showing new lines until interrupted", 'f'},
                 {FlagKind::String, "tail", "all", "Lines to show from the end of the logs, or all", '\0',
                  ValueHint::Typed},
                 {FlagKind::Bool, "audit", "false", "Show the stack's audit log instead of the container's"}},
       .action = runs(std::move(workflows.logs),
                      [](const FlagValues& f) {
                        // tail stays text because it holds either a number or the word "all", its
                        // default; nothing here checks it, so the workflow has to deal with a
                        // value that is neither.
                        return LogsOptions{.name = f.text("name"),
                                           .follow = f.boolean("follow"),
                                           .tail = f.text("tail"),
                                           .audit = f.boolean("audit")};
                      })},
      {.use = "backup",
       .group = "manage",
       .shortHelp = "Back up a stack into one encrypted file",
       .longHelp = lines({
           "Take a Raft snapshot of the stack's OpenBao (with your token) and put it, with",
           "the stack's docker-compose.yml, config/bao.hcl, stack.yaml and unseal key, into",
           "one file encrypted with a passphrase you choose (Argon2id and XChaCha20-Poly1305).",
           "",
           "The file is written owner-only into --out (default: the current folder) and",
           "appears only once complete; its path, size and SHA-256 are printed. Without",
           "the passphrase it cannot be restored.",
       }),
       .flags = {{FlagKind::String, "addr", "", "OpenBao address"},
                 {FlagKind::String, "name", "", "Stack name to target", '\0', ValueHint::StackNames},
                 {FlagKind::String, "out", "", "Folder for the backup file (default: the current folder)", '\0',
                  ValueHint::Folders}},
       .action = runs(std::move(workflows.backup),
                      [](const FlagValues& f) {
                        // An empty outDir is passed on as it is; choosing the current folder for
                        // it is the workflow's part.
                        return BackupOptions{.addr = f.text("addr"), .name = f.text("name"), .outDir = f.text("out")};
                      })},
      {.use = "restore FILE",
       .group = "manage",
       .shortHelp = "Rebuild a stack from a backup file",
       .longHelp = lines({
           "Open a file made by 'keepctl backup' (the passphrase is asked for), write the",
           "stack's folder and files as they were, start it, and restore the snapshot into",
           "the new server. An existing stack folder is never written over.",
           "",
           "The restored server holds the backed-up data, its tokens included; the",
           "temporary credentials the restore needs are never shown.",
       }),
       .flags = {{FlagKind::String, "name", "", "Name of the restored stack (default: the backed-up one)"},
                 {FlagKind::String, "dir", "", "Stacks directory (default: the configured one)", '\0',
                  ValueHint::Folders}},
       .action =
           [restore = std::move(workflows.restore)](Context& ctx, Command&, const FlagValues& f,
                                                    const std::vector<std::string>& args) {
             // The argument check below guarantees one word for a typed command. A caller that
             // goes past the check with an empty list, as runWithDefaults does, would make at(0)
             // throw std::out_of_range, so this action must not be started that way.
             return restore(ctx, RestoreOptions{.file = args.at(0),
                                                .name = f.text("name"),
                                                .nameGiven = f.given("name"),
                                                .dir = f.text("dir")});
           },
       .argsCheck = [](const Command&, const std::vector<std::string>& args) -> Result<> {
         // Only the count is tested. Whether the file exists or is a backup shows when the
         // workflow opens it, and an empty word "" still counts as one.
         if (args.size() != 1) return failf("accepts 1 arg(s), received {}", args.size());
         return {};
       },
       .fileArgs = 1},
  };
}

// Turns one table row into a child of root, moving its texts and functions out, so the entry is
// used up afterwards. Visibility and flag parsing are not part of a row: commands from the table
// are always listed and have their flags parsed. A new field in CommandEntry has no effect until
// it is carried over here.
void addEntry(Command& root, CommandEntry entry) {
  auto cmd =
      newCommand(std::move(entry.use), std::move(entry.group), std::move(entry.shortHelp), std::move(entry.longHelp));
  // Has to come before addToParent, which appends the help flag: assigning the list later would
  // wipe that flag out.
  cmd->flags = std::move(entry.flags);
  cmd->action = std::move(entry.action);
  cmd->aliases = std::move(entry.aliases);
  cmd->validArgs = std::move(entry.validArgs);
  cmd->argsCheck = std::move(entry.argsCheck);
  cmd->flagsInUseLine = entry.flagsInUseLine;
  cmd->fileArgs = entry.fileArgs;
  // Comes last because cmd is null after the move; whatever is still to be set would need the
  // reference that addToParent returns.
  addToParent(root, std::move(cmd));
}

// `help [command]`: the help of the command the words name.
void addHelp(Command& root) {
  // The group is empty, so help belongs to none of the root's titled groups.
  auto cmd = newCommand("help [command]", "", "Help about any command",
                        lines({
                            "Help provides help for any command in the application.",
                            "Simply type " + root.name() + " help [path to command] for full details.",
                        }));
  // Uses the same findCommand as runCommandLine, so a command path is looked up for help just as
  // it is when typed. The root is fetched through self at run time, and nothing from addHelp's
  // scope is captured.
  cmd->action = [](Context& ctx, Command& self, const FlagValues&, const std::vector<std::string>& args) -> Result<> {
    Command& top = self.root();
    Lookup lookup = findCommand(top, args);
    if (lookup.error) {
      std::string topics;
      for (const auto& arg : args) {
        // A word is put in backquotes unless it holds a backquote, line break, carriage return or
        // tab, which would garble that form; quoteText handles those. The words foo and bar give
        // two backquoted words with one blank between them. Other control characters still count
        // as plain here and are covered by escapeControl.
        bool plain = arg.find_first_of("`\n\r\t") == std::string::npos;
        topics += (topics.empty() ? "" : " ") + (plain ? "`" + escapeControl(arg) + "`" : quoteText(arg));
      }
      // Standard output is flushed before anything goes to standard error, so earlier text is not
      // overtaken when both end on one terminal.
      ctx.console.flush();
      ctx.console.err() << "Unknown help topic [" << topics << "]\n" << usageText(top);
      // An unknown topic counts as handled: the result is success, so runCommandLine returns 0 and
      // adds no error report of its own.
      return {};
    }
    return writeOut(ctx, helpText(*lookup.command));
  };
  addToParent(root, std::move(cmd));
}

// The hidden commands the completion scripts call.
void addCompletionRequests(Command& root) {
  // Makes two commands that differ only in their name and in whether the answers carry
  // descriptions. Both names are called by the completion scripts, so changing one here means
  // changing the scripts as well.
  for (auto [name, descriptions] :
       {std::pair{"__complete", Descriptions::Shown}, std::pair{"__completeNoDesc", Descriptions::Omitted}}) {
    auto cmd = newCommand(std::string(name) + " [command-line]", "",
                          "Request shell completion choices for the specified command-line",
                          lines({
                              "Answers a completion script: prints the candidates for the last word of",
                              "the command line, one a line, then a line \":<directive>\".",
                          }));
    // Hidden keeps them out of help lists and suggestions, while findChild still finds them by
    // name.
    cmd->visibility = Visibility::Hidden;
    // The words belong to a command line that is still being typed. If they were parsed, an
    // unfinished flag such as --na could be refused, and a --help among them would print help
    // instead of candidates. The help flag that addToParent appends has no effect on these
    // commands for the same reason.
    cmd->flagParsing = FlagParsing::Disabled;
    cmd->flagsInUseLine = FlagsInUseLine::Omitted;
    // At least one word is needed because the last one is the word being completed. It may be
    // empty: a single "" has size 1 and passes.
    cmd->argsCheck = [](const Command&, const std::vector<std::string>& args) -> Result<> {
      if (args.empty()) return fail("requires at least 1 arg(s), only received 0");
      return {};
    };
    // descriptions is captured by value, since the loop variable is gone long before a run calls
    // this action.
    cmd->action = [descriptions](Context& ctx, Command& self, const FlagValues&, const std::vector<std::string>& args) {
      Command& top = self.root();
      // The candidates come from the same tree that runs the commands, so commands added to it are
      // known to completion without a second list.
      return writeOut(ctx, formatAnswer(completeWords(top, args), descriptions));
    };
    addToParent(root, std::move(cmd));
  }
}

// Gives the root an action, which makes it runnable: a bare keepctl then reaches this function in
// runCommandLine instead of the branch that prints help.
void bindGuidedMenu(Command& root) {
  root.action = [](Context& ctx, Command& self, const FlagValues&, const std::vector<std::string>&) {
    // The hooks hold references to ctx and self, so they are good only for the length of this
    // call; keeping a copy past runGuidedMenu would risk dangling references.
    MenuHooks hooks;
    hooks.printHelp = [&ctx, &self] { ctx.console.out() << helpText(self); };
    // The outer optional tells "no such command" from "ran and gave this result", so a failed run
    // is not taken for an unknown name. The return type is written out because the return
    // statements below have different types.
    hooks.runCommand = [&ctx, &self](std::string_view name, std::string_view addr,
                                     std::string_view stack) -> std::optional<Result<>> {
      for (const auto& child : self.children) {
        // Only listed commands match, and only by their name, not by an alias: "status" is found,
        // "list" is not. A command renamed in the table must be renamed in the menu's calls too.
        if (child->visibility != Visibility::Listed || child->name() != name) continue;
        // A fresh set for each call, so values put in for one menu choice do not carry over to the
        // next.
        FlagValues values = FlagValues::defaults(child->flags);
        // As if the operator had typed --addr or --name: the stack the menu showed.
        for (auto [flag, value] : {std::pair{"addr", addr}, std::pair{"name", stack}}) {
          // slot is null when the command does not declare the flag, and an empty value leaves the
          // default alone. For upgrade with an address and the stack web, addr has no slot and is
          // passed over, while name becomes web; completion declares neither flag and runs on its
          // defaults.
          if (FlagValues::Value* slot = values.slot(flag); slot != nullptr && !value.empty()) {
            *slot = std::string(value);
            // Without this mark the value would be there but count as not typed, and options
            // filled from given(), such as nameGiven for deploy, would be false.
            values.markGiven(flag);
          }
        }
        // Goes straight to the action with no words: neither parseFlags nor argsCheck runs. A
        // command the menu offers therefore has to have an action and accept an empty word list.
        return child->action(ctx, *child, values, {});
      }
      return std::nullopt;
    };
    return runGuidedMenu(ctx, hooks);
  };
}

}  // namespace

// Builds a complete tree for the caller to own. Commands live on the heap and are not copyable, so
// the children's parent pointers stay valid when the returned unique_ptr is moved, but not once
// the root is destroyed. workflows is taken by value and moved on into the table.
std::unique_ptr<Command> buildCommandTree(std::string_view version, Workflows workflows) {
  auto root = newCommand("keepctl", "", "Hardened OpenBao deployment and management CLI",
                         lines({
                             "keepctl is a security-focused CLI for deploying, initializing,",
                             "and managing a self-hosted OpenBao secrets vault.",
                             "",
                             "It enforces secure patterns: secrets are never written to disk,",
                             "never passed as CLI arguments, and displayed only once when needed.",
                             "",
                             "Getting started:",
                             "  Run 'keepctl' with no arguments for a guided menu that detects",
                             "  your current state and walks you through setup step by step.",
                         }));
  // May come before the children exist, because the menu's hook searches self.children only when
  // it is called.
  bindGuidedMenu(*root);

  // The ids must match the group texts of the table's rows: a row with group "manage" belongs
  // under "Management Commands:". The order here is the order in which help shows the groups.
  root->groups = {{"setup", "Setup Commands:"}, {"manage", "Management Commands:"}, {"util", "Utility Commands:"}};
  // Taken by reference and not const so that addEntry can move each row's contents out; the table
  // itself is a temporary that lives until the loop ends.
  for (CommandEntry& entry : commandTable(std::move(workflows))) addEntry(*root, std::move(entry));

  // What the command-line layer adds at run time.
  addHelp(*root);
  // Registered after the table's commands and help, so they come last in registration order.
  addCompletionRequests(*root);
  // The root does not pass through addToParent, so it gets its help flag here.
  root->flags.push_back(helpFlag(*root));
  root->version = version;
  // Being a Bool flag is what makes runCommandLine answer it with versionText. Only the root gets
  // this one; the flags named version on deploy and upgrade are Strings that take a release.
  root->flags.push_back({FlagKind::Bool, "version", "false", "version for " + root->name(), 'v'});
  return root;
}

}  // namespace keepctl
