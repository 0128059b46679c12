"""upgrade, remove and logs on a simulated Docker host: the stand-in `docker`
starts a fake OpenBao reporting the version written in the Compose file, and
can be told which versions never start."""

import json
import os
import signal
import socket
import subprocess
import urllib.request

import pexpect
import pytest

from deploy_helpers import COLS, PREFLIGHT, ROWS, attach_screen, finish, free_port
import prompts as ask
from realbao import CURRENT, OLDEST

# What deploy writes is the current pin; the fake runs any later tag as well.
OLD = CURRENT
NEW = ".".join(OLD.split(".")[:2] + [str(int(OLD.split(".")[2]) + 1)])
# An older release than the one deployed: the oldest pin.
OLDER = OLDEST


@pytest.fixture
def host(host, sandbox):
    # Started initialized and unsealed, as a stack in use is.
    host.set("fake_args", "")
    # An upgrade saves the data first, with the operator's token.
    sandbox.env["BAO_TOKEN"] = "root-token"
    return host


class Stack:
    def __init__(self, folder, port):
        self.dir, self.port = folder, port


@pytest.fixture
def stack(sandbox, host):
    """A stack "dev" deployed and running."""
    stacks = sandbox.root / "stacks"
    port = free_port()
    result = sandbox.run("deploy", "--name", "dev", "--port", str(port), "--site-url", f"http://127.0.0.1:{port}",
                         "--dir", str(stacks), input="n\n")
    assert result.returncode == 0, result.stdout + result.stderr
    return Stack(stacks / "openbao-dev", port)


def spawn(sandbox, *args):
    child = sandbox.spawn(*args, rows=ROWS, cols=COLS)
    return child, attach_screen(child)


def reported_version(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/v1/sys/seal-status", timeout=5) as answer:
        return json.loads(answer.read())["version"]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def stack_argvs(host):
    return [call["argv"] for call in host.stack_calls()]


# ---- upgrade ------------------------------------------------------------------


def test_upgrade_changes_only_the_tag_and_runs_the_new_version(sandbox, host, stack):
    compose = (stack.dir / "docker-compose.yml").read_bytes()
    assert f"image: openbao/openbao:{OLD}\n".encode() in compose
    child, screen = spawn(sandbox, "upgrade", "--name", "dev", "--version", NEW)
    child.expect_exact(ask.BACK_UP_FIRST)
    child.sendline("n")
    assert finish(child) == 0, screen.text()
    assert (stack.dir / "docker-compose.yml").read_bytes() == compose.replace(OLD.encode(), NEW.encode())
    assert reported_version(stack.port) == NEW
    calls = stack_argvs(host)
    assert calls[calls.index(["compose", "pull"]):][:2] == [["compose", "pull"], ["compose", "up", "-d"]]
    assert screen.shows(f"Image:  openbao/openbao:{OLD} -> openbao/openbao:{NEW}")
    # The wait shows its progress on a terminal.
    assert screen.shows(f"  Waiting for OpenBao {NEW}.") and screen.shows(". ready!")
    assert screen.shows(f"Stack 'dev' upgraded: OpenBao {NEW} is running (was {OLD}).")


def test_upgrade_backs_up_first_when_asked(sandbox, host, stack):
    child = sandbox.spawn("upgrade", "--name", "dev", "--version", NEW, env={"BAO_TOKEN": "root-token"}, rows=ROWS,
                          cols=COLS, timeout=30)
    screen = attach_screen(child)
    child.expect_exact(ask.BACK_UP_FIRST)
    child.sendline("")
    child.expect_exact(ask.BACKUP_PASSPHRASE)
    child.sendline("a long backup passphrase")
    child.expect_exact(ask.REPEAT_PASSPHRASE)
    child.sendline("a long backup passphrase")
    assert finish(child) == 0, screen.text()
    # The backup is of the chosen stack, taken before the image changed.
    backups = list(sandbox.home.glob("openbao-dev-*.keepctl-backup"))
    assert len(backups) == 1, screen.text()
    assert reported_version(stack.port) == NEW
    assert screen.shows(f"Stack 'dev' upgraded: OpenBao {NEW} is running (was {OLD}).")


def test_upgrade_without_a_terminal_shows_no_dots(sandbox, host, stack):
    result = sandbox.run("upgrade", "--name", "dev", "--version", NEW, input="n\n")
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"  Waiting for OpenBao {NEW} ready!\n" in result.stdout


def docker(sandbox, folder, *args):
    return subprocess.run([str(sandbox.bin / "docker"), *args], cwd=folder, env=sandbox.env,
                          capture_output=True, text=True, timeout=60)


# ---- a stack on a release line that has ended ---------------------------------------
# No 2.5 release can run here: the stand-in docker starts a fake reporting
# the Compose file's tag, as a 2.5.1 stack deployed before keepctl moved on.

ENDED = "2.5.1"
ENDED_MARK = f"{ENDED} (end of life since 2026-07-14: keepctl upgrade --name dev)"


@pytest.fixture
def ended(sandbox, host, stack):
    compose = stack.dir / "docker-compose.yml"
    compose.write_text(compose.read_text().replace(f"openbao/openbao:{OLD}", f"openbao/openbao:{ENDED}"))
    assert docker(sandbox, stack.dir, "compose", "up", "-d").returncode == 0
    assert reported_version(stack.port) == ENDED
    return stack


def test_status_marks_a_stack_on_an_ended_line_with_its_upgrade(sandbox, host, ended):
    summary = sandbox.run("status")
    assert f"\n  {'dev':<20} unsealed     v{ENDED:<7}  localhost:{ended.port}  http://127.0.0.1:{ended.port}\n" \
           f"  {'':<20} {ENDED_MARK}\n" in summary.stdout, summary.stdout
    assert f"  Version:      {ENDED_MARK}\n" in sandbox.run("status", "--name", "dev").stdout
    [entry] = json.loads(sandbox.run("status", "--json").stdout)
    assert (entry["release"], entry["release_source"], entry["release_line_end"]) == (ENDED, "server", "2026-07-14")
    # The server stopped: the Compose file's tag still tells the release.
    assert docker(sandbox, ended.dir, "compose", "down").returncode == 0
    summary = sandbox.run("status")
    assert f"  {'dev':<20} port {ended.port:<5}  unreachable\n  {'':<20} {ENDED_MARK}\n" in summary.stdout
    [entry] = json.loads(sandbox.run("status", "--json").stdout)
    assert (entry["release"], entry["release_source"], entry["release_line_end"]) == \
        (ENDED, "compose_file", "2026-07-14")


# The commands that go on with the server warn once, naming the upgrade.
@pytest.mark.parametrize("command", [["init", "--name", "dev"], ["setup-oidc", "--name", "dev"]])
def test_init_and_setup_oidc_warn_of_an_ended_line_and_go_on(sandbox, host, ended, command):
    result = sandbox.run_typed(*command, input="\n")
    warning = ("  Warning: this server runs OpenBao 2.5.1; the 2.5 line reached its end of life on 2026-07-14. "
               "Upgrade it: keepctl upgrade --name dev\n")
    assert result.stdout.count(warning) == 1, result.stdout + result.stderr
    # It went on: init to the server's answer, setup-oidc to the root token question.
    if command[0] == "init":
        assert "Error: OpenBao is already initialized" in result.stderr
    else:
        assert ask.ROOT_TOKEN in result.terminal


def test_the_menu_offers_the_upgrade_and_upgrade_goes_to_keepctls_release(sandbox, host, ended):
    option = f"Upgrade stack 'dev' from OpenBao {ENDED} to {CURRENT} (end of life since 2026-07-14)"
    # Initialized, OIDC not seen: three steps, the upgrade, then help.
    menu = sandbox.run_typed(input="4\nn\n", timeout=60)
    assert f"  4) {option}\n  5) Show help\n" in menu.stdout, menu.stdout + menu.stderr
    assert menu.returncode == 0, menu.stdout + menu.stderr
    assert (f"Upgrading stack 'dev' from {ENDED} to {CURRENT} (the 2.5 line reached its end of life on "
            f"2026-07-14).\n") in menu.stdout
    assert f"Stack 'dev' upgraded: OpenBao {CURRENT} is running (was {ENDED}).\n" in menu.stdout
    assert reported_version(ended.port) == CURRENT
    assert f"image: openbao/openbao:{CURRENT}\n" in (ended.dir / "docker-compose.yml").read_text()
    # On a maintained line the menu offers no upgrade.
    again = sandbox.run_typed(input="4\n")
    assert "Upgrade stack" not in again.stdout and "  4) Show help\n" in again.stdout, again.stdout


# A stack that holds no data yet has nothing to save or restore: the old
# Compose file back is the whole roll-back. (With data: test_stack_real.py.)
def test_failed_upgrade_of_a_stack_without_data_puts_the_old_compose_file_back(sandbox, host, stack):
    host.set("fake_args", "--uninitialized")
    for args in (["compose", "down"], ["compose", "up", "-d"]):
        assert docker(sandbox, stack.dir, *args).returncode == 0
    before = len(stack_argvs(host))
    compose = (stack.dir / "docker-compose.yml").read_bytes()
    host.set("refuse", NEW)
    child, screen = spawn(sandbox, "upgrade", "--name", "dev", "--version", NEW)
    child.expect_exact(ask.BACK_UP_FIRST)
    child.sendline("n")
    assert finish(child) == 1
    assert (stack.dir / "docker-compose.yml").read_bytes() == compose
    assert reported_version(stack.port) == OLD
    changes = [argv for argv in stack_argvs(host)[before:] if argv[0] == "compose"]
    assert changes == [["compose", "pull"], ["compose", "up", "-d"], ["compose", "up", "-d"]]
    assert screen.shows("[1/4] No data to save: the server is not initialized")
    assert screen.shows(f"OpenBao {NEW} did not come up: the container stopped.")
    assert screen.shows(f"The upgrade was rolled back: stack 'dev' runs OpenBao {OLD} again.")
    assert screen.shows(f"Error: upgrade of stack 'dev' to {NEW} failed; rolled back to {OLD}")
    assert sorted(p.name for p in stack.dir.iterdir()) == ["audit", "config", "data", "docker-compose.yml", "secrets"]


def test_failed_pull_changes_nothing_that_runs(sandbox, host, stack):
    compose = (stack.dir / "docker-compose.yml").read_bytes()
    before = len(host.docker_calls())
    result = sandbox.run("upgrade", "--name", "dev", "--version", NEW, input="n\n",
                         env={"KEEPCTL_DOCKER_FAIL": "pull"})
    assert result.returncode == 1
    assert f"Error: pulling openbao/openbao:{NEW}: exit status 1" in result.stderr
    assert "The Compose file is back as it was; the running server was not touched." in result.stdout
    assert (stack.dir / "docker-compose.yml").read_bytes() == compose
    assert [c["argv"] for c in host.docker_calls()[before:]] == [["compose", "pull"]]
    assert reported_version(stack.port) == OLD
    # The snapshot taken first goes with the change it was for.
    assert "  [1/4] Snapshot of the data taken (" in result.stdout
    assert not list(stack.dir.glob("before-upgrade-*"))


@pytest.mark.parametrize("version, message", [
    ("2.6", f'invalid version "2.6": use X.Y.Z, e.g. {CURRENT}'),
    ("v2.6.0", f'invalid version "v2.6.0": use X.Y.Z, e.g. {CURRENT}'),
    ("2.6.0-rc1", f'invalid version "2.6.0-rc1": use X.Y.Z, e.g. {CURRENT}'),
    ("02.6.0", f'invalid version "02.6.0": use X.Y.Z, e.g. {CURRENT}'),
    ("2.6.0\nimage: evil", f'invalid version "2.6.0\\nimage: evil": use X.Y.Z, e.g. {CURRENT}'),
    # Given but empty (an unset variable in a script) is no release, not the default.
    ("", f'invalid version "": use X.Y.Z, e.g. {CURRENT}'),
    (OLDER, f"{OLDER} is older than {OLD}, the release stack 'dev' runs: OpenBao does not support downgrades"),
])
def test_bad_version_is_refused_before_anything_changes(sandbox, host, stack, version, message):
    compose = (stack.dir / "docker-compose.yml").read_bytes()
    before = len(host.docker_calls())
    result = sandbox.run("upgrade", "--name", "dev", "--version", version, input="y\n")
    assert result.returncode == 1
    assert result.stderr.startswith(f"Error: {message}\n")
    assert "Back up" not in result.stdout
    assert (stack.dir / "docker-compose.yml").read_bytes() == compose
    assert host.docker_calls()[before:] == []


def test_same_version_is_nothing_to_do(sandbox, host, stack):
    before = len(host.docker_calls())
    result = sandbox.run("upgrade", "--name", "dev", "--version", OLD)
    assert (result.returncode, result.stdout) == (0, f"Stack 'dev' already runs openbao/openbao:{OLD}; nothing to do.\n")
    assert host.docker_calls()[before:] == []


# ---- remove -------------------------------------------------------------------


def test_remove_moves_the_folder_aside_with_its_unseal_key(sandbox, host, stack):
    key = (stack.dir / "secrets" / "unseal.key").read_bytes()
    child, screen = spawn(sandbox, "remove", "--name", "dev")
    child.expect_exact(ask.confirm_removal("dev"))
    child.sendline("dev")
    assert finish(child) == 0, screen.text()
    assert not stack.dir.exists()
    removed = list((stack.dir.parent / ".removed").iterdir())
    assert len(removed) == 1 and removed[0].name.startswith("openbao-dev-")
    assert (removed[0] / "secrets" / "unseal.key").read_bytes() == key
    assert (removed[0] / "docker-compose.yml").exists() and (removed[0] / "data").is_dir()
    assert screen.shows(f"  {removed[0]}")
    assert ["compose", "down"] in stack_argvs(host)
    assert not listening(stack.port)

    # Gone from status, the guided menu and completion alike.
    status = sandbox.run("status")
    assert (status.returncode, "dev" in status.stdout) == (0, False)
    assert status.stdout.startswith("No stacks found.")
    menu = sandbox.run_typed(input="2\n")
    assert "  No stacks found. Let's get started!" in menu.stdout
    for command in ("logs", "upgrade", "remove", "status"):
        assert sandbox.run("__completeNoDesc", command, "--name", "").stdout == ":4\n"


@pytest.mark.parametrize("typed", ["Dev", "de", "", "openbao-dev"])
def test_remove_without_the_typed_name_changes_nothing(sandbox, host, stack, typed):
    before = len(host.docker_calls())
    child, screen = spawn(sandbox, "remove", "--name", "dev")
    child.expect_exact(ask.confirm_removal("dev"))
    child.sendline(typed)
    assert finish(child) == 1
    assert screen.shows("Error: removal not confirmed: nothing was changed")
    assert (stack.dir / "docker-compose.yml").exists()
    assert not (stack.dir.parent / ".removed").exists()
    assert host.docker_calls()[before:] == []
    assert listening(stack.port)


# A closed input answers neither question: nothing changes.
@pytest.mark.parametrize("command", [["remove", "--name", "dev"], ["upgrade", "--version", NEW]])
def test_end_of_input_changes_nothing(sandbox, host, stack, command):
    compose = (stack.dir / "docker-compose.yml").read_bytes()
    before = len(host.docker_calls())
    result = sandbox.run(*command)
    assert result.returncode == 1
    assert result.stderr.startswith("Error: ") and ("confirm" in result.stderr or "Back up" in result.stderr)
    assert (stack.dir / "docker-compose.yml").read_bytes() == compose
    assert host.docker_calls()[before:] == []


def test_remove_needs_a_name(sandbox, host, stack):
    result = sandbox.run("remove", input="dev\n")
    assert result.returncode == 1
    assert result.stderr.startswith('Error: --name is required: the stack to remove ("root" for the root instance)\n')
    assert stack.dir.exists()


# ---- logs ---------------------------------------------------------------------


def test_logs_on_a_terminal_are_escaped(sandbox, host, stack):
    child, screen = spawn(sandbox, "logs", "--name", "dev", "--tail", "3")
    assert finish(child) == 0
    text = screen.text()
    assert "\x1b[31m" not in text and "\x07" not in text
    assert screen.shows("openbao-dev  | \\x1b[31m[WARN]\\x1b[0m  core: bell\\x07 in the log")
    assert screen.shows("openbao-dev  | [INFO]  core: vault is unsealed")
    assert not screen.shows("OpenBao server configuration")  # only the last 3 lines
    assert stack_argvs(host)[-1] == ["compose", "logs", "--tail", "3", "openbao"]
    assert host.docker_calls()[-1]["cwd"] == str(stack.dir)


def test_logs_in_a_pipe_are_passed_on_as_they_are(sandbox, host, stack):
    result = sandbox.run("logs", "--name", "dev")
    assert result.returncode == 0, result.stderr
    assert "openbao-dev  | \x1b[31m[WARN]\x1b[0m  core: bell\x07 in the log\n" in result.stdout
    assert result.stdout.count("openbao-dev  |") == 5
    assert stack_argvs(host)[-1] == ["compose", "logs", "--tail", "all", "openbao"]


def test_followed_logs_stream_until_interrupted(sandbox, host, stack):
    child, screen = spawn(sandbox, "logs", "--follow")  # the only stack
    child.expect_exact("still running (3)")
    child.sendintr()
    child.expect(pexpect.EOF)
    child.close()
    assert child.signalstatus == signal.SIGINT or child.exitstatus != 0
    assert not screen.shows("\x1b[31m")
    assert stack_argvs(host)[-1] == ["compose", "logs", "--follow", "--tail", "all", "openbao"]


@pytest.mark.parametrize("tail", ["-1", "ten", "1e3", "", "1234567890"])
def test_logs_refuse_a_bad_tail(sandbox, host, stack, tail):
    before = len(host.docker_calls())
    result = sandbox.run("logs", "--name", "dev", "--tail", tail)
    assert result.returncode == 1
    assert result.stderr.startswith(f'Error: invalid --tail "{tail}": use a number of lines or "all"\n')
    assert host.docker_calls()[before:] == []


def test_unknown_stack_is_named_with_the_stacks_there(sandbox, host, stack):
    for command in (["logs"], ["remove"], ["upgrade", "--version", NEW]):
        result = sandbox.run(*command, "--name", "prod")
        assert result.returncode == 1
        assert result.stderr.startswith('Error: no stack named "prod" (stacks: dev)\n')
