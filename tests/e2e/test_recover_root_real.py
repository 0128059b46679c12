"""recover-root on the real OpenBao server: a stack deployed by keepctl,
initialized with 5 recovery keys (3 needed), its root token revoked; the
stand-in docker runs the pinned `bao server` from the stack's own files, so
the listener option and each restart are the server's own."""

import os
import re
import signal
import subprocess

import pexpect
import pytest

import prompts as ask
from conftest import DEFAULT_BOUNDS, SHORT_BOUNDS
from deploy_helpers import COLS, ROWS, attach_screen
from realbao import CURRENT, OLDEST, free_port, have_mount_namespaces, request, wait_until

pytestmark = pytest.mark.skipif(not have_mount_namespaces(),
                                reason="the image's user is taken on only as root, in a mount namespace")

REAL_BOUNDS = {**SHORT_BOUNDS, "status-probe": DEFAULT_BOUNDS["status-probe"],
               "server-ready": DEFAULT_BOUNDS["server-ready"]}
NAME = "rr"
# A key of the right form (33 bytes, base64) that is none of the stack's.
WRONG_KEY = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq83v"


@pytest.fixture
def host(host, sandbox):
    """The stand-in docker in its real mode: compose runs the pinned bao server."""
    sandbox.env["KEEPCTL_TIMEOUTS"] = ",".join(f"{key}={seconds}s" for key, seconds in REAL_BOUNDS.items())
    return host.real()


class Stack:
    def __init__(self, folder, port):
        self.dir, self.port = folder, port
        self.addr = f"http://127.0.0.1:{port}"
        self.hcl = folder / "config" / "bao.hcl"
        self.left = folder / "config" / "bao.hcl.before-recover-root"
        self.keys = []
        self.original = b""

    def generate_root(self):
        """The status of the unauthenticated attempt endpoint: 405 while off."""
        return request(self.addr, "GET", "sys/generate-root/attempt", timeout=5)[0]


def docker(sandbox, folder, *args):
    done = subprocess.run([str(sandbox.bin / "docker"), *args], cwd=folder, env=sandbox.env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.fixture
def stack(sandbox, host, request_version):
    """A deployed stack (moved to the release asked for before its first
    data), initialized by hand so the test holds the recovery keys, its root
    token revoked."""
    port = free_port()
    stacks = sandbox.root / "stacks"
    done = sandbox.run("deploy", "--name", NAME, "--port", str(port), "--site-url", f"http://127.0.0.1:{port}",
                       "--dir", str(stacks), input="n\n", timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    s = Stack(stacks / f"openbao-{NAME}", port)
    if request_version != CURRENT:
        docker(sandbox, s.dir, "compose", "down")
        for entry in (s.dir / "data").iterdir():
            subprocess.run(["rm", "-rf", "--", str(entry)], check=True)
        compose = s.dir / "docker-compose.yml"
        compose.write_text(compose.read_text().replace(f"openbao/openbao:{CURRENT}", f"openbao/openbao:{request_version}"))
        docker(sandbox, s.dir, "compose", "up", "-d")
        wait_until(lambda: request(s.addr, "GET", "sys/health", timeout=5)[0] == 501, 30, request_version)
    assert request(s.addr, "GET", "sys/seal-status")[1]["version"] == request_version
    status, body, _ = request(s.addr, "POST", "sys/init", body={"recovery_shares": 5, "recovery_threshold": 3})
    assert status == 200, body
    s.keys = body["recovery_keys_base64"]
    root = body["root_token"]
    wait_until(lambda: request(s.addr, "GET", "sys/health", timeout=5)[0] == 200, 30, "the active node")
    wait_until(lambda: request(s.addr, "GET", "auth/token/lookup-self", root, timeout=5)[0] == 200, 30, "tokens")
    revoked = request(s.addr, "POST", "auth/token/revoke-self", root)
    assert revoked[0] == 204, revoked
    assert request(s.addr, "GET", "auth/token/lookup-self", root)[0] == 403
    s.original = s.hcl.read_bytes()
    assert s.generate_root() == 405
    yield s
    host.stop_servers()


@pytest.fixture
def request_version():
    """The release the stack runs: keepctl's own unless a test asks for another."""
    return CURRENT


def recover(sandbox, env=None):
    child = sandbox.spawn("recover-root", "--name", NAME, rows=ROWS, cols=COLS, timeout=90, env=env)
    return child, attach_screen(child)


def key_prompt(child, n):
    child.expect_exact(ask.RECOVERY_KEY.format(n, 3))


def ended(child, screen, status):
    """The screen once the run has ended with status."""
    child.expect(pexpect.EOF)
    child.close()
    out = screen.text().replace("\r\n", "\n")
    assert child.exitstatus == status, out
    return out


def assert_original_in_place(s):
    assert s.hcl.read_bytes() == s.original
    assert not s.left.exists()
    assert s.generate_root() == 405


# Both pinned releases keep the endpoints off by default and serve them the same way.
@pytest.mark.parametrize("request_version", [CURRENT, OLDEST])
def test_three_of_five_keys_give_a_root_token_and_the_endpoints_close_again(sandbox, stack):
    child, screen = recover(sandbox)
    # A wrong key shows only at the threshold; the keys are then asked again.
    for n, key in enumerate((stack.keys[0], stack.keys[1], WRONG_KEY), start=1):
        key_prompt(child, n)
        # While the attempt runs, the listener serves it, and the copy in use
        # has the option on the published listener.
        if n == 1:
            assert stack.generate_root() == 200
            assert "disable_unauthed_generate_root_endpoints = false" in stack.hcl.read_text()
            assert stack.left.read_bytes() == stack.original
        child.sendline(key)
    child.expect_exact(ask.KEYS_AGAIN)
    child.sendline("")
    for n, key in enumerate((stack.keys[0], stack.keys[2], stack.keys[4]), start=1):
        key_prompt(child, n)
        child.sendline(key)
    child.expect_exact(ask.SAVED_ROOT_TOKEN)
    # The file is back and the endpoints are off before the token is shown.
    assert_original_in_place(stack)
    shown = re.search(r"Root Token: (\S+)", screen.text())
    assert shown, screen.text()
    token = shown.group(1)
    child.sendline("y")
    out = ended(child, screen, 0)
    assert "A recovery key was wrong. The server does not say which; all of them must be entered again." in out
    assert "[root token cleared from terminal]" in out
    assert "The original config/bao.hcl is back and root generation is off again (HTTP 405)." in out
    assert f"Root token recovered for stack '{NAME}': the server gives it the root policy." in out
    assert not any(key in out for key in stack.keys)
    status, body, _ = request(stack.addr, "GET", "auth/token/lookup-self", token)
    assert status == 200 and body["data"]["policies"] == ["root"], body
    assert_original_in_place(stack)


# Each way an attempt ends without a token: cancelled on the server, the
# original configuration back, the run failed with why.
@pytest.mark.parametrize("how, said", [
    ("wrong-key", "Error: no root token: a recovery key was wrong"),
    ("ctrl-c", "Error: no root token: interrupted"),
    ("end-of-input", 'Error: no root token: no answer to "Recovery key 2 of 3": end of input'),
])
def test_an_attempt_without_a_token_leaves_the_original_configuration(sandbox, stack, how, said):
    child, screen = recover(sandbox)
    key_prompt(child, 1)
    child.sendline(stack.keys[0])
    if how == "wrong-key":
        key_prompt(child, 2)
        child.sendline(stack.keys[1])
        key_prompt(child, 3)
        child.sendline(WRONG_KEY)
        child.expect_exact(ask.KEYS_AGAIN)
        child.sendline("n")
    elif how == "ctrl-c":
        key_prompt(child, 2)
        child.sendintr()
    else:
        key_prompt(child, 2)
        child.sendeof()
    out = ended(child, screen, 1)
    assert said in out
    assert "The attempt was cancelled on the server." in out
    assert_original_in_place(stack)
    # No attempt is left behind: the next run starts without cancelling one.
    child, screen = recover(sandbox)
    key_prompt(child, 1)
    child.sendeof()
    child.expect(pexpect.EOF)
    child.close()
    assert "already running" not in screen.text()


def test_a_stack_whose_restart_fails_keeps_its_original_configuration(sandbox, stack):
    child, screen = recover(sandbox, env={"KEEPCTL_DOCKER_FAIL": "restart"})
    out = ended(child, screen, 1)
    assert "Error: no root token: docker compose restart: " in out
    assert_original_in_place(stack)


# Killed outright at the first key (its change stays), or killed later, just
# after it had put the original back but before the restart (the server still
# serves root generation from the copy it read).
@pytest.mark.parametrize("cut_at, said", [
    ("key", "config/bao.hcl.before-recover-root is left from an interrupted recover-root: putting it back first."),
    ("put-back", "[1/3] The server serves root generation though config/bao.hcl has it off: it is restarted "
                 "afterwards."),
])
def test_a_run_cut_short_is_finished_by_the_next_one(sandbox, stack, cut_at, said):
    child, screen = recover(sandbox)
    key_prompt(child, 1)
    os.kill(child.pid, signal.SIGKILL)
    child.expect(pexpect.EOF)
    child.close()
    assert stack.left.read_bytes() == stack.original
    assert stack.generate_root() == 200
    if cut_at == "put-back":
        stack.left.rename(stack.hcl)
    child, screen = recover(sandbox)
    key_prompt(child, 1)
    child.sendeof()
    out = ended(child, screen, 1)
    assert said in out
    assert_original_in_place(stack)


def test_without_a_terminal_nothing_changes(sandbox, stack):
    done = sandbox.run("recover-root", "--name", NAME, timeout=60)
    assert done.returncode == 1
    assert done.stderr.startswith("Error: no terminal to show the root token on: run this in a terminal, or pass "
                                  "--credentials-to-stdout to write them to standard output\n"), done.stderr
    assert_original_in_place(stack)
