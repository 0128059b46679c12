"""`keepctl logs --audit`: the stack's audit log, read from its audit folder
(no server needed), escaped on a terminal and passed on as it is in a pipe."""

import os
import shutil
import signal
import subprocess

import pexpect
import pytest

from deploy_helpers import COLS, ROWS, attach_screen, finish

STANZA = 'audit "file" "file" {\n  options {\n    file_path = "/openbao/audit/audit.log"\n  }\n}\n'
LINES = ['{"type":"request","request":{"path":"sys/mounts/secret"}}\n',
         '{"type":"response","note":"\x1b[2J\x07"}\n',
         '{"type":"request","request":{"path":"secret/data/shop/prod"}}\n']


@pytest.fixture
def stack(sandbox):
    """A stack folder "dev" whose configuration declares the audit device, with a log."""
    stacks = sandbox.root / "stacks"
    sandbox.write_config({"stacks_dir": str(stacks)})
    folder = sandbox.make_stack(stacks, "dev", 8201, site_url="http://127.0.0.1:8201")
    hcl = folder / "config" / "bao.hcl"
    hcl.write_text(hcl.read_text() + STANZA)
    (folder / "audit").mkdir(mode=0o700)
    log = folder / "audit" / "audit.log"
    log.write_text("".join(LINES))
    log.chmod(0o600)
    return folder


def test_in_a_pipe_the_log_is_passed_on_as_it_is(sandbox, stack):
    for args, shown in ((), LINES), (("--tail", "2"), LINES[1:]), (("--tail", "0"), []):
        result = sandbox.run("logs", "--audit", "--name", "dev", *args)
        assert (result.returncode, result.stdout) == (0, "".join(shown)), result.stderr


def test_on_a_terminal_the_log_is_escaped(sandbox, stack):
    child = sandbox.spawn("logs", "--audit", "--name", "dev", rows=ROWS, cols=COLS)
    screen = attach_screen(child)
    assert finish(child) == 0
    assert "\x1b[2J" not in screen.text() and "\x07" not in screen.text()
    assert screen.shows('{"type":"response","note":"\\x1b[2J\\x07"}')
    assert screen.shows('"path":"secret/data/shop/prod"')


def test_followed_it_shows_what_the_server_adds_until_interrupted(sandbox, stack):
    child = sandbox.spawn("logs", "--audit", "--follow", "--tail", "1", "--name", "dev", rows=ROWS, cols=COLS)
    screen = attach_screen(child)
    child.expect_exact("secret/data/shop/prod")
    with open(stack / "audit" / "audit.log", "a") as log:
        log.write('{"type":"request","request":{"path":"later"}}\n')
    child.expect_exact('"path":"later"')
    child.sendintr()
    child.expect(pexpect.EOF)
    child.close()
    assert not screen.shows("sys/mounts/secret")  # only the last line, then the new one


def test_without_a_device_or_a_log_it_says_so(sandbox, stack):
    (stack / "audit" / "audit.log").unlink()
    result = sandbox.run("logs", "--audit", "--name", "dev")
    assert result.returncode == 1
    assert result.stderr.startswith(
        f"Error: no audit log yet: {stack / 'audit' / 'audit.log'} (the server writes it from init on)\n")
    hcl = stack / "config" / "bao.hcl"
    hcl.write_text(hcl.read_text().replace(STANZA, ""))
    result = sandbox.run("logs", "--audit", "--name", "dev")
    assert result.returncode == 1
    assert result.stderr.startswith(
        "Error: stack 'dev' writes no audit log: its config/bao.hcl declares no audit device\n")


def test_a_log_only_the_server_may_read_is_read_through_sudo(sandbox, stack, keepctl_bin):
    unshare = shutil.which("unshare", path="/usr/bin:/bin")
    if not unshare or subprocess.run([unshare, "--user", "--map-root-user", "true"],
                                     capture_output=True).returncode != 0:
        pytest.skip("needs user namespaces to run without the right to read the server's files")
    if os.geteuid() == 0:
        os.chown(stack / "audit", 100, 1000)
        os.chown(stack / "audit" / "audit.log", 100, 1000)
    sandbox.add_stub("sudo", stdout="".join(LINES))
    result = sandbox.run("--user", "--map-root-user", keepctl_bin, "logs", "--audit", "--tail", "5", "--name",
                         "dev", program=unshare)
    assert (result.returncode, result.stdout) == (0, "".join(LINES)), result.stderr
    assert [c["argv"] for c in sandbox.stub_calls("sudo")] == [
        ["tail", "-n", "5", "--", str(stack / "audit" / "audit.log")]]
