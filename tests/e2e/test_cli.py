"""The command tree as operators meet it: help layout, version, aliases,
flags reaching the workflows, and the error report with its exit status."""

import json
import socket

import pytest

ROOT_HELP = """\
keepctl is a security-focused CLI for deploying, initializing,
and managing a self-hosted OpenBao secrets vault.

It enforces secure patterns: secrets are never written to disk,
never passed as CLI arguments, and displayed only once when needed.

Getting started:
  Run 'keepctl' with no arguments for a guided menu that detects
  your current state and walks you through setup step by step.

Usage:
  keepctl [flags]
  keepctl [command]

Setup Commands:
  deploy       Deploy a fresh OpenBao Docker Compose stack
  init         Initialize a fresh OpenBao instance
  secrets-init Guided setup for project secrets in OpenBao
  setup-oidc   Configure OIDC, create admin policy, and optionally revoke root token

Management Commands:
  backup       Back up a stack into one encrypted file
  logs         Show the OpenBao server's container logs
  recover-root Make a new root token from the recovery keys
  remove       Stop a stack and move its folder aside
  restore      Rebuild a stack from a backup file
  rotate-oidc  Rotate the OIDC client secret
  status       Show OpenBao health and configuration status
  upgrade      Upgrade a stack to another OpenBao release

Utility Commands:
  completion   Generate shell tab completion scripts

Additional Commands:
  help         Help about any command

Flags:
  -h, --help      help for keepctl
  -v, --version   version for keepctl

Use "keepctl [command] --help" for more information about a command.
"""

# Help of a few subcommands: aliases, typed flags, a non-zero default, and a
# use line that leaves out the flags marker.
SUBCOMMAND_HELP = {
    "status": """\
Report the current state of the OpenBao instance including seal status,
version, HA mode, and optionally authenticated details like mounted
engines and auth methods. No secrets are ever displayed.

When run without --addr or --name, shows a summary of all discovered stacks,
probed at once; with --json, one JSON array of the stacks: name, folder,
port, local address, site URL and what the probe found (reachable,
initialized, sealed, version, or the error), and its release with
release_line_end: null while its line is maintained, else the day it ended.
A stack on an ended line is marked with the command that upgrades it.
With --addr or --name, --json prints the server's seal status unchanged.

Usage:
  keepctl status [flags]

Aliases:
  status, list

Flags:
      --addr string   OpenBao address
  -h, --help          help for status
      --json          Output as JSON
      --name string   Stack name to target
""",
    "rotate-oidc": """\
Generate a new OIDC client secret, update it in OpenBao, and deliver
it once for pasting into your identity provider. The old secret is immediately
invalidated. The new secret is never written to disk.

By default the secret is copied to the system clipboard if available.

Usage:
  keepctl rotate-oidc [flags]

Flags:
      --addr string             OpenBao address
      --clipboard               Copy secret to clipboard instead of displaying (default true)
      --credentials-to-stdout   Write one-time credentials to standard output when no terminal can show them
  -h, --help                    help for rotate-oidc
      --name string             Stack name to target
""",
    "deploy": """\
Generate configuration files, create an unseal key, and start the
OpenBao Docker Compose stack. Supports multiple stacks with unique
container names, ports, and subdomains.

When run without flags, guides you through the setup interactively.

The stack runs OpenBao 2.7.2, the release keepctl is tested with;
--version X.Y.Z runs another (2.6.0 or later).

Usage:
  keepctl deploy [flags]

Flags:
      --credentials-to-stdout   Write one-time credentials to standard output when no terminal can show them
      --dir string              Target stacks directory
  -h, --help                    help for deploy
      --name string             Stack name (empty for root instance)
      --port int                Host port to expose OpenBao on
      --site-url string         Public URL for the OpenBao instance
      --version string          OpenBao release to run (X.Y.Z; default 2.7.2)
""",
    "secrets-init": """\
Walk through setting up a KV v2 secrets structure for a project.
Import secrets from .env files or interactive input. Creates consistent
path naming across environments.

Each path is read before anything is written: the summary shows which keys
are new, changed, unchanged or not in the import. Stored keys that are not
in the import are kept (merge) unless you choose to replace them, and a
write is refused if someone changed its path after it was read.

--env-file may be given once per environment as ENV=PATH, e.g.
  --env-file prod=.env.prod --env-file dev=.env.dev
and a plain PATH serves every environment without a file of its own
(write ./a=b.env for a file whose name holds "=").

All flags are optional — without them, the command guides you interactively.
With its flags and BAO_TOKEN set, --yes answers the final question, and
deletes no stored key unless --replace is given too.

Usage:
  keepctl secrets-init [flags]

Flags:
      --addr string            OpenBao address
      --env strings            Environment names (comma-separated)
      --env-file stringArray   .env file to import, or ENV=PATH per environment
  -h, --help                   help for secrets-init
      --name string            Stack name to target
      --project string         Project name
      --replace                Delete stored keys that are not in the import
      --yes                    Write without asking for confirmation
""",
    "completion": """\
Generate shell completion scripts for keepctl.

To enable tab completion, add the output to your shell config:

  Bash:
    keepctl completion bash >> ~/.bashrc

  Zsh:
    keepctl completion zsh >> ~/.zshrc

  Fish:
    keepctl completion fish > ~/.config/fish/completions/keepctl.fish

  PowerShell:
    keepctl completion powershell >> $PROFILE

Usage:
  keepctl completion [bash|zsh|fish|powershell]

Flags:
  -h, --help   help for completion
""",
}


def closed_port():
    """A loopback port with nothing listening on it."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def usage_of(sandbox, *command):
    """The usage part of a command's help, as the error report repeats it."""
    help_text = sandbox.run(*command, "--help").stdout
    return help_text[help_text.index("Usage:"):]


def test_root_help_layout(sandbox):
    result = sandbox.run("--help")
    assert (result.returncode, result.stdout, result.stderr) == (0, ROOT_HELP, "")


@pytest.mark.parametrize("command", sorted(SUBCOMMAND_HELP))
def test_subcommand_help_layout(sandbox, command):
    result = sandbox.run(command, "--help")
    assert (result.returncode, result.stdout, result.stderr) == (0, SUBCOMMAND_HELP[command], "")


@pytest.mark.parametrize("spellings", [
    [["--help"], ["-h"], ["help"]],
    [["status", "--help"], ["status", "-h"], ["help", "status"], ["list", "--help"], ["help", "list"],
     ["status", "extra", "--help"], ["help", "status", "extra"]],
    [["setup-oidc", "--help"], ["bootstrap", "-h"], ["help", "bootstrap"]],
    [["help", "--help"], ["help", "help"]],
], ids=["root", "status", "setup-oidc", "help"])
def test_help_spellings_agree(sandbox, spellings):
    results = [sandbox.run(*args) for args in spellings]
    assert all(r.returncode == 0 and r.stderr == "" for r in results), [(r.args, r.stderr) for r in results]
    assert len({r.stdout for r in results}) == 1
    assert results[0].stdout.startswith(("keepctl", "Report", "Secure", "Help provides"))


def test_help_lists_only_the_public_commands(sandbox):
    text = sandbox.run("--help").stdout
    assert "__complete" not in text
    for command in ["deploy", "init", "secrets-init", "setup-oidc", "rotate-oidc", "status", "upgrade", "remove",
                    "logs", "completion", "help"]:
        assert f"\n  {command} " in text


def test_help_for_unknown_topic_points_to_root_usage(sandbox):
    result = sandbox.run("help", "bogus")
    assert result.returncode == 0
    assert result.stdout == ""
    assert result.stderr == "Unknown help topic [`bogus`]\n" + usage_of(sandbox)


@pytest.mark.parametrize("flag", ["--version", "-v"])
def test_version(sandbox, flag):
    result = sandbox.run(flag)
    assert (result.returncode, result.stdout, result.stderr) == (0, "keepctl version 0.1.3\n", "")
    # Version and help need no configuration: nothing is read or created.
    assert not any(sandbox.config_home.iterdir())


def test_help_wins_over_version(sandbox):
    assert sandbox.run("-v", "-h").stdout == ROOT_HELP


def error_message(result, follow_up):
    """The message of an error report: "Error: <message>", then follow_up (a usage
    or the hint), then the message again; all on standard error, exit status 1."""
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith("Error: "), result.stderr
    head, found, tail = result.stderr.partition("\n" + follow_up)
    assert found, result.stderr
    message = head[len("Error: "):]
    assert tail == message + "\n"
    return message


def follow_up_of(sandbox, usage_command):
    """What follows the message: the usage of usage_command, or (None) the unknown-command hint."""
    if usage_command is None:
        return "Run 'keepctl --help' for usage.\n"
    return usage_of(sandbox, *usage_command) + "\n"


# Messages only these tests check, word for word: (arguments, message, command
# whose usage follows).
ARGUMENT_ERRORS = [
    (["completion"], "accepts 1 arg(s), received 0", ["completion"]),
    (["completion", "bash", "zsh"], "accepts 1 arg(s), received 2", ["completion"]),
    (["completion", "tcsh"], 'invalid argument "tcsh" for "keepctl completion"', ["completion"]),
]


@pytest.mark.parametrize("args,message,usage_command", ARGUMENT_ERRORS,
                         ids=[" ".join(case[0]) for case in ARGUMENT_ERRORS])
def test_error_report(sandbox, args, message, usage_command):
    result = sandbox.run(*args)
    assert error_message(result, follow_up_of(sandbox, usage_command)) == message


# Flag and command-name errors, whose exact texts the unit tests of the parser
# and the command lookup own (shell_flags_test, shell_find_test). Here: that the
# words reach the right command's parser, whose usage follows (None: the
# unknown-command hint), and a piece of the message that names the fault.
NAMED_ERRORS = [
    (["bogus"], 'unknown command "bogus"', None),
    (["bogus", "status"], 'unknown command "bogus"', None),
    (["stat"], "Did you mean this?\n\tstatus\n", None),
    (["in"], "Did you mean this?\n\tinit\n", None),
    (["Deploi"], "Did you mean this?\n\tdeploy\n", None),
    (["--bogus"], "unknown flag: --bogus", []),
    (["-x"], "unknown shorthand flag: 'x'", []),
    # -v belongs to keepctl itself, not to its commands.
    (["-v", "status"], "unknown shorthand flag: 'v'", ["status"]),
    # The first fault in word order is the one reported.
    (["deploy", "--bogus=1", "--port", "x"], "unknown flag: --bogus", ["deploy"]),
    (["deploy", "--port", "x"], 'invalid argument "x" for "--port"', ["deploy"]),
    (["deploy", "--port=99999999999"], 'parsing "99999999999": value out of range', ["deploy"]),
    (["status", "--json=maybe"], 'invalid argument "maybe" for "--json"', ["status"]),
    (["list", "--addr"], "flag needs an argument: --addr", ["status"]),
    (["bootstrap", "--clipboard"], "unknown flag: --clipboard", ["setup-oidc"]),
    (["rotate-oidc", "--clipboard=no"], 'invalid argument "no" for "--clipboard"', ["rotate-oidc"]),
]


@pytest.mark.parametrize("args,piece,usage_command", NAMED_ERRORS, ids=[" ".join(case[0]) for case in NAMED_ERRORS])
def test_error_report_names_the_fault(sandbox, args, piece, usage_command):
    result = sandbox.run(*args)
    assert piece in error_message(result, follow_up_of(sandbox, usage_command))


def test_workflow_error_goes_through_the_report(sandbox):
    addr = f"http://127.0.0.1:{closed_port()}"
    result = sandbox.run("status", "--addr", addr)
    assert result.returncode == 1
    assert "Error" not in result.stdout
    first, _, rest = result.stderr.partition("\n")
    assert first.startswith("Error: ")
    message = first[len("Error: "):]
    assert addr in message
    assert rest == usage_of(sandbox, "status") + "\n" + message + "\n"


@pytest.mark.parametrize("value, message", [
    ("discovery=soon", 'KEEPCTL_TIMEOUTS: invalid duration "soon" for discovery (want a whole number of ms or s '
                       "from 1ms to 3600s, such as 300ms or 2s)"),
    ("clipboard=1s,retries=3", 'KEEPCTL_TIMEOUTS: unknown key "retries" '
                               "(known: discovery, clipboard, status-probe, menu-probe, signal-hold, group-list, "
                               "server-ready)"),
], ids=["bad-duration", "unknown-key"])
def test_bad_timeouts_variable_stops_every_command_before_it_runs(sandbox, fakebao, value, message):
    for args in (["status", "--addr", fakebao.addr], ["--version"]):
        result = sandbox.run(*args, env={"KEEPCTL_TIMEOUTS": value})
        assert result.returncode == 1
        assert result.stdout == ""
        assert result.stderr == f"Error: {message}\n{message}\n"
    assert fakebao.requests == []


def test_guided_menu_failure_shows_root_usage(sandbox):
    # The third answer that is no option ends the menu.
    result = sandbox.run_typed(input="7\n8\n9\n")
    assert result.returncode == 1
    assert result.stderr == ("Error: invalid choice: 9\n" + usage_of(sandbox) + "\ninvalid choice: 9\n")


def test_guided_menu_help_prints_root_help(sandbox):
    # With nothing set up the menu offers deploy, then help.
    result = sandbox.run_typed(input="2\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith(ROOT_HELP)


@pytest.mark.parametrize("alias,command,extra", [
    ("list", "status", []),
    ("bootstrap", "setup-oidc", ["--addr", "ADDR"]),
])
def test_alias_runs_its_command(sandbox, alias, command, extra):
    addr = f"http://127.0.0.1:{closed_port()}"
    extra = [addr if word == "ADDR" else word for word in extra]
    by_alias = sandbox.run(alias, *extra)
    by_name = sandbox.run(command, *extra)
    assert "unknown command" not in by_alias.stderr
    assert (by_alias.returncode, by_alias.stdout, by_alias.stderr) == \
           (by_name.returncode, by_name.stdout, by_name.stderr)


def test_subcommand_ignores_extra_words(sandbox):
    plain = sandbox.run("status")
    extra = sandbox.run("status", "one", "two", "deploy")
    assert (extra.returncode, extra.stdout, extra.stderr) == (plain.returncode, plain.stdout, plain.stderr)


@pytest.mark.parametrize("args", [
    ["status", "--addr", "ADDR"],
    ["status", "--addr=ADDR"],
    ["list", "word", "--addr", "ADDR", "more"],
    ["status", "--addr", "http://127.0.0.1:1", "--addr", "ADDR"],
])
def test_flag_value_reaches_the_workflow(sandbox, fakebao, args):
    args = [word.replace("ADDR", fakebao.addr) for word in args]
    result = sandbox.run(*args)
    assert result.returncode == 0, result.stderr
    assert any(request.path == "/v1/sys/seal-status" for request in fakebao.requests)
    assert fakebao.addr in result.stdout


@pytest.mark.parametrize("flag,is_json", [("--json", True), ("--json=true", True), ("--json=false", False),
                                          ("--json=0", False)])
def test_boolean_flag_values(sandbox, fakebao, flag, is_json):
    result = sandbox.run("status", "--addr", fakebao.addr, flag)
    assert result.returncode == 0, result.stderr
    try:
        json.loads(result.stdout)
        parsed = True
    except ValueError:
        parsed = False
    assert parsed == is_json


@pytest.mark.parametrize("name_flag,asks_for_name", [
    (["--name="], False),
    (["--name", ""], False),
    ([], True),
])
def test_deploy_knows_whether_name_was_given(sandbox, name_flag, asks_for_name):
    # A root instance exists, so deploy needs a name: it asks only when none was given.
    stacks = sandbox.home / "stacks"
    sandbox.make_stack(stacks, "", 8951)
    sandbox.write_config({"stacks_dir": str(stacks)})
    result = sandbox.run("deploy", *name_flag)
    assert ("Name for the new stack" in result.stdout) == asks_for_name
    assert sorted(path.name for path in stacks.iterdir()) == ["openbao"]
