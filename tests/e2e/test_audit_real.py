"""The audit log of a new stack on the real OpenBao server: the stand-in
docker runs the pinned `bao server` from the stack's own files, with its
audit/ folder mounted as the Compose file says, as the image's user (uid
100, gid 1000)."""

import json
import os
import re
import shutil
import signal
import stat
import subprocess

import pytest

from deploy_helpers import finish
import prompts as ask
from realbao import CURRENT, OLDEST, have_mount_namespaces, request, wait_until
from test_stack_real import REAL_BOUNDS, SECRET, assert_serves_its_data, deploy, docker, initialize

pytestmark = pytest.mark.skipif(not have_mount_namespaces(),
                                reason="the image's user is taken on only as root, in a mount namespace")

# Values that must never reach the audit log in the clear.
SECRET_VALUES = {"DB_PASSWORD": "audit-me-not-7Hq2xP9kLm", "API_KEY": "sk_live_audit_51HxQ"}


@pytest.fixture
def host(host, sandbox):
    """The stand-in docker in its real mode: compose runs the pinned bao server."""
    sandbox.env["KEEPCTL_TIMEOUTS"] = ",".join(f"{key}={seconds}s" for key, seconds in REAL_BOUNDS.items())
    return host.real()


def init(sandbox, stack):
    """keepctl init without a terminal: the credentials it printed."""
    result = sandbox.run("init", "--name", stack.name, "--credentials-to-stdout", input="y\nn\n", timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    token = re.search(r"Root Token: (\S+)", result.stdout).group(1)
    keys = re.findall(r"Key \d: (\S+)", result.stdout)
    assert len(keys) == 5, result.stdout
    stack.token = token
    return token, keys, result


def uninitialized(stack):
    status, body, _ = request(stack.addr, "GET", "sys/seal-status", timeout=5)
    return status == 200 and body["initialized"] is False


def audit_log(stack):
    return stack.dir / "audit" / "audit.log"


def test_a_new_stack_audits_keepctls_requests_with_secrets_hmacd(sandbox, host):
    stack, result = deploy(sandbox, "audited")
    assert result.returncode == 0, result.stdout + result.stderr
    info = (stack.dir / "audit").lstat()
    assert (stat.S_ISDIR(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid) == (True, 0o700, 100,
                                                                                                  1000)
    token, keys, _ = init(sandbox, stack)

    env_file = sandbox.home / "shop.env"
    env_file.write_text("".join(f"{key}={value}\n" for key, value in SECRET_VALUES.items()))
    written = sandbox.run("secrets-init", "--name", stack.name, "--project", "shop", "--env", "prod", "--env-file",
                          str(env_file), "--yes", env={"BAO_TOKEN": token}, timeout=60)
    assert written.returncode == 0, written.stdout + written.stderr

    log = audit_log(stack)
    info = log.stat()
    assert (stat.S_IMODE(info.st_mode), info.st_uid) == (0o600, 100)
    text = log.read_text()
    entries = [json.loads(line) for line in text.splitlines()]
    # init's own requests (the KV mount), then secrets-init's write, each as
    # request and response; the token and the values only as HMACs.
    paths = [(e["type"], e["request"]["operation"], e["request"]["path"]) for e in entries]
    assert ("request", "create", "sys/mounts/secret") in paths or ("request", "update", "sys/mounts/secret") in paths
    writes = [e for e in entries if e["request"]["path"].startswith("secret/data/")
              and e["request"]["operation"] in ("create", "update")]
    assert {e["type"] for e in writes} == {"request", "response"}, paths
    [path] = {e["request"]["path"] for e in writes}
    status, body, _ = request(stack.addr, "GET", path, token)
    assert (status, body["data"]["data"]) == (200, SECRET_VALUES)
    for entry in writes:
        assert entry["auth"]["client_token"].startswith("hmac-sha256:")
        stored = entry["request"]["data"]["data"]
        assert sorted(stored) == sorted(SECRET_VALUES)
        assert all(value.startswith("hmac-sha256:") for value in stored.values()), stored
    for clear in (*SECRET_VALUES.values(), token, *keys):
        assert clear not in text

    # `logs --audit` shows the file; --tail its last lines.
    text = log.read_text()
    shown = sandbox.run("logs", "--audit", "--name", stack.name)
    assert (shown.returncode, shown.stdout) == (0, text), shown.stderr
    last = sandbox.run("logs", "--audit", "--tail", "2", "--name", stack.name)
    assert (last.returncode, last.stdout) == (0, "".join(text.splitlines(keepends=True)[-2:])), last.stderr


def server_user_cannot_write(stack, sandbox, how):
    """The audit folder made unusable for the server's user, the server running."""
    folder = stack.dir / "audit"
    if how == "made-by-docker":
        # Gone when the stack starts: Docker makes the mount's source itself, as root.
        assert docker(sandbox, stack.dir, "compose", "down").returncode == 0
        shutil.rmtree(folder)
        assert docker(sandbox, stack.dir, "compose", "up", "-d").returncode == 0
        wait_until(lambda: uninitialized(stack), 30, "the restarted server")
        return "belongs to uid 0, not to the server's user (uid 100, the owner of data/)"
    folder.chmod(0o500)
    return "is not writable by the server's user (mode 0500)"


@pytest.mark.parametrize("how", ["made-by-docker", "read-only"])
def test_init_refuses_an_audit_folder_that_would_cost_the_credentials(sandbox, host, how):
    stack, result = deploy(sandbox, "trap")
    assert result.returncode == 0, result.stdout + result.stderr
    what = server_user_cannot_write(stack, sandbox, how)
    folder = stack.dir / "audit"

    refused = sandbox.run("init", "--name", stack.name, "--credentials-to-stdout", input="y\nn\n", timeout=60)
    assert refused.returncode == 1, refused.stdout + refused.stderr
    fix = f"sudo install -d -o 100 -g 1000 -m 0700 {folder}"
    assert (f"Error: the audit folder {folder} {what}: OpenBao could not write its audit log, and init would leave "
            f"it initialized with its root token and recovery keys lost; fix it first: {fix}\n") in refused.stderr
    assert "Root Token" not in refused.stdout
    assert uninitialized(stack)

    # What the refusal saves: the server takes the same request, fails to
    # open its log, and is initialized with credentials nobody ever gets.
    status, body, _ = request(stack.addr, "POST", "sys/init", body={"recovery_shares": 5, "recovery_threshold": 3})
    assert status == 400 and "sanity check failed" in body["errors"][0], body
    assert "root_token" not in body
    status, body, _ = request(stack.addr, "GET", "sys/seal-status", timeout=5)
    assert body["initialized"] is True


def test_the_command_init_names_makes_the_folder_usable(sandbox, host):
    stack, result = deploy(sandbox, "fixed")
    assert result.returncode == 0, result.stdout + result.stderr
    server_user_cannot_write(stack, sandbox, "made-by-docker")
    refused = sandbox.run("init", "--name", stack.name, "--credentials-to-stdout", input="y\nn\n", timeout=60)
    assert refused.returncode == 1
    fix = refused.stderr.splitlines()[0].split("fix it first: sudo ", 1)[1]
    subprocess.run(fix.split(" "), check=True)  # the tests run as root
    token, _, _ = init(sandbox, stack)
    assert os.stat(audit_log(stack)).st_uid == 100
    status, _, _ = request(stack.addr, "GET", "sys/audit", token)
    assert status == 200


# ---- a stack made before new stacks had an audit log ---------------------------------

AUDIT_QUESTION = "This stack keeps no audit log. Add one (audit/audit.log)? [Y/n] "
STANZA_START = "\n# Every request and response, secrets HMAC'd."
VOLUME = "      - ./audit:/openbao/audit\n"


def older_stack(sandbox, name):
    """A stack as keepctl wrote them before the audit log, on the oldest pin,
    initialized, holding a secret."""
    stack, result = deploy(sandbox, name)
    assert result.returncode == 0, result.stdout + result.stderr
    assert docker(sandbox, stack.dir, "compose", "down").returncode == 0
    for entry in (stack.dir / "data").iterdir():
        subprocess.run(["rm", "-rf", "--", str(entry)], check=True)
    shutil.rmtree(stack.dir / "audit")
    hcl = stack.dir / "config" / "bao.hcl"
    hcl.write_text(hcl.read_text().split(STANZA_START)[0])
    compose = stack.compose.read_text()
    assert VOLUME in compose
    stack.compose.write_text(compose.replace(VOLUME, "").replace(f"openbao/openbao:{CURRENT}",
                                                                   f"openbao/openbao:{OLDEST}"))
    assert docker(sandbox, stack.dir, "compose", "up", "-d").returncode == 0
    wait_until(lambda: uninitialized(stack), 30, f"OpenBao {OLDEST}")
    return initialize(stack)


def test_upgrade_adds_the_audit_log_when_the_operator_says_yes(sandbox, host):
    stack = older_stack(sandbox, "older")
    hcl = (stack.dir / "config" / "bao.hcl").read_text()
    compose = stack.compose.read_text()
    child = sandbox.spawn("upgrade", "--name", stack.name, "--version", CURRENT, env={"BAO_TOKEN": stack.token},
                          timeout=120)
    child.expect_exact(AUDIT_QUESTION)
    child.sendline("y")
    child.expect_exact(ask.BACK_UP_FIRST)
    child.sendline("n")
    child.expect_exact("        Audit log added: config/bao.hcl declares it, written into audit/")
    child.expect_exact(f"Stack 'older' upgraded: OpenBao {CURRENT} is running (was {OLDEST}).")
    assert finish(child) == 0
    # The server configuration: the audit device appended, the rest as it was.
    new_hcl = (stack.dir / "config" / "bao.hcl").read_text()
    assert new_hcl.startswith(hcl) and new_hcl[len(hcl):].startswith(STANZA_START)
    assert 'audit "file" "file" {\n  options {\n    file_path = "/openbao/audit/audit.log"\n  }\n}\n' in new_hcl
    # The Compose file: the new tag and the audit folder's mount after the others, nothing else.
    assert stack.compose.read_text() == compose.replace(f"openbao:{OLDEST}", f"openbao:{CURRENT}").replace(
        "      - ./secrets:/openbao/secrets\n", "      - ./secrets:/openbao/secrets\n" + VOLUME)
    info = (stack.dir / "audit").lstat()
    assert (stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid) == (0o700, 100, 1000)
    assert_serves_its_data(stack, CURRENT)
    text = audit_log(stack).read_text()
    assert '"path":"secret/data/app"' in text and stack.token not in text
    assert SECRET["password"] not in text


def test_upgrade_without_a_terminal_adds_no_audit_log(sandbox, host):
    stack = older_stack(sandbox, "script")
    hcl = (stack.dir / "config" / "bao.hcl").read_bytes()
    result = sandbox.run("upgrade", "--name", stack.name, "--version", CURRENT, input="n\n", timeout=180,
                         env={"BAO_TOKEN": stack.token})
    assert result.returncode == 0, result.stdout + result.stderr
    assert ("This stack keeps no audit log; without a terminal none is added (run upgrade on one to be asked).\n"
            in result.stdout)
    assert (stack.dir / "config" / "bao.hcl").read_bytes() == hcl
    assert "audit" not in stack.compose.read_text() and not (stack.dir / "audit").exists()
    assert_serves_its_data(stack, CURRENT)


def test_the_log_moved_aside_is_reopened_on_sighup(sandbox, host):
    """The rotation the README gives: move the file, signal the server (what
    `docker compose kill -s HUP` delivers), and the next request starts a new log."""
    stack, result = deploy(sandbox, "rotated")
    assert result.returncode == 0, result.stdout + result.stderr
    token, _, _ = init(sandbox, stack)
    log = audit_log(stack)
    rotated = log.with_name("audit.log.1")
    log.rename(rotated)
    os.killpg(host.containers()["openbao-rotated"]["pid"], signal.SIGHUP)
    wait_until(lambda: "reloading file audit backend" in "".join(host.server_log("openbao-rotated")), 30,
               "the audit log reopened")
    assert request(stack.addr, "GET", "auth/token/lookup-self", token)[0] == 200
    info = log.stat()
    assert (stat.S_IMODE(info.st_mode), info.st_uid) == (0o600, 100)
    assert '"path":"auth/token/lookup-self"' in log.read_text()
    assert '"path":"auth/token/lookup-self"' not in rotated.read_text()
