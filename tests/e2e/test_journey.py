"""The whole first run on one host, as an operator meets it: the guided menu,
deploy on a simulated Docker host, init, OIDC against a real identity provider
on loopback and secrets-init from a .env file, all in one keepctl process;
then status, client secret rotation and the menu again. Afterwards every
secret the run handled is looked for where it must never be."""

import json
import re
import stat
import time
import urllib.error
import urllib.request

import pexpect
import pytest

from conftest import DEFAULT_BOUNDS, DEFAULT_BOUNDS_ENV, ROUGHLY, SHORT_BOUNDS
from deploy_helpers import ROWS, free_port
from journey_helpers import (Session, configure_oidc_and_import, core_protection, files_under, mint_operator_token,
                             operator_host)
import prompts as ask

CLIENT_SECRET = "journey-client-s3cret"
ENV_VALUES = {"DATABASE_URL": "postgres://shop:db-pass-7f3a@db:5432/shop", "STRIPE_KEY": "sk_live_9c1e44d0"}


# With recovery keys the root token is revoked at the end of the OIDC setup;
# on a seal without recovery keys it is rotated, and the new one shown once.
# On a short terminal the credentials block has partly scrolled into the
# scrollback by the time the operator confirms.
# Without recovery keys: init asks for 5 recovery shares, a static seal then
# always sends 5 keys, and init refuses an answer without them. A server
# without recovery keys is one initialized with 0 shares outside keepctl
# (the fake's --recovery-shares 0), which a journey that runs init cannot meet.
NO_RECOVERY_KEYS = pytest.mark.skip(reason="a server with 0 recovery shares was initialized outside keepctl")


@pytest.mark.parametrize("recovery_keys, rows",
                         [(True, ROWS), pytest.param(False, ROWS, marks=NO_RECOVERY_KEYS), (True, 10)],
                         ids=["recovery-keys", "no-recovery-keys", "short-terminal"])
def test_first_run_from_an_empty_host_to_oidc_and_project_secrets(sandbox, host, real_provider, recovery_keys, rows):
    if not recovery_keys:
        host.set("fake_args", "--recovery-shares 0")
    work, tmp, env_file = operator_host(sandbox, ENV_VALUES)
    port = free_port()
    addr = f"http://localhost:{port}"

    # ---- 1-5: menu, deploy, init, OIDC setup and secrets-init in one process ----
    run = Session(sandbox, cwd=work, rows=rows)
    run.expect("  No stacks found. Let's get started!").expect("  1) Deploy a new OpenBao stack")
    run.answer(ask.MENU_CHOICE, "")
    run.expect("── Deploy a new OpenBao stack ──")
    run.answer(ask.STACKS_DIR, "")
    run.child.expect(ask.PORT)
    run.child.sendline(str(port))
    run.answer(ask.SITE_URL, "")
    run.answer(ask.INITIALIZE_NOW, "")
    run.expect(ask.SAVED_KEYS_AND_ROOT if recovery_keys
               else ask.SAVED_ROOT)
    shown = run.terminal.transcript()
    root = re.search(r"Root Token: (\S+)", shown).group(1)
    keys = re.findall(r"║    Key \d: (\S+)", shown)
    assert len(keys) == (5 if recovery_keys else 0)
    assert root in run.terminal.text() and all(key in run.terminal.text() for key in keys)
    if rows < ROWS:
        assert any(key in run.terminal.scrollback() for key in keys)
    core_protection(run.child.pid)
    run.child.sendline("y")
    run.expect(ask.CONFIGURE_OIDC_NOW)
    after_saving = run.terminal.text()
    assert root not in after_saving and not any(key in after_saving for key in keys)
    run.child.sendline("")
    run.answer(ask.DISCOVERY_URL, real_provider.issuer)
    run.answer(ask.CLIENT_ID, "keepctl")
    run.expect(ask.CLIENT_SECRET)
    core_protection(run.child.pid)
    run.child.sendline(CLIENT_SECRET)
    run.answer(ask.ADMIN_GROUP, "platform admins")
    run.expect(ask.CONTINUE)
    operator = mint_operator_token(f"http://127.0.0.1:{port}", root)
    run.child.sendline("")
    run.answer(ask.REMOVE_EXAMPLES, "y")
    new_root = None
    if recovery_keys:
        run.answer(ask.REVOKE_ROOT, "y")
        run.answer(ask.CONFIRM_REVOKE, "y")
    else:
        run.answer(ask.ROTATE_ROOT, "y")
        run.expect(ask.SAVED_NEW_ROOT)
        new_root = re.search(r"New Root Token: (\S+)", run.terminal.transcript()).group(1)
        assert new_root != root and new_root in run.terminal.text()
        core_protection(run.child.pid)
        run.child.sendline("y")
    run.answer(ask.SECRETS_NOW, "")
    run.expect(ask.TOKEN)
    core_protection(run.child.pid)
    run.child.sendline(operator)
    run.answer(ask.ORGANIZATION, "")
    run.answer(ask.PROJECT, "shop")
    run.answer(ask.ENVIRONMENTS, "")
    run.answer(ask.IMPORT_METHOD, "1")
    run.answer(ask.ENV_FILE, str(env_file))
    run.answer(ask.WRITE, "")
    assert run.finish() == 0, run.terminal.transcript()
    first = run.terminal

    out = first.transcript()
    assert "── Continuing to: Initialize ──" in out
    assert "── Continuing to: OIDC Setup ──\n\n  Root token verified.\n" in out
    assert f"  Using discovery URL: {real_provider.issuer}\n" in out
    assert "── Continuing to: Secrets Setup ──\n\n── Secrets Setup ──\n" in out
    assert f"  Instance: {addr}\n" in out
    assert "  Token verified (expires in " in out
    assert "── Writing Secrets ──\n  prod/shop  (2 keys)\n  dev/shop  (2 keys)\n\n── Setup Complete ──\n" in out
    stack = sandbox.home / "stacks" / "openbao"
    assert (stack / "stack.yaml").read_text().strip() == f"has_recovery_keys: {str(recovery_keys).lower()}"
    writes = [r for r in host.requests() if r["method"] == "POST" and r["path"].startswith("/v1/secret/data/")
              and not r["path"].startswith("/v1/secret/data/examples/")]
    assert [r["path"] for r in writes] == ["/v1/secret/data/prod/shop", "/v1/secret/data/dev/shop"]
    assert all(r["headers"]["x-vault-token"] == operator for r in writes)
    assert all(json.loads(r["body"]) == {"data": ENV_VALUES, "options": {"cas": 0}} for r in writes)
    revoked = [r for r in host.requests() if r["path"].startswith("/v1/auth/token/revoke")]
    assert revoked, "the first root token was not revoked"

    # ---- status, with the token the sign-in cached --------------------------
    status = sandbox.run("status", cwd=work)
    assert status.returncode == 0, status.stdout + status.stderr
    assert re.search(rf"^  \(root\) +unsealed .* localhost:{port} ", status.stdout, re.M), status.stdout
    status = sandbox.run("status", "--addr", addr, cwd=work)
    assert status.returncode == 0, status.stdout + status.stderr
    assert "  Initialized:  true\n  Sealed:       false\n" in status.stdout
    assert "  Policies:     admin, default\n" in status.stdout, status.stdout
    assert "    oidc/ (oidc)\n" in status.stdout and "    secret/ (kv)\n" in status.stdout

    # ---- rotate-oidc: the new secret goes to the clipboard only ---------------
    # Outside the stack folder the stack's address is its site URL, which this
    # host cannot reach: the operator names the local address.
    rotate = Session(sandbox, "rotate-oidc", "--addr", addr, cwd=work)
    rotate.expect(ask.OPENBAO_TOKEN)
    core_protection(rotate.child.pid)
    rotate.child.sendline(operator)
    rotate.expect("  OIDC secret rotated in OpenBao.")
    rotate.answer(ask.DONE_PASTING, "done")
    rotate.expect("  Clipboard cleared.")
    assert rotate.finish() == 0, rotate.terminal.transcript()
    updates = [r for r in host.requests() if r["method"] == "POST" and r["path"] == "/v1/auth/oidc/config"]
    assert json.loads(updates[0]["body"])["oidc_client_secret"] == CLIENT_SECRET
    new_client_secret = json.loads(updates[-1]["body"])["oidc_client_secret"]
    assert re.fullmatch(r"[0-9a-f]{128}", new_client_secret)
    clipboard = sandbox.stub_calls("wl-copy")
    assert clipboard and clipboard[0]["stdin"] == new_client_secret

    # ---- the menu once more --------------------------------------------------
    menu = Session(sandbox, cwd=work)
    menu.expect("  Vault is running with OIDC configured.")
    menu.expect("  5) Show help").answer(ask.MENU_CHOICE, "5")
    assert menu.finish() == 0, menu.terminal.transcript()

    # ---- the leak audit --------------------------------------------------------
    secrets = {"root token": root, "client secret": CLIENT_SECRET, "new client secret": new_client_secret,
               "operator token": operator}
    secrets.update({f"recovery key {i + 1}": key for i, key in enumerate(keys)})
    if new_root:
        secrets["new root token"] = new_root
    secrets.update({f"imported {name}": value for name, value in ENV_VALUES.items()})

    cache_dir = sandbox.config_home / "keepctl" / "tokens"
    cache_files = list(cache_dir.glob("*.json"))
    assert len(cache_files) == 1 and stat.S_IMODE(cache_files[0].stat().st_mode) == 0o600
    assert stat.S_IMODE(cache_dir.stat().st_mode) == 0o700
    assert json.loads(cache_files[0].read_text())["token"] == operator
    for path in files_under(sandbox.home, sandbox.config_home, work, tmp):
        data = path.read_bytes()
        for what, value in secrets.items():
            if path in cache_files and what == "operator token":
                continue
            assert value.encode() not in data, f"{what} found in {path}"

    # What the stand-ins were given: argv, environment, standard input.
    records = {f"docker {name}": host._jsonl(name) for name in ("docker.jsonl", "docker.env.jsonl")}
    for log in sorted(sandbox.logs.glob("*.jsonl*")):
        records[log.name] = [json.loads(line) for line in log.read_text().splitlines() if line.strip()]
    assert records["docker docker.jsonl"] and records["docker docker.env.jsonl"] and records["wl-copy.jsonl"]
    for name, calls in records.items():
        for index, call in enumerate(calls):
            if name == "wl-copy.jsonl" and index == 0:
                call = dict(call, stdin="")  # the one program meant to receive the new secret
            text = json.dumps(call)
            for what, value in secrets.items():
                assert value not in text, f"{what} given to a stand-in ({name}, call {index + 1})"

    # What a terminal with scrollback kept once each run was over.
    for terminal in (first, rotate.terminal, menu.terminal):
        rendered = terminal.text()
        for what, value in secrets.items():
            assert value not in rendered, f"{what} still on the terminal"


# ---- a fault on the way, then a plain re-run of the menu ------------------------


def test_ctrl_c_at_the_client_secret_then_the_menu_finishes_the_job(sandbox, host, real_provider):
    work = sandbox.root / "work"
    work.mkdir()
    env_file = sandbox.root / "shop.env"
    env_file.write_text("API_KEY=abc\n")
    port = free_port()
    # A site URL the host can reach: the menu's own workflows resolve the stack to it.
    addr = f"http://localhost:{port}"
    run = Session(sandbox, cwd=work)
    run.answer(ask.MENU_CHOICE, "").answer(ask.STACKS_DIR, "")
    run.child.expect(ask.PORT)
    run.child.sendline(str(port))
    run.answer(ask.SITE_URL, addr)
    run.answer(ask.INITIALIZE_NOW, "")
    run.expect(ask.SAVED_KEYS_AND_ROOT)
    root = re.search(r"Root Token: (\S+)", run.terminal.transcript()).group(1)
    run.child.sendline("y")
    run.answer(ask.CONFIGURE_OIDC_NOW, "")
    run.answer(ask.DISCOVERY_URL, real_provider.issuer).answer(ask.CLIENT_ID, "keepctl")
    run.expect(ask.CLIENT_SECRET)
    assert not run.child.getecho()
    started = time.monotonic()
    run.child.sendintr()
    run.child.expect(pexpect.EOF)
    assert time.monotonic() - started < 5
    assert run.child.getecho(), "echo left off after Ctrl-C at a hidden prompt"
    run.child.close()
    assert run.child.exitstatus != 0 or run.child.signalstatus is not None

    again = Session(sandbox, cwd=work)
    again.expect("  Vault initialized. OIDC not yet configured.").answer(ask.MENU_CHOICE, "1")
    again.answer(ask.ROOT_TOKEN, root)
    configure_oidc_and_import(again, real_provider, port, root, CLIENT_SECRET, env_file)
    assert again.finish() == 0, again.terminal.transcript()
    assert f"  Instance: {addr}\n" in again.terminal.transcript()

    menu = Session(sandbox, cwd=work)
    menu.expect("  Vault is running with OIDC configured.").answer(ask.MENU_CHOICE, "5")
    assert menu.finish() == 0, menu.terminal.transcript()


# ---- a server that takes a moment after init --------------------------------------

EXAMPLE_COUNT = 11


def wait_until_active(addr, bound=30):
    deadline = time.monotonic() + bound
    while True:
        try:
            with urllib.request.urlopen(addr + "/v1/sys/health", timeout=2) as answer:
                if answer.status == 200:
                    return
        except urllib.error.HTTPError:
            pass
        assert time.monotonic() < deadline, "the server never became active"
        time.sleep(0.2)


# Right after init the node stays a standby for a moment, and the engine init
# enables then upgrades its storage: the run waits both out, within the
# server-ready bound, and the example secrets land. A standby past the bound
# ends init with what still works, and a plain setup-oidc then finishes the job.
@pytest.mark.parametrize("standby, bounds", [(1.5, "short"), (5, "short"), (5, "default")],
                         ids=["within-the-bound", "past-the-short-bound", "within-the-default-bound"])
def test_a_server_that_takes_a_moment_after_init(sandbox, host, idp, standby, bounds):
    host.set("fake_args", f"--uninitialized --standby-after-init {standby} --kv-upgrade-window 1.5")
    port = free_port()
    addr = f"http://localhost:{port}"
    bound = (DEFAULT_BOUNDS if bounds == "default" else SHORT_BOUNDS)["server-ready"]
    env = DEFAULT_BOUNDS_ENV if bounds == "default" else None
    run = Session(sandbox, "deploy", "--dir", str(sandbox.root / "stacks"), "--port", str(port),
                  "--site-url", "https://s.test", cwd=sandbox.home, env=env)
    run.answer(ask.INITIALIZE_NOW, "")
    run.expect(ask.SAVED_KEYS_AND_ROOT)
    root = re.search(r"Root Token: (\S+)", run.terminal.transcript()).group(1)
    run.child.sendline("y")
    started = time.monotonic()
    if standby > bound:
        assert run.finish() == 1, run.terminal.transcript()
        waited = time.monotonic() - started
        assert bound <= waited < bound + ROUGHLY, f"gave up after {waited:.1f}s"
        out = run.terminal.transcript()
        assert ("\nEnabling KV v2 secrets engine...\n  Waiting for OpenBao to become active...\n"
                f"Error: enabling KV v2: OpenBao did not become active within {bound}s (sys/health: HTTP 429); "
                "once it is, 'keepctl setup-oidc' enables secret/\n") in out
        assert "Initialization complete!" not in out
        assert not [r for r in host.requests() if r["path"] == "/v1/sys/mounts/secret"]
        wait_until_active(f"http://127.0.0.1:{port}")
        run = Session(sandbox, "setup-oidc", "--addr", addr, "--discovery-url", idp.issuer, "--client-id",
                      "keepctl", "--admin-group", "platform admins", cwd=sandbox.home)
        run.answer(ask.ROOT_TOKEN, root)
    else:
        run.answer(ask.CONFIGURE_OIDC_NOW, "")
        run.answer(ask.DISCOVERY_URL, idp.issuer).answer(ask.CLIENT_ID, "keepctl")
    run.answer(ask.CLIENT_SECRET, CLIENT_SECRET)
    if standby <= bound:
        run.answer(ask.ADMIN_GROUP, "platform admins")
    run.expect("  Example secrets written to secret/examples/")
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y").answer(ask.CONFIRM_REVOKE, "y").answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.terminal.transcript()
    out = run.terminal.transcript()
    if standby <= bound:
        assert ("\nEnabling KV v2 secrets engine...\n  Waiting for OpenBao to become active...\n"
                "  Waiting for secret/ to take requests...\n  KV v2 enabled at secret/\n\n"
                "Initialization complete!\n") in out
        assert "── Continuing to: OIDC Setup ──\n\n  Root token verified.\n" in out
    else:
        assert ("\nEnabling KV v2 secrets engine...\n  Waiting for secret/ to take requests...\n"
                "  KV v2 enabled at secret/\n  Example secrets written to secret/examples/\n") in out
    # Each example was written once, and taken.
    writes = [r for r in host.requests() if r["method"] == "POST" and r["path"].startswith("/v1/secret/data/")]
    assert len(writes) == EXAMPLE_COUNT
    assert "  Example secrets removed.\n" in out
    assert (sandbox.root / "stacks" / "openbao" / "stack.yaml").read_text() == "has_recovery_keys: true\n"
