"""Text from a hostile server, config.yaml, .env file or flag never drives the
operator's terminal: every control character in it is shown escaped ("\\x1b"),
while `status --json` passes the server's bytes on unchanged."""

import json
import subprocess

import pytest

from conftest import KEEPCTL

# Clipboard write (OSC 52), clear screen, hidden text, a C1 CSI (U+009B), a
# carriage return that would let the rest overwrite the line, and a line feed
# that would start a line reading like keepctl's own.
HOSTILE = "\x1b]52;c;cm0gLXJmIH4=\x07\x1b[2J\x1b[8mhidden\x1b[0m\u009b31m\rok\nSetup Complete"
SHOWN = "\\x1b]52;c;cm0gLXJmIH4=\\x07\\x1b[2J\\x1b[8mhidden\\x1b[0m\\x9b31m\\x0dok\\x0aSetup Complete"
# The same as raw bytes in a body that is not JSON: a raw 0x9b, DEL, a stray byte.
HOSTILE_BYTES = b"\x1b[2J\x9b31m\x7f\xff\x1b]52;c;eA==\x07 gone"
SHOWN_BYTES = "\\x1b[2J\\x9b31m\\x7f\\xff\\x1b]52;c;eA==\\x07 gone"


def raw_controls(data: bytes):
    """The control characters and undecodable bytes a terminal would receive."""
    found = []
    for char in data.decode("utf-8", "surrogateescape"):
        code = ord(char)
        if (code < 0x20 and char not in "\n\t") or 0x7F <= code <= 0x9F or 0xDC80 <= code <= 0xDCFF:
            found.append(char)
    return found


def run_bytes(sandbox, *args, input=None, env=None, timeout=30):
    """Runs keepctl and keeps its output as bytes, exactly as a terminal gets them."""
    full_env = sandbox._env(env)
    return subprocess.run([KEEPCTL, *args], input=input, stdin=None if input is not None else subprocess.DEVNULL,
                          capture_output=True, cwd=sandbox.home, env=full_env, timeout=timeout)


def assert_safe(result):
    assert raw_controls(result.stdout) == [], result.stdout
    assert raw_controls(result.stderr) == [], result.stderr
    return result.stdout.decode(), result.stderr.decode()


def hostile_seal_status(server):
    body = {"type": HOSTILE, "initialized": True, "sealed": False, "t": 1, "n": 1, "progress": 0,
            "version": HOSTILE, "cluster_name": HOSTILE}
    server.fail("GET", "/v1/sys/seal-status", 200, body)
    return json.dumps(body, separators=(",", ":"))


# ---- status ----------------------------------------------------------------------


def test_single_status_shows_every_server_field_escaped(sandbox, fakebao):
    hostile_seal_status(fakebao)
    fakebao.add_token("s.ops", ["default", HOSTILE], 3600)
    fakebao.mounts[HOSTILE + "/"] = {"type": HOSTILE, "accessor": "kv_1", "options": None}
    fakebao.auth_mounts[HOSTILE + "/"] = {"type": "oidc", "accessor": "auth_oidc_1"}

    result = run_bytes(sandbox, "status", "--addr", fakebao.addr, env={"BAO_TOKEN": "s.ops"})
    assert result.returncode == 0, result.stderr
    out, _ = assert_safe(result)
    lines = out.splitlines()
    assert f"  Version:      {SHOWN}" in lines
    assert f"  Seal Type:    {SHOWN}" in lines
    assert f"  Cluster:      {SHOWN}" in lines
    assert f"  Policies:     default, {SHOWN}" in lines
    assert f"    {SHOWN}/ ({SHOWN})" in lines
    assert f"    {SHOWN}/ (oidc)" in lines


def test_json_passes_a_hostile_seal_status_on_byte_for_byte(sandbox, fakebao):
    body = hostile_seal_status(fakebao)
    result = run_bytes(sandbox, "status", "--addr", fakebao.addr, "--json")
    assert result.returncode == 0, result.stderr
    assert result.stdout == body.encode() + b"\n"

    # A body that is not JSON is refused, not passed on to a terminal raw.
    fakebao.fail("GET", "/v1/sys/seal-status", 200, HOSTILE_BYTES)
    result = run_bytes(sandbox, "status", "--addr", fakebao.addr, "--json")
    assert result.returncode == 1
    assert result.stdout == b""
    _, err = assert_safe(result)
    assert err.startswith(f"Error: status of {fakebao.addr}: the server's answer (HTTP 200) is not JSON\n"), err


def test_summary_rows_show_server_and_stack_text_escaped(sandbox, fakebao):
    stacks_dir = sandbox.root / "stacks"
    stacks_dir.mkdir()
    sandbox.write_config({"stacks_dir": str(stacks_dir)})
    hostile_seal_status(fakebao)
    sandbox.make_stack(stacks_dir, "", fakebao.port, site_url="https://bao.example.org/\x1b[8m")
    sandbox.make_stack(stacks_dir, "x\x1b[2J", 0)

    result = run_bytes(sandbox, "status")
    assert result.returncode == 0, result.stderr
    out, _ = assert_safe(result)
    lines = out.splitlines()
    assert lines[2] == (f"  {'(root)':<20} {'unsealed':<12} {'v' + SHOWN:<8}  "
                        f"localhost:{fakebao.port}  https://bao.example.org/\\x1b[8m")
    assert lines[3] == f"  {'x' + chr(92) + 'x1b[2J':<20}  (no address configured)"


# ---- error bodies and errors -------------------------------------------------------


def test_init_error_body_is_escaped(sandbox, fakebao_factory):
    server = fakebao_factory(initialized=False)
    server.fail("POST", "/v1/sys/init", 500, HOSTILE_BYTES)
    result = run_bytes(sandbox, "init", "--addr", server.addr, "--credentials-to-stdout")
    assert result.returncode == 1
    _, err = assert_safe(result)
    message = f"init failed (HTTP 500): {SHOWN_BYTES}"
    assert err.startswith(f"Error: {message}\n")
    assert err.endswith(f"\n{message}\n")


def test_init_error_body_of_4_mib_is_cut(sandbox, fakebao_factory):
    server = fakebao_factory(initialized=False)
    server.fail("POST", "/v1/sys/init", 500, b"<html>" + b"x" * (4 << 20) + b"</html>")
    result = run_bytes(sandbox, "init", "--addr", server.addr, "--credentials-to-stdout")
    assert result.returncode == 1
    message = "init failed (HTTP 500): <html>" + "x" * (4096 - len("<html>"))
    err = result.stderr.decode()
    assert err.startswith(f"Error: {message}\n")
    assert err.endswith(f"\n{message}\n")
    assert len(result.stderr) < 3 * 4096


@pytest.mark.parametrize("body", [
    {"errors": [HOSTILE]},
    HOSTILE_BYTES,
], ids=["json-errors", "raw-body"])
def test_server_error_texts_are_escaped(sandbox, fakebao, body):
    fakebao.fail("GET", "/v1/auth/token/lookup-self", 403, body)
    result = run_bytes(sandbox, "secrets-init", "--addr", fakebao.addr, "--project", "shop", "--env", "prod",
                       env={"BAO_TOKEN": "s.bad"})
    assert result.returncode == 1
    _, err = assert_safe(result)
    shown = f"[{SHOWN}]" if isinstance(body, dict) else SHOWN_BYTES
    assert err.startswith(f"Error: invalid token from BAO_TOKEN: HTTP 403: {shown} (unset BAO_TOKEN")


@pytest.mark.parametrize("args", [
    ("status", "--addr", "http://127.0.0.1:1/\x1b]52;c;eA==\x07"),
    ("status", "--\x1b[8mhidden"),
    ("help", "\x1b[2J\x9b"),
], ids=["addr", "flag", "help-topic"])
def test_flag_and_argument_text_is_escaped(sandbox, args):
    result = run_bytes(sandbox, *args, timeout=15)
    out, err = assert_safe(result)
    assert "\\x1b" in out + err


def test_menu_answer_is_escaped(sandbox):
    # Asked again, the answer is not shown; the third one ends the menu, escaped.
    typed = sandbox.run_typed(input="\x1b[2J\x9b\n" * 3)
    result = subprocess.CompletedProcess(typed.args, typed.returncode, typed.stdout.encode(), typed.stderr.encode())
    assert result.returncode == 1
    _, err = assert_safe(result)
    assert "Error: invalid choice: \\x1b[2J\\x9b\n" in err


# ---- config.yaml and .env ----------------------------------------------------------


def test_config_and_env_file_text_is_escaped(sandbox, fakebao):
    fakebao.add_token("s.ops", ["admin"], 3600)
    fakebao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": {"version": "2"}}
    sandbox.write_config({"secret_organization": "env-first\x1b]52;c;eA==\x07"})
    env_file = sandbox.root / "app.env"
    env_file.write_bytes(b"DB_URL=postgres://x\nKEY\x1b[8m\xc2\x9b=v\n")  # a C1 CSI written as UTF-8
    result = run_bytes(sandbox, "secrets-init", "--addr", fakebao.addr, "--project", "shop", "--env", "prod",
                       "--env-file", str(env_file) + "\x1b[2J", env={"BAO_TOKEN": "s.ops"})
    _, err = assert_safe(result)
    assert "reading env file" in err and "\\x1b[2J" in err

    # A name that is not a plain name stops the import; the line is named, its text never shown.
    result = run_bytes(sandbox, "secrets-init", "--addr", fakebao.addr, "--project", "shop", "--env", "prod",
                       "--env-file", str(env_file), input=b"n\n", env={"BAO_TOKEN": "s.ops"})
    assert result.returncode == 1
    _, err = assert_safe(result)
    assert "Error: reading env file: line 2: a variable name may hold only ASCII letters" in err
    assert "KEY" not in err

    env_file.write_bytes(b"DB_URL=postgres://x\n")
    result = run_bytes(sandbox, "secrets-init", "--addr", fakebao.addr, "--project", "shop", "--env", "prod",
                       "--env-file", str(env_file), input=b"n\n", env={"BAO_TOKEN": "s.ops"})
    assert result.returncode == 0, result.stderr
    out, _ = assert_safe(result)
    assert "  Organization:  env-first\\x1b]52;c;eA==\\x07" in out.splitlines()


def test_stored_key_names_are_escaped_in_the_summary(sandbox, fakebao):
    fakebao.add_token("s.ops", ["admin"], 3600)
    fakebao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": {"version": "2"}}
    fakebao.kv["prod/shop"] = {HOSTILE: "v", "DB_URL": "old"}
    fakebao.kv_versions["prod/shop"] = 1
    sandbox.write_config({"secret_organization": "env-first"})
    env_file = sandbox.root / "app.env"
    env_file.write_text("DB_URL=postgres://x\n")
    result = run_bytes(sandbox, "secrets-init", "--addr", fakebao.addr, "--project", "shop", "--env", "prod",
                       "--env-file", str(env_file), input=b"\nn\n", env={"BAO_TOKEN": "s.ops"})
    assert result.returncode == 0, result.stderr
    out, _ = assert_safe(result)
    assert f"      not imported:  {SHOWN}" in out.splitlines()


def test_config_stacks_dir_is_escaped_in_deploy(sandbox):
    stacks_dir = sandbox.root / "st\x1b[2Jacks"
    sandbox.write_config({"stacks_dir": str(stacks_dir)})
    result = run_bytes(sandbox, "deploy", "--port", "18201", "--site-url", "https://bao.example.org")
    out, err = assert_safe(result)
    assert f"  Directory: {sandbox.root}/st\\x1b[2Jacks/openbao\n" in out
