"""What a hostile local party can plant or pass in: links in a stack folder
that the server's user owns, absurd --port values, the operator's tokens in
the environment of child programs, a relative stacks_dir, and .env values
that are not UTF-8."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import DRIVERS
from deploy_helpers import free_port
import prompts as ask

ROOT = os.geteuid() == 0
SITE = ("--site-url", "https://s.test")


def deploy(sandbox, stacks, *args, env=None, cwd=None):
    return sandbox.run("deploy", "--dir", str(stacks), "--port", str(free_port()), *SITE, *args,
                       env=env, cwd=cwd)


def snapshot(*roots):
    """Every entry under the roots with what a chown or a write would change."""
    seen = {}
    for root in roots:
        for path in [Path(root), *Path(root).rglob("*")]:
            st = os.lstat(path)
            content = path.read_bytes() if path.is_file() and not path.is_symlink() else None
            seen[str(path)] = (st.st_mode, st.st_uid, st.st_gid, st.st_nlink, content)
    return seen


# ---- links planted in a half-made stack ------------------------------------

def plant_key_link(stack, outside):
    (stack / "secrets" / "unseal.key").symlink_to(outside / "root-only.key")


def plant_dangling_key_link(stack, outside):
    (stack / "secrets" / "unseal.key").symlink_to(outside / "new-file")


def plant_key_hard_link(stack, outside):
    os.link(outside / "root-only.key", stack / "secrets" / "unseal.key")


def plant_folder_for_key(stack, outside):
    (stack / "secrets" / "unseal.key").mkdir()


def plant_secrets_link(stack, outside):
    (stack / "secrets").rmdir()
    (stack / "secrets").symlink_to(outside, target_is_directory=True)


def plant_audit_link(stack, outside):
    (stack / "audit").symlink_to(outside, target_is_directory=True)


def plant_data_link(stack, outside):
    (stack / "data").rmdir()
    (stack / "data").symlink_to(outside, target_is_directory=True)


PLANTED = {
    # how the server's user prepared the stack -> the entry named, what was found
    "key-links-to-a-root-file": (plant_key_link, "secrets/unseal.key", "not a regular file: it is a symbolic link"),
    "key-links-to-nothing": (plant_dangling_key_link, "secrets/unseal.key",
                             "not a regular file: it is a symbolic link"),
    "key-is-a-hard-link": (plant_key_hard_link, "secrets/unseal.key", "has 2 hard links, not one"),
    "key-is-a-folder": (plant_folder_for_key, "secrets/unseal.key", "not a regular file: it is a folder"),
    "secrets-links-elsewhere": (plant_secrets_link, "secrets", "not a real folder: it is a symbolic link"),
    "data-links-elsewhere": (plant_data_link, "data", "not a real folder: it is a symbolic link"),
    "audit-links-elsewhere": (plant_audit_link, "audit", "not a real folder: it is a symbolic link"),
}


@pytest.mark.parametrize("case", PLANTED.values(), ids=PLANTED.keys())
def test_planted_entry_stops_deploy_before_anything_changes(sandbox, host, case):
    plant, entry, found = case
    stacks = sandbox.root / "stacks"
    stack = stacks / "openbao"
    # A stack that a first run left half-made: folders, but no Compose file.
    for folder in ("config", "data", "secrets"):
        (stack / folder).mkdir(parents=True)
    outside = sandbox.root / "outside"
    outside.mkdir()
    (outside / "root-only.key").write_bytes(b"ROOT-ONLY-KEY")
    (outside / "root-only.key").chmod(0o600)
    plant(stack, outside)
    before = snapshot(stacks, outside)

    result = deploy(sandbox, stacks)

    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stderr.startswith(f"Error: unsafe stack folder: {stack / entry}: {found}\n"), result.stderr
    # Refused before the first question and before step 1.
    assert "[1/6]" not in result.stdout and "Port" not in result.stdout
    assert snapshot(stacks, outside) == before
    assert host.stack_calls() == [] and host.sudo_calls() == []


def test_key_swapped_for_a_link_between_runs_never_changes_owner_of_its_target(sandbox, host):
    """A whole deploy, then the key replaced by a link and deploy run again."""
    host.set("compose_exit", "1")
    stacks = sandbox.root / "stacks"
    stack = stacks / "openbao"
    assert deploy(sandbox, stacks).returncode == 1  # Compose fails: a half-made stack stays
    if ROOT:
        for entry in ("data", "secrets", "secrets/unseal.key", "audit"):
            st = os.lstat(stack / entry)
            assert (st.st_uid, st.st_gid) == (100, 1000), entry
    victim = sandbox.root / "victim"
    victim.write_bytes(b"ROOT-ONLY")
    (stack / "secrets" / "unseal.key").unlink()
    (stack / "secrets" / "unseal.key").symlink_to(victim)
    (stack / "docker-compose.yml").unlink()
    calls_before = len(host.sudo_calls())

    again = deploy(sandbox, stacks)
    assert again.returncode == 1
    assert f"Error: unsafe stack folder: {stack / 'secrets/unseal.key'}: " in again.stderr
    st = os.stat(victim)
    assert (st.st_uid, st.st_gid) == (os.getuid(), os.getgid())
    assert victim.read_bytes() == b"ROOT-ONLY"
    assert len(host.sudo_calls()) == calls_before


# ---- --port -----------------------------------------------------------------

@pytest.mark.parametrize("port", ["65536", "-1", "100000"])
def test_port_flag_out_of_range_is_refused_before_anything_is_written(sandbox, host, port):
    stacks = sandbox.root / "stacks"
    result = sandbox.run("deploy", "--dir", str(stacks), "--port", port, *SITE)
    assert result.returncode == 1
    assert f"Error: invalid port: {port}\n" in result.stderr
    assert not stacks.exists()
    assert not sandbox.config_path.exists()
    assert host.docker_calls() == []


# ---- the operator's tokens and child programs ------------------------------

TOKENS = {"BAO_TOKEN": "s.bao-operator-token", "VAULT_TOKEN": "s.vault-operator-token",
          "KEEPCTL_MARKER": "passed-on"}


def assert_no_tokens(envs):
    assert envs, "the stand-in was never run"
    for env in envs:
        assert "BAO_TOKEN" not in env and "VAULT_TOKEN" not in env
        assert env.get("KEEPCTL_MARKER") == "passed-on"


def test_docker_never_sees_the_operators_tokens(sandbox, host):
    host.set("compose_exit", "1")
    deploy(sandbox, sandbox.root / "stacks", env=TOKENS)
    assert [c["argv"][0] for c in host.docker_calls()][-1] == "compose"
    assert_no_tokens(host.docker_envs())


def test_sudo_never_sees_the_operators_tokens(sandbox, host, keepctl_bin):
    unshare = shutil.which("unshare", path="/usr/bin:/bin")
    if not unshare or subprocess.run([unshare, "--user", "--map-root-user", "true"],
                                     capture_output=True).returncode != 0:
        pytest.skip("needs user namespaces to run without the right to chown")
    host.set("compose_exit", "1")
    stacks = sandbox.root / "stacks"
    # Only our own id is mapped in a fresh user namespace, so chown falls back to sudo.
    sandbox.run("--user", "--map-root-user", keepctl_bin, "deploy", "--dir", str(stacks), "--port",
                str(free_port()), *SITE, env=TOKENS, program=unshare)
    stack = stacks / "openbao"
    assert [c["argv"] for c in host.sudo_calls()] == [["chown", "-h", "100:1000", str(stack / p)]
                                                      for p in ("data", "secrets", "secrets/unseal.key", "audit")]
    assert_no_tokens(sandbox.stub_envs("sudo"))


def test_clipboard_program_never_sees_the_operators_tokens(sandbox):
    sandbox.add_stub("wl-copy")
    child = sandbox.spawn("display", "Client secret", "clipboard", program=str(Path(DRIVERS) / "prompt_driver"),
                          env={**TOKENS, "PATH": str(sandbox.bin)})
    child.expect_exact("Saved? [y/N] ")
    child.sendline("y")
    child.expect(r"DISPLAYED-LINES:(\d+)")
    child.close()
    assert [c["argv"] for c in sandbox.stub_calls("wl-copy")] == [[]]
    assert_no_tokens(sandbox.stub_envs("wl-copy"))


# ---- a relative stacks_dir --------------------------------------------------

def test_relative_stacks_dir_is_read_from_the_config_folder(sandbox, host):
    host.set("compose_exit", "1")
    sandbox.write_config({"stacks_dir": "stacks"})
    elsewhere = sandbox.root / "elsewhere"
    elsewhere.mkdir()
    result = sandbox.run("deploy", "--port", str(free_port()), *SITE, cwd=elsewhere)
    expected = sandbox.config_home / "keepctl" / "stacks" / "openbao"
    assert f"  Directory: {expected}\n" in result.stdout, result.stdout + result.stderr
    assert (expected / "docker-compose.yml").exists()
    assert not (elsewhere / "stacks").exists()
    # The stored value means the same folder, so it is left as it was.
    assert sandbox.read_config()["stacks_dir"] == "stacks"


def test_stacks_dir_with_a_tilde_is_refused(sandbox, host):
    sandbox.write_config({"stacks_dir": "~/stacks"})
    result = sandbox.run("deploy", "--port", str(free_port()), *SITE)
    assert result.returncode == 1
    assert result.stderr.startswith(
        'Error: loading config: parsing config: stacks_dir "~/stacks": "~" is not expanded; write the full path\n')
    assert not (sandbox.home / "~").exists()
    assert host.docker_calls() == []


# ---- .env values that are not UTF-8 ----------------------------------------

def test_env_value_that_is_not_utf8_is_refused_by_name(sandbox, fakebao):
    fakebao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": {"version": "2"}}
    fakebao.add_token("s.operator", ["admin"], 3600)
    env_file = sandbox.home / "app.env"
    env_file.write_bytes(b"TEXT=fine\nBINARY=\x8f\xff\x00raw-key-bytes\n")
    child = sandbox.spawn("secrets-init", "--addr", fakebao.addr, "--project", "shop", "--env", "prod",
                          "--env-file", str(env_file))
    child.expect_exact(ask.TOKEN)
    child.sendline("s.operator")
    child.expect_exact(ask.ORGANIZATION)
    child.sendline("")
    output = child.read()
    child.close()
    assert child.exitstatus == 1
    assert ("Error: reading env file: line 2: the value of BINARY is not valid UTF-8 "
            "(encode binary values, e.g. as base64)") in output
    assert "raw-key-bytes" not in output
    assert not [r for r in fakebao.requests if r.method == "POST" and r.path.startswith("/v1/secret/data/")]
