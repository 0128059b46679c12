"""backup and restore on a simulated Docker host: the stand-in `docker`
starts a fake OpenBao per stack, the passphrase is typed on a
pseudo-terminal, and what was written comes back after the stack is gone."""

import hashlib
import io
import json
import re
import shutil
import stat
import urllib.request
from pathlib import Path

import pytest

from conftest import KEEPCTL as KEEPCTL_PATH
from deploy_helpers import finish, free_port
import prompts as ask

PASS = "tr0ub4dor & 3"
SECRET = {"API_KEY": "s3cret-value", "DB_URL": "postgres://u:p@db/app"}


def http(port, method, path, body=None, token=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    if token:
        request.add_header("X-Vault-Token", token)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            raw = answer.read()
            return answer.status, (json.loads(raw) if raw else None)
    except urllib.error.HTTPError as error:
        raw = error.read()
        return error.code, (json.loads(raw) if raw else None)


def deployed_stack(sandbox, host):
    """A root stack deployed through keepctl, initialized and holding a secret;
    (stacks folder, stack folder, port, root token)."""
    stacks, port = sandbox.root / "stacks", free_port()
    child = sandbox.spawn("deploy", "--dir", str(stacks), "--port", str(port), "--site-url", f"http://localhost:{port}")
    child.expect_exact(ask.INITIALIZE_NOW)
    child.sendline("n")
    assert finish(child) == 0
    status, init = http(port, "POST", "/v1/sys/init", {"recovery_shares": 1, "recovery_threshold": 1})
    assert status == 200
    root = init["root_token"]
    assert http(port, "POST", "/v1/sys/mounts/secret", {"type": "kv", "options": {"version": "2"}}, root)[0] == 204
    assert http(port, "POST", "/v1/secret/data/app/prod", {"data": SECRET}, root)[0] == 200
    return stacks, stacks / "openbao", port, root


def back_up(sandbox, out, token, passphrase=PASS, repeat=None):
    child = sandbox.spawn("backup", "--name", "root", "--out", str(out), env={"BAO_TOKEN": token}, timeout=30)
    child.expect_exact(ask.BACKUP_PASSPHRASE)
    child.sendline(passphrase)
    child.expect_exact(ask.REPEAT_PASSPHRASE)
    child.sendline(passphrase if repeat is None else repeat)
    return child


def restore(sandbox, file, passphrase=PASS, *args):
    child = sandbox.spawn("restore", str(file), *args, timeout=40)
    child.logfile_read = io.StringIO()
    child.expect_exact(ask.BACKUP_PASSPHRASE)
    child.sendline(passphrase)
    return child


def backup_files(folder):
    return sorted(p.name for p in Path(folder).iterdir())


def test_a_backed_up_stack_comes_back_with_its_data_and_tokens(sandbox, host):
    stacks, folder, port, root = deployed_stack(sandbox, host)
    key = (folder / "secrets" / "unseal.key").read_bytes()
    compose = (folder / "docker-compose.yml").read_text()
    out = sandbox.root / "backups"
    out.mkdir()

    child = back_up(sandbox, out, root)
    child.expect(r"Size:    (\d+) bytes")
    size = int(child.match.group(1))
    child.expect(r"SHA-256: ([0-9a-f]{64})")
    digest = child.match.group(1)
    assert finish(child) == 0
    [name] = backup_files(out)
    assert re.fullmatch(r"openbao-\d{8}-\d{6}\.keepctl-backup", name)
    file = out / name
    assert stat.S_IMODE(file.stat().st_mode) == 0o600
    assert file.stat().st_size == size
    assert hashlib.sha256(file.read_bytes()).hexdigest() == digest
    # Neither the key nor the secret is readable in the file.
    assert key not in file.read_bytes() and b"s3cret-value" not in file.read_bytes()

    # The stack is lost: its server stopped, its folder gone.
    host.stop_servers()
    shutil.rmtree(folder)

    child = restore(sandbox, file)
    child.expect_exact("Stack 'openbao' restored.")
    assert finish(child) == 0
    assert (folder / "secrets" / "unseal.key").read_bytes() == key
    assert stat.S_IMODE((folder / "secrets" / "unseal.key").stat().st_mode) == 0o600
    assert (folder / "docker-compose.yml").read_text() == compose
    # The old token reads the old secret from the new server.
    status, answer = http(port, "GET", "/v1/secret/data/app/prod", token=root)
    assert status == 200 and answer["data"]["data"] == SECRET
    up = [c for c in host.docker_calls() if c["argv"] == ["compose", "up", "-d"]]
    assert len(up) == 2 and up[-1]["cwd"] == str(folder)
    # The temporary init's token sent the snapshot and then lost its power.
    sent = [r for r in host.requests() if r["path"] == "/v1/sys/storage/raft/snapshot-force"]
    temporary = sent[0]["headers"]["x-vault-token"]
    assert len(sent) == 1 and temporary != root
    assert temporary not in child.logfile_read.getvalue()
    assert http(port, "GET", "/v1/auth/token/lookup-self", token=temporary)[0] == 403


@pytest.fixture
def backed_up(sandbox, host):
    stacks, folder, port, root = deployed_stack(sandbox, host)
    out = sandbox.root / "backups"
    out.mkdir()
    assert finish(back_up(sandbox, out, root)) == 0
    [name] = backup_files(out)
    return out / name, folder


def test_a_wrong_passphrase_or_a_changed_byte_leaves_nothing(sandbox, host, backed_up):
    file, folder = backed_up
    host.stop_servers()
    shutil.rmtree(folder)
    data = file.read_bytes()
    changed = file.with_name("changed.keepctl-backup")
    changed.write_bytes(data[:len(data) // 2] + bytes([data[len(data) // 2] ^ 0x04]) + data[len(data) // 2 + 1:])
    for target, passphrase in [(file, "not the passphrase"), (changed, PASS)]:
        child = restore(sandbox, target, passphrase)
        child.expect_exact(f"Error: opening {target}: ")
        child.expect(r"(wrong passphrase or damaged file|damaged file)\r\n")
        assert finish(child) == 1
        assert not folder.exists()
    text = (host.state_dir / "docker.jsonl").read_text()
    assert text.count('"up"') == 1  # only the deploy's


def test_an_existing_stack_folder_is_not_written_over(sandbox, host, backed_up):
    file, folder = backed_up
    before = (folder / "docker-compose.yml").read_text()
    child = restore(sandbox, file)
    child.expect_exact(f"Error: stack folder {folder} already exists")
    assert finish(child) == 1
    assert (folder / "docker-compose.yml").read_text() == before


def test_the_passphrase_is_typed_twice_alike(sandbox, host):
    stacks, folder, port, root = deployed_stack(sandbox, host)
    out = sandbox.root / "backups"
    out.mkdir()
    child = back_up(sandbox, out, root, repeat=PASS + "x")
    child.expect_exact("Error: the passphrases do not match")
    assert finish(child) == 1
    assert backup_files(out) == []


def cut_snapshot(bao):
    return bao.snapshot()[:-20]


@pytest.mark.parametrize("status, body, error", [
    (200, lambda bao: b"", "the snapshot is empty"),
    (200, cut_snapshot, "the snapshot is cut short"),
    (200, lambda bao: b'{"data":{}}', "not a snapshot: no gzip data"),
    (403, lambda bao: {"errors": ["permission denied"]}, "HTTP 403: [permission denied]"),
])
def test_a_snapshot_answer_that_is_not_whole_leaves_no_file(sandbox, fakebao, status, body, error):
    stacks = sandbox.root / "stacks"
    folder = sandbox.make_stack(stacks, "", fakebao.port, site_url=fakebao.addr)
    (folder / "secrets").mkdir()
    (folder / "secrets" / "unseal.key").write_bytes(b"k" * 32)
    (folder / "secrets" / "unseal.key").chmod(0o600)
    sandbox.write_config({"stacks_dir": str(stacks)})
    fakebao.fail("GET", "/v1/sys/storage/raft/snapshot", status, body(fakebao))
    out = sandbox.root / "backups"
    out.mkdir()
    child = back_up(sandbox, out, "root-token")
    child.expect_exact(f"Error: taking the snapshot: {error}")
    assert finish(child) == 1
    assert backup_files(out) == []


def test_a_stack_restored_under_another_name_keeps_its_seal_key_id(sandbox, host, backed_up):
    file, folder = backed_up
    key_id = re.search(r'current_key_id = "([^"]*)"', (folder / "config" / "bao.hcl").read_text()).group(1)
    host.stop_servers()
    shutil.rmtree(folder)
    child = restore(sandbox, file, PASS, "--name", "copy")
    child.expect_exact("Stack 'openbao-copy' restored.")
    assert finish(child) == 0
    copy = folder.parent / "openbao-copy"
    assert "container_name: openbao-copy" in (copy / "docker-compose.yml").read_text()
    assert f'current_key_id = "{key_id}"' in (copy / "config" / "bao.hcl").read_text()
    assert not folder.exists()


def test_the_snapshot_progress_shows_on_a_terminal_only(sandbox, host):
    stacks, folder, port, root = deployed_stack(sandbox, host)
    out = sandbox.root / "backups"
    out.mkdir()
    child = back_up(sandbox, out, root)
    child.expect(r"\r  Snapshot: \d+(\.\d)? (B|KiB)")
    assert finish(child) == 0
    # The same with the output going to a file: the questions still come from the terminal.
    log = sandbox.root / "backup.log"
    child = sandbox.spawn("-c", f'exec "$0" backup --name root --out {out} > {log}', KEEPCTL_PATH,
                          program="/bin/sh", env={"BAO_TOKEN": root}, timeout=30)
    child.sendline(PASS)
    child.sendline(PASS)
    assert finish(child) == 0
    text = log.read_text()
    assert "Snapshot taken" in text and "\r" not in text


def test_a_restore_that_cannot_start_the_stack_says_what_is_left(sandbox, host, backed_up):
    file, folder = backed_up
    host.stop_servers()
    shutil.rmtree(folder)
    host.set("compose_exit", 1)
    child = restore(sandbox, file)
    child.expect_exact(f"The stack folder {folder} is left as it is.")
    child.expect_exact("Error: starting stack: exit status 1")
    assert finish(child) == 1
    # The files are in place for another try; no snapshot was sent anywhere.
    assert (folder / "secrets" / "unseal.key").exists()
    assert not [r for r in host.requests() if r["path"] == "/v1/sys/storage/raft/snapshot-force"]


def test_a_server_that_does_not_take_up_the_snapshot_in_time_is_an_error(sandbox, host, backed_up):
    file, folder = backed_up
    host.stop_servers()
    shutil.rmtree(folder)
    # server-ready is 3 s in these tests; this server swaps its data only after a minute.
    host.set("fake_args", "--uninitialized --restore-delay 60")
    child = restore(sandbox, file)
    child.expect_exact("Error: the server did not take up the restored data in time; check its logs: "
                       "docker logs --tail 20 openbao")
    assert finish(child) == 1
    assert (folder / "docker-compose.yml").exists()


def test_a_server_that_seals_itself_after_the_restore_is_an_error(sandbox, host, backed_up):
    file, folder = backed_up
    host.stop_servers()
    shutil.rmtree(folder)
    host.set("fake_args", "--uninitialized --foreign-seal")
    child = restore(sandbox, file)
    child.expect_exact("Error: the restored server is sealed: the unseal key does not open the snapshot's data")
    assert finish(child) == 1
