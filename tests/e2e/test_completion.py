"""Shell completion: the scripts, the answers to their requests, and tab
completion in real bash, zsh and fish sessions."""

import os
import shutil
import subprocess
import time

import pexpect
import pyte
import pytest

from conftest import KEEPCTL

SHELLS = ["bash", "zsh", "fish", "powershell"]

ROOT_CANDIDATES = [
    "backup\tBack up a stack into one encrypted file",
    "completion\tGenerate shell tab completion scripts",
    "deploy\tDeploy a fresh OpenBao Docker Compose stack",
    "help\tHelp about any command",
    "init\tInitialize a fresh OpenBao instance",
    "logs\tShow the OpenBao server's container logs",
    "recover-root\tMake a new root token from the recovery keys",
    "remove\tStop a stack and move its folder aside",
    "restore\tRebuild a stack from a backup file",
    "rotate-oidc\tRotate the OIDC client secret",
    "secrets-init\tGuided setup for project secrets in OpenBao",
    "setup-oidc\tConfigure OIDC, create admin policy, and optionally revoke root token",
    "status\tShow OpenBao health and configuration status",
    "upgrade\tUpgrade a stack to another OpenBao release",
]


@pytest.mark.parametrize("shell", SHELLS)
def test_completion_writes_a_script(sandbox, shell):
    result = sandbox.run("completion", shell)
    assert result.returncode == 0
    assert result.stderr == ""
    assert "__complete" in result.stdout
    assert "keepctl" in result.stdout
    assert result.stdout.endswith("\n")


def test_scripts_differ_per_shell(sandbox):
    scripts = {shell: sandbox.run("completion", shell).stdout for shell in SHELLS}
    assert len(set(scripts.values())) == len(SHELLS)


def test_bash_script_functions_are_named_after_the_program(sandbox):
    script = sandbox.run("completion", "bash").stdout
    assert "__start_keepctl()" in script
    assert "complete -o default -F __start_keepctl keepctl" in script


@pytest.mark.parametrize("shell,check", [
    ("bash", ["bash", "-n"]),
    ("zsh", ["zsh", "-n"]),
    ("fish", ["fish", "--no-execute"]),
])
def test_script_parses_in_its_shell(sandbox, tmp_path, shell, check):
    script = tmp_path / f"keepctl.{shell}"
    script.write_text(sandbox.run("completion", shell).stdout)
    result = subprocess.run([*check, str(script)], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr


# (words after __complete, expected candidate lines, expected directive)
REQUESTS = [
    ([""], ROOT_CANDIDATES, 4),
    (["s"], [c for c in ROOT_CANDIDATES if c.startswith("s")], 4),
    (["x"], [], 4),
    (["completion", ""], ["bash", "zsh", "fish", "powershell"], 4),
    (["completion", "f"], ["fish"], 4),
    (["completion", "bash", ""], [], 0),
    (["help", "st"], [c for c in ROOT_CANDIDATES if c.startswith("st")], 4),
    (["help", "status", ""], [], 4),
    # restore names one file (the shell offers file names), then nothing more.
    (["restore", ""], [], 0),
    (["restore", "a.keepctl-backup", ""], [], 4),
    (["backup", "--out", ""], [], 16),
    (["-"], ["--help\thelp for keepctl", "-h\thelp for keepctl", "--version\tversion for keepctl",
             "-v\tversion for keepctl"], 4),
    (["status", "--"], ["--addr\tOpenBao address", "--help\thelp for status", "--json\tOutput as JSON",
                        "--name\tStack name to target"], 4),
    # A flag already given is not offered again, unless it adds to a list.
    (["status", "--json", "--"], ["--addr\tOpenBao address", "--help\thelp for status",
                                  "--name\tStack name to target"], 4),
    (["secrets-init", "--env", "dev", "--env"], ["--env\tEnvironment names (comma-separated)",
                                                 "--env-file\t.env file to import, or ENV=PATH per environment"], 4),
    (["secrets-init", "--env-file", "prod=a", "--yes", "--"],
     ["--addr\tOpenBao address", "--env\tEnvironment names (comma-separated)",
      "--env-file\t.env file to import, or ENV=PATH per environment", "--help\thelp for secrets-init",
      "--name\tStack name to target", "--project\tProject name",
      "--replace\tDelete stored keys that are not in the import"], 4),
    (["bootstrap", "--ad"], ["--addr\tOpenBao address (default: auto-detect)",
                             "--admin-group\tIdP group for admin access (prompted if empty)"], 4),
    # Other flag values are the shell's to complete (file names); --dir takes
    # folders only; commands without positional arguments offer no files.
    (["deploy", "--site-url", ""], [], 0),
    (["secrets-init", "--env-file", ""], [], 0),
    (["deploy", "--dir", ""], [], 16),
    (["deploy", "--dir=/t"], [], 0),
    (["deploy", ""], [], 4),
    (["deploy", "stray", ""], [], 4),
    (["status", "--json", ""], [], 4),
    (["status", "--name", ""], [], 4),
    # A release or a line count is typed: no file names for them.
    (["upgrade", "--version", ""], [], 4),
    (["logs", "--tail", ""], [], 4),
    (["upgrade", "--"], ["--help\thelp for upgrade", "--name\tStack name to target",
                         "--version\tOpenBao release to run (X.Y.Z; default 2.7.2)"], 4),
    # upgrade's --version names a release: the flags after it are still offered.
    (["upgrade", "--version", "2.6.0", "--"], ["--help\thelp for upgrade", "--name\tStack name to target"], 4),
    (["bogus", ""], [], 0),
    # After --help or --version there is nothing left to complete.
    (["deploy", "--help", ""], [], 4),
    (["--version", ""], [], 4),
]


@pytest.mark.parametrize("words,candidates,directive", REQUESTS,
                         ids=[repr(" ".join(case[0])) for case in REQUESTS])
def test_complete_request(sandbox, words, candidates, directive):
    result = sandbox.run("__complete", *words)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "".join(c + "\n" for c in candidates) + f":{directive}\n"


@pytest.mark.parametrize("command", ["status", "init", "setup-oidc", "bootstrap", "rotate-oidc", "secrets-init",
                                     "upgrade", "remove", "logs", "recover-root"])
def test_name_completes_the_stacks_in_the_stacks_folder(sandbox, command):
    stacks = sandbox.home / "stacks"
    sandbox.make_stack(stacks, "", 8300)
    sandbox.make_stack(stacks, "alpha", 8301)
    sandbox.make_stack(stacks, "beta", 8302)
    sandbox.make_stack(stacks, "alpine", 0)
    sandbox.write_config({"stacks_dir": str(stacks)})
    every = sandbox.run("__complete", command, "--name", "")
    assert every.stdout == "alpha\tport 8301\nalpine\nbeta\tport 8302\n:4\n"
    some = sandbox.run("__completeNoDesc", command, "--addr", "x", "--name", "al")
    assert some.stdout == "alpha\nalpine\n:4\n"


HOSTILE_STACKS = ["a;touch PWNED", "ab$(touch PWNED2)", "a b", "A-upper", "a\x1b[2J"]


def test_name_offers_only_names_a_stack_can_have(sandbox):
    stacks = sandbox.home / "stacks"
    for name in HOSTILE_STACKS:
        sandbox.make_stack(stacks, name, 8400)
    sandbox.make_stack(stacks, "alpha", 8301)
    sandbox.write_config({"stacks_dir": str(stacks)})
    assert sandbox.run("__completeNoDesc", "status", "--name", "a").stdout == "alpha\n:4\n"


def test_hostile_stack_folder_never_becomes_a_command(sandbox, shell_env):
    if shutil.which("bash") is None:
        pytest.skip("bash is not installed")
    env, work = shell_env
    # Another user of the host made this folder; it is the only name that
    # starts with "ab", so a completion would insert it whole.
    sandbox.make_stack(sandbox.home / "stacks", "ab;touch PWNED", 8400)
    session = bash_session(env, work)
    try:
        session.child.send("keepctl status --name ab\t")
        session.child.send("#END")
        session.wait_for(lambda text: "--name ab#END" in text, "the line left as typed")
        session.child.send("\x15keepctl status --name ab\t\r")
        session.child.send("echo DONE-$((1+1))\r")
        session.wait_for(lambda text: "DONE-2" in text, "DONE-2")
    finally:
        session.close()
    assert not (work / "PWNED").exists()


def test_name_of_a_new_stack_is_not_completed(sandbox):
    stacks = sandbox.home / "stacks"
    sandbox.make_stack(stacks, "alpha", 8301)
    sandbox.write_config({"stacks_dir": str(stacks)})
    assert sandbox.run("__complete", "deploy", "--name", "").stdout == ":0\n"


def test_complete_request_without_descriptions(sandbox):
    result = sandbox.run("__completeNoDesc", "s")
    assert result.stdout == "secrets-init\nsetup-oidc\nstatus\n:4\n"


# ---- real shells ----------------------------------------------------------

class ShellSession:
    """An interactive shell on a pseudo-terminal, its screen kept by pyte."""

    ROWS, COLS = 30, 150

    def __init__(self, argv, env, cwd):
        self.child = pexpect.spawn(argv[0], argv[1:], env=env, cwd=str(cwd), encoding="utf-8",
                                   codec_errors="replace", dimensions=(self.ROWS, self.COLS), timeout=15)
        self.screen = pyte.Screen(self.COLS, self.ROWS)
        self.stream = pyte.Stream(self.screen)

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def wait_for(self, condition, what, limit=15):
        """Reads output until condition(screen text) holds."""
        deadline = time.monotonic() + limit
        while not condition(self.text()):
            if time.monotonic() > deadline:
                raise AssertionError(f"screen never showed {what}:\n{self.text()}")
            try:
                self.stream.feed(self.child.read_nonblocking(4096, timeout=0.2))
            except pexpect.TIMEOUT:
                pass

    def run(self, lines, done_command, done_output):
        for line in lines:
            self.child.send(line + "\r")
        self.child.send(done_command + "\r")
        self.wait_for(lambda text: done_output in text, done_output)
        # Start from a blank screen so only what follows is inspected.
        self.screen.reset()

    def close(self):
        self.child.terminate(force=True)


def bash_session(env, cwd):
    session = ShellSession(["bash", "--norc", "--noprofile"], env, cwd)
    session.run(["PS1='READY> '", "source <(keepctl completion bash)"], "echo SET-$((20+1))", "SET-21")
    return session


def zsh_session(env, cwd):
    session = ShellSession(["zsh", "-f"], env, cwd)
    session.run(["PS1='READY> '", "autoload -U compinit && compinit -u", "source <(keepctl completion zsh)"],
                "echo SET-$((20+1))", "SET-21")
    return session


def fish_session(env, cwd):
    session = ShellSession(["fish", "--no-config", "--private"], env, cwd)
    session.run(["function fish_prompt; echo -n 'READY> '; end", "set -g fish_autosuggestion_enabled 0",
                 "keepctl completion fish | source"], "echo SET-(math 20+1)", "SET-21")
    return session


SESSIONS = {"bash": bash_session, "zsh": zsh_session, "fish": fish_session}

# bash lists ambiguous candidates on the second tab; zsh and fish on the first.
LIST_KEYS = {"bash": "\t\t", "zsh": "\t", "fish": "\t"}

# (typed line, "list" with the texts shown, or "insert" with the line that results)
TYPED = [
    ("keepctl completion ", "list", ["bash", "zsh", "fish", "powershell"]),
    ("keepctl s", "list", ["secrets-init", "setup-oidc", "status",
                          "Guided setup for project secrets in OpenBao"]),
    ("keepctl secrets-init --env", "list", ["--env-file", "Environment names (comma-separated)"]),
    ("keepctl compl", "insert", "keepctl completion "),
    ("keepctl completion z", "insert", "keepctl completion zsh "),
    # Aliases are not offered, and where commands are expected no file names
    # are either, although the working folder holds limits.txt.
    ("keepctl li", "insert", "keepctl li"),
    # --dir offers folders only: the one folder is inserted although a file
    # sits next to it; --env-file offers files; no files where none is taken.
    ("keepctl deploy --dir sta", "insert", "keepctl deploy --dir stacks-here/"),
    ("keepctl deploy --dir ", "insert", "keepctl deploy --dir stacks-here/"),
    ("keepctl secrets-init --env-file lim", "insert", "keepctl secrets-init --env-file limits.txt "),
    ("keepctl status lim", "insert", "keepctl status lim"),
    # --name offers the stacks of the stacks folder.
    ("keepctl status --name ", "list", ["alpha", "beta"]),
    ("keepctl init --name be", "insert", "keepctl init --name beta "),
    ("keepctl rotate-oidc --name al", "insert", "keepctl rotate-oidc --name alpha "),
]


@pytest.fixture
def shell_env(sandbox):
    os.symlink(KEEPCTL, sandbox.bin / "keepctl")
    work = sandbox.home / "work"
    (work / "stacks-here").mkdir(parents=True)
    (work / "limits.txt").write_text("")
    stacks = sandbox.home / "stacks"
    for name, port in (("", 8300), ("alpha", 8301), ("beta", 8302)):
        sandbox.make_stack(stacks, name, port)
    sandbox.write_config({"stacks_dir": str(stacks)})
    env = dict(sandbox.env)
    env.update({"XDG_DATA_HOME": str(sandbox.home / ".local" / "share"), "ZDOTDIR": str(sandbox.home),
                "HISTFILE": str(sandbox.home / ".history")})
    return env, work


@pytest.mark.parametrize("typed,kind,expected", TYPED, ids=[case[0] for case in TYPED])
@pytest.mark.parametrize("shell", sorted(SESSIONS))
def test_tab_completion(shell_env, shell, typed, kind, expected):
    if shutil.which(shell) is None:
        pytest.skip(f"{shell} is not installed")
    env, work = shell_env
    session = SESSIONS[shell](env, work)
    try:
        if kind == "list":
            session.child.send(typed + LIST_KEYS[shell])
            session.wait_for(lambda text: all(item in text for item in expected), expected)
        else:
            session.child.send(typed + "\t")
            # Mark the end of the line so trailing blanks on it are visible.
            session.child.send("#END")
            session.wait_for(lambda text: expected + "#END" in text, repr(expected + "#END"))
    finally:
        session.close()


@pytest.mark.parametrize("shell", sorted(SESSIONS))
def test_tab_completion_lists_no_hidden_or_unrelated_names(shell_env, shell):
    env, work = shell_env
    session = SESSIONS[shell](env, work)
    try:
        session.child.send("keepctl s" + LIST_KEYS[shell])
        session.wait_for(lambda text: "status" in text and "setup-oidc" in text, "the s-commands")
        session.child.send("#END")
        session.wait_for(lambda text: "#END" in text, "#END")
        assert "deploy" not in session.text()
        assert "__complete" not in session.text()
    finally:
        session.close()
