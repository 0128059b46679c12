"""deploy, backup, restore and upgrade on the real OpenBao server: the
stand-in docker runs the pinned `bao server` of each stack from the stack's
own files, as the image's user (uid 100, gid 1000)."""

import contextlib
import json
import os
import signal
import stat
import subprocess
import sys
from pathlib import Path

import pexpect
import pytest

from deploy_helpers import COLS, ROWS, attach_screen, finish
import prompts as ask
from conftest import DEFAULT_BOUNDS, SHORT_BOUNDS
from realbao import CURRENT, OLDEST, free_port, have_mount_namespaces, request, wait_until

pytestmark = pytest.mark.skipif(not have_mount_namespaces(),
                                reason="the image's user is taken on only as root, in a mount namespace")

PASS = "a long backup passphrase"
SECRET = {"password": "s3cret \"quoted\" ${NOT_A_REF}", "empty": ""}


# The real server takes its time where the fake answers at once: a forced
# restore holds every request for seconds. Waits on it get keepctl's own
# bounds, not the short ones the fake allows.
REAL_BOUNDS = {**SHORT_BOUNDS, "status-probe": DEFAULT_BOUNDS["status-probe"],
               "server-ready": DEFAULT_BOUNDS["server-ready"]}


@pytest.fixture
def host(host, sandbox):
    """The stand-in docker in its real mode: compose runs the pinned bao server."""
    sandbox.env["KEEPCTL_TIMEOUTS"] = ",".join(f"{key}={seconds}s" for key, seconds in REAL_BOUNDS.items())
    return host.real()


@contextlib.contextmanager
def umask(mask):
    """keepctl, started meanwhile, runs with this file-creation mask."""
    old = os.umask(mask)
    try:
        yield
    finally:
        os.umask(old)


class Stack:
    def __init__(self, folder, port, name):
        self.dir, self.port, self.name = Path(folder), port, name
        self.addr = f"http://127.0.0.1:{port}"
        self.token = None

    @property
    def compose(self):
        return self.dir / "docker-compose.yml"

    def seal(self):
        return request(self.addr, "GET", "sys/seal-status", timeout=5)[1]

    def secret(self, token=None):
        status, body, _ = request(self.addr, "GET", "secret/data/app", token or self.token)
        return status, (body or {}).get("data", {}).get("data")


def docker(sandbox, folder, *args):
    return subprocess.run([str(sandbox.bin / "docker"), *args], cwd=folder, env=sandbox.env,
                          capture_output=True, text=True, timeout=60)


def deploy(sandbox, name, mask=0o022, version=None):
    stacks, port = sandbox.root / "stacks", free_port()
    release = ["--version", version] if version else []
    with umask(mask):
        result = sandbox.run("deploy", "--name", name, "--port", str(port), "--site-url", f"http://127.0.0.1:{port}",
                             "--dir", str(stacks), *release, input="n\n", timeout=120)
    return Stack(stacks / f"openbao-{name}", port, name), result


def initialize(stack):
    """Initializes the stack's server by hand and stores a secret in it."""
    status, body, _ = request(stack.addr, "POST", "sys/init", body={"recovery_shares": 5, "recovery_threshold": 3})
    assert status == 200, body
    stack.token = body["root_token"]
    wait_until(lambda: request(stack.addr, "GET", "sys/health", timeout=5)[0] == 200, 30, "the active node")
    wait_until(lambda: request(stack.addr, "GET", "auth/token/lookup-self", stack.token)[0] == 200, 30, "tokens")
    status, body, _ = request(stack.addr, "POST", "sys/mounts/secret", stack.token,
                              {"type": "kv", "options": {"version": "2"}})
    assert status == 204, body
    wait_until(lambda: request(stack.addr, "GET", "secret/config", stack.token)[0] == 200, 30, "KV v2")
    status, body, _ = request(stack.addr, "POST", "secret/data/app", stack.token, {"data": SECRET})
    assert status == 200, body
    return stack


def stack_on(sandbox, host, name, version):
    """A stack deployed by keepctl on `version`, initialized, holding a secret."""
    stack, result = deploy(sandbox, name, version=version)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"image: openbao/openbao:{version}\n" in stack.compose.read_text()
    assert stack.seal()["version"] == version
    return initialize(stack)


def assert_serves_its_data(stack, version):
    seal = stack.seal()
    assert (seal["version"], seal["initialized"], seal["sealed"]) == (version, True, False)
    assert stack.secret() == (200, SECRET)


def upgrade(sandbox, stack, version, env=None):
    """`upgrade`, to `version`, or without --version when it is None."""
    release = ["--version", version] if version else []
    return sandbox.run("upgrade", "--name", stack.name, *release, input="n\n", timeout=180,
                       env={"BAO_TOKEN": stack.token, **(env or {})})


def status_json(sandbox):
    result = sandbox.run("status", "--json", timeout=30)
    assert result.returncode == 0, result.stderr
    return {entry["name"]: entry for entry in json.loads(result.stdout)}


def leftovers(stack):
    """What an upgrade left in the stack folder besides the stack's own files."""
    return sorted(p.name for p in stack.dir.iterdir()
                  if p.name not in ("config", "data", "secrets", "audit", "docker-compose.yml", "stack.yaml"))


# ---- the configuration the server reads -------------------------------------------


@pytest.mark.parametrize("mask", [0o077, 0o027])
def test_the_server_reads_its_config_whatever_the_umask(sandbox, host, mask):
    stack, result = deploy(sandbox, "tight", mask)
    assert result.returncode == 0, result.stdout + result.stderr + "".join(host.server_log("openbao-tight"))
    assert "OpenBao deployed successfully!" in result.stdout
    # Without --version the stack runs the release keepctl is tested with.
    assert f"  Image:     openbao/openbao:{CURRENT}\n" in result.stdout
    status, health, _ = request(stack.addr, "GET", "sys/health", timeout=5)
    assert (status, health["version"]) == (501, CURRENT)
    # Readable by the server's user through the modes; the operator keeps
    # the files, so a re-run can still rewrite them.
    for path, mode in ((stack.dir / "config", 0o755), (stack.dir / "config" / "bao.hcl", 0o644)):
        info = path.stat()
        assert (stat.S_IMODE(info.st_mode), info.st_uid) == (mode, os.getuid()), path
    initialize(stack)

    # Backed up and restored under another name with the same mask, the
    # restored stack's server reads its new configuration as well.
    out = sandbox.root / "backups"
    out.mkdir()
    with umask(mask):
        child = back_up(sandbox, stack, out)
        assert finish(child) == 0, child.logfile_read.getvalue()
    [backup] = out.iterdir()
    move_aside(sandbox, stack)
    with umask(mask):
        child = restore(sandbox, backup, "--name", "again")
        assert finish(child) == 0, child.logfile_read.getvalue()
    again = Stack(stack.dir.parent / "openbao-again", stack.port, "again")
    again.token = stack.token
    assert_serves_its_data(again, CURRENT)
    info = (again.dir / "config" / "bao.hcl").stat()
    assert (stat.S_IMODE(info.st_mode), info.st_uid) == (0o644, os.getuid())


SUDO_CAT = """#!{python}
import json, sys
copies = json.load(open({copies!r}))
log = open({log!r}, "a")
log.write(json.dumps(sys.argv[1:]) + "\\n")
if sys.argv[1:3] != ["cat", "--"] or sys.argv[3] not in copies:
    sys.exit(1)
sys.stdout.buffer.write(open(copies[sys.argv[3]], "rb").read())
"""


def test_backup_reads_a_config_only_its_server_may_read_through_sudo(sandbox, host, keepctl_bin):
    """A 2.5 image took config/ for its user at start, so a bao.hcl written
    owner-only under umask 077 became one the operator cannot read."""
    unshare = subprocess.run(["unshare", "--user", "--map-root-user", "true"], capture_output=True)
    if unshare.returncode != 0:
        pytest.skip("needs user namespaces to run without the right to read the server's files")
    stack, result = deploy(sandbox, "taken")
    assert result.returncode == 0, result.stdout + result.stderr
    initialize(stack)
    hcl = stack.dir / "config" / "bao.hcl"
    hcl.chmod(0o600)
    os.chown(hcl, 100, 1000)
    copies = sandbox.root / "sudo-copies"
    copies.mkdir()
    table = {}
    for path in (hcl, stack.dir / "secrets" / "unseal.key"):
        copy = copies / path.name
        copy.write_bytes(path.read_bytes())
        table[str(path)] = str(copy)
    (copies / "table.json").write_text(json.dumps(table))
    log = copies / "calls.jsonl"
    sandbox.add_program("sudo", SUDO_CAT.format(python=sys.executable, copies=str(copies / "table.json"),
                                                 log=str(log)))
    out = sandbox.root / "backups"
    out.mkdir()
    # Inside a fresh user namespace the files of uid 100 are no one's we may read.
    child = sandbox.spawn("--user", "--map-root-user", keepctl_bin, "backup", "--name", stack.name, "--out",
                          str(out), env={"BAO_TOKEN": stack.token}, program="/usr/bin/unshare", timeout=60)
    child.logfile_read = Transcript()
    child.expect_exact(ask.BACKUP_PASSPHRASE)
    child.sendline(PASS)
    child.expect_exact(ask.REPEAT_PASSPHRASE)
    child.sendline(PASS)
    assert finish(child) == 0, child.logfile_read.getvalue()
    calls = [json.loads(line) for line in log.read_text().splitlines()]
    assert ["cat", "--", str(hcl)] in calls and ["cat", "--", str(stack.dir / "secrets" / "unseal.key")] in calls
    # What sudo read is what the backup holds: restored, the server runs on it.
    [backup] = out.iterdir()
    move_aside(sandbox, stack)
    child = restore(sandbox, backup)
    assert finish(child) == 0, child.logfile_read.getvalue()
    assert (stack.dir / "config" / "bao.hcl").read_bytes() == (copies / "bao.hcl").read_bytes()
    assert_serves_its_data(stack, CURRENT)


# ---- upgrade -------------------------------------------------------------------------


# The older pin's line (2.6) reached its end of life on 2026-09-23: status
# marks the stack with the command that upgrades it, and that command,
# without --version, moves it to keepctl's release with its data.
OLDEST_LINE = ".".join(OLDEST.split(".")[:2])
OLDEST_END = {"2.6": "2026-09-23"}[OLDEST_LINE]


def test_upgrade_from_the_oldest_pin_keeps_the_data(sandbox, host):
    stack = stack_on(sandbox, host, "old", OLDEST)
    compose = stack.compose.read_text()
    marked = f"{OLDEST} (end of life since {OLDEST_END}: keepctl upgrade --name old)"
    summary = sandbox.run("status", timeout=30)
    assert f"\n  {'old':<20} unsealed     {'v' + OLDEST:<8}  localhost:{stack.port}  {stack.addr}\n  {'':20} {marked}\n" \
        in summary.stdout, summary.stdout
    assert f"  Version:      {marked}\n" in sandbox.run("status", "--name", "old", timeout=30).stdout
    entry = status_json(sandbox)["old"]
    assert (entry["release"], entry["release_source"], entry["release_line_end"]) == (OLDEST, "server", OLDEST_END)
    # The seal status as the server sends it: its own member names.
    raw = json.loads(sandbox.run("status", "--name", "old", "--json", timeout=30).stdout)
    assert raw["version"] == OLDEST and "commit_date" in raw and "build_date" not in raw

    result = upgrade(sandbox, stack, None)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (f"Upgrading stack 'old' from {OLDEST} to {CURRENT} (the {OLDEST_LINE} line reached its end of life on "
            f"{OLDEST_END}).\n") in result.stdout
    # Said before anything changed: before the snapshot step.
    assert result.stdout.index("Upgrading stack 'old'") < result.stdout.index("[1/4]")
    assert f"Stack 'old' upgraded: OpenBao {CURRENT} is running (was {OLDEST}).\n" in result.stdout
    entry = status_json(sandbox)["old"]
    assert (entry["release"], entry["release_line_end"]) == (CURRENT, None)
    assert stack.compose.read_text() == compose.replace(f"openbao:{OLDEST}", f"openbao:{CURRENT}")
    assert_serves_its_data(stack, CURRENT)
    # The snapshot taken first went once the new release ran on the data.
    assert f"  [1/4] Snapshot of the data taken (" in result.stdout
    assert leftovers(stack) == []


# How the new release fails: its container stops at once, or it starts on
# an empty data folder and so answers as not initialized.
@pytest.mark.parametrize("setting, why", [
    ("refuse", "the container stopped"),
    ("wipe_data", "it answers as not initialized, so the stack's data is lost to it"),
])
def test_a_failed_upgrade_rolls_back_to_the_data_from_before(sandbox, host, setting, why):
    stack = stack_on(sandbox, host, "old", OLDEST)
    compose = stack.compose.read_bytes()
    host.set(setting, CURRENT)
    result = upgrade(sandbox, stack, CURRENT)
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"\nError: upgrade of stack 'old' to {CURRENT} failed; rolled back to {OLDEST}\n" in result.stderr
    assert f"  OpenBao {CURRENT} did not come up: {why}.\n" in result.stdout
    assert "  Restoring the snapshot taken before the upgrade (" in result.stdout
    assert (f"  The upgrade was rolled back: stack 'old' runs OpenBao {OLDEST} again, on the data from before.\n"
            in result.stdout)
    assert stack.compose.read_bytes() == compose
    assert_serves_its_data(stack, OLDEST)
    # The token from before works: the token store is the one from before.
    assert request(stack.addr, "GET", "auth/token/lookup-self", stack.token)[0] == 200
    # The data the new release ran on is kept aside; the snapshot is gone.
    [aside] = leftovers(stack)
    assert aside.startswith("data.rolled-back-")
    assert f"The data the new release ran on is kept in {stack.dir / aside}." in result.stdout


# Interrupted while the registry stalls, or while the new release is on its
# way up and never gets there.
@pytest.mark.parametrize("setting, shown, state", [
    ("pull_hang", f"Pulling ({CURRENT})",
     f"stack 'old' still runs OpenBao {OLDEST}, but its Compose file names {CURRENT}"),
    ("stall", f"Waiting for OpenBao {CURRENT}.", f"stack 'old' may be running OpenBao {CURRENT} or nothing"),
])
def test_an_interrupted_upgrade_names_the_command_that_rolls_it_back(sandbox, host, setting, shown, state):
    stack = stack_on(sandbox, host, "old", OLDEST)
    host.set(setting, CURRENT)
    child = sandbox.spawn("upgrade", "--name", "old", "--version", CURRENT, env={"BAO_TOKEN": stack.token},
                          rows=ROWS, cols=COLS, timeout=60)
    screen = attach_screen(child)
    child.expect_exact(ask.BACK_UP_FIRST)
    child.sendline("n")
    child.expect_exact(shown)
    child.sendintr()
    child.expect(pexpect.EOF)
    child.close()
    assert child.signalstatus == signal.SIGINT, screen.text()
    snapshot = stack.dir / f"before-upgrade-{OLDEST}.snap"
    command = f"keepctl upgrade --name old --version {OLDEST}"
    text = screen.text().replace("\r\n", "\n")
    assert (f"\n  Interrupted: {state}; its data from before the upgrade is in {snapshot}.\n"
            f"  To roll back to {OLDEST}: {command}\n") in text, text
    assert f"openbao/openbao:{CURRENT}\n" in stack.compose.read_text()
    assert stat.S_IMODE(snapshot.stat().st_mode) == 0o600

    # Another upgrade waits until that one is rolled back.
    refused = upgrade(sandbox, stack, "9.9.9")
    assert refused.returncode == 1
    assert refused.stderr.startswith(f"Error: stack 'old' has an upgrade that was not rolled back ({snapshot} "
                                     f"holds the data of {OLDEST}): finish it first: {command}\n")
    # The named command is no downgrade: the data never moved on.
    host.set(setting, "")
    result = upgrade(sandbox, stack, OLDEST)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (f"Stack 'old' rolled back: OpenBao {OLDEST} is running on the data from before the upgrade.\n"
            in result.stdout)
    assert f"openbao/openbao:{OLDEST}\n" in stack.compose.read_text()
    assert_serves_its_data(stack, OLDEST)
    assert not snapshot.exists()


# ---- restore keeps the release ------------------------------------------------------


def test_restore_under_another_name_runs_the_backups_release(sandbox, host):
    stack = stack_on(sandbox, host, "old", OLDEST)
    out = sandbox.root / "backups"
    out.mkdir()
    child = back_up(sandbox, stack, out)
    assert finish(child) == 0, child.logfile_read.getvalue()
    [backup] = out.iterdir()
    move_aside(sandbox, stack)
    child = restore(sandbox, backup, "--name", "copy")
    assert finish(child) == 0, child.logfile_read.getvalue()
    copy = Stack(stack.dir.parent / "openbao-copy", stack.port, "copy")
    copy.token = stack.token
    text = copy.compose.read_text()
    assert f"    image: openbao/openbao:{OLDEST}\n" in text and "    container_name: openbao-copy\n" in text
    assert_serves_its_data(copy, OLDEST)


# ---- helpers driving keepctl on a terminal --------------------------------------


class Transcript:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)

    def flush(self):
        pass

    def getvalue(self):
        return "".join(self.parts)


def back_up(sandbox, stack, out):
    child = sandbox.spawn("backup", "--name", stack.name, "--out", str(out), env={"BAO_TOKEN": stack.token},
                          timeout=60)
    child.logfile_read = Transcript()
    child.expect_exact(ask.BACKUP_PASSPHRASE)
    child.sendline(PASS)
    child.expect_exact(ask.REPEAT_PASSPHRASE)
    child.sendline(PASS)
    return child


def restore(sandbox, file, *args):
    child = sandbox.spawn("restore", str(file), *args, timeout=120)
    child.logfile_read = Transcript()
    child.expect_exact(ask.BACKUP_PASSPHRASE)
    child.sendline(PASS)
    return child


def move_aside(sandbox, stack):
    """The stack stopped and its folder moved out of the stacks folder."""
    assert docker(sandbox, stack.dir, "compose", "down").returncode == 0
    stack.dir.rename(sandbox.root / f"gone-{stack.name}")
