"""Faults of the host around keepctl on the way to a configured server, each
followed by a plain re-run that carries the host on: an identity provider
that is down, stalls or names another issuer while setup-oidc reads its
discovery document; a clipboard program that fails or never exits while
rotate-oidc hands over the new client secret; sudo failing while deploy gives
the stack's folders to the server's user."""

import json
import re
import select
import shutil
import socket
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import Callable, Optional

import pexpect
import pytest

from conftest import DEFAULT_BOUNDS, DEFAULT_BOUNDS_ENV, KEEPCTL, ROUGHLY, SHORT_BOUNDS, Sandbox
from deploy_helpers import DockerHost, free_port
from fakebao import FakeBao
from journey_helpers import Session, configure_oidc_and_import, files_under
from oidc_helpers import StaticProvider
import prompts as ask

ROOT = "s.hostfault-root-5e0c1b77"
ADMIN = "s.hostfault-admin-93d2aa10"
CLIENT_SECRET = "hostfault-client-s3cret"
# Start-up, the prompts before the fault, a loaded machine.
SLACK = 8


def ended(session, started):
    """Waits for the run to end; its exit status, the seconds since `started` and whether echo is on."""
    session.child.expect(pexpect.EOF)
    elapsed = time.monotonic() - started
    echo = session.child.getecho()
    session.child.close()
    return session.child.exitstatus, elapsed, echo


def assert_not_on_screen(session, *secrets):
    rendered = session.terminal.text()
    for secret in secrets:
        assert secret not in rendered, "a secret is on the screen"


def assert_in_no_file(sandbox, *secrets):
    for path in files_under(sandbox.root):
        # The clipboard stand-in keeps what it was given, as a clipboard holds it.
        if path.parent == sandbox.logs:
            continue
        data = path.read_bytes()
        for secret in secrets:
            assert secret.encode() not in data, f"a secret is in {path}"


# ---- the identity provider ----------------------------------------------------


class DownProvider:
    """Nothing listens on its port: connections are refused."""

    def __init__(self):
        self.url = self.issuer = f"http://127.0.0.1:{free_port()}"

    def stop(self):
        pass


class StalledProvider:
    """Accepts connections and never finishes an answer: `silent` sends
    nothing at all, `trickle` the head of a 200 answer and then a byte a second.
    `held` lists, per connection, the seconds until the client gave up on it."""

    def __init__(self, mode):
        self.mode = mode
        self.stopped = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.url = self.issuer = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.connections = []
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection, time.monotonic()), daemon=True).start()

    def _serve(self, connection, accepted):
        try:
            connection.recv(4096)
            if self.mode == "trickle":
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   b"Content-Length: 4096\r\n\r\n{")
            # Until the client closes its end; a trickle byte each second meanwhile.
            next_byte = time.monotonic() + 1
            while not self.stopped.is_set():
                readable, _, _ = select.select([connection], [], [], max(0.0, min(0.2, next_byte - time.monotonic())))
                if readable and not connection.recv(4096):
                    self.held.append(time.monotonic() - accepted)
                    return
                if self.mode == "trickle" and time.monotonic() >= next_byte:
                    connection.sendall(b" ")
                    next_byte += 1
        except (OSError, ValueError):  # reset by the client, or closed by stop()
            if not self.stopped.is_set():
                self.held.append(time.monotonic() - accepted)

    def stop(self):
        self.stopped.set()
        self.listener.close()
        for connection in self.connections:
            connection.close()


class OtherIssuerProvider(StaticProvider):
    """Serves a discovery document naming an issuer at another address, where nothing answers."""

    def __init__(self):
        super().__init__(issuer=f"http://127.0.0.1:{free_port()}")
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"


@dataclass
class ProviderFault:
    id: str
    make: Callable
    # Whether the run gets past the discovery step (and so asks for the client secret).
    past_discovery: bool
    within: int
    # The discovery bound the run waits out ("default" or "short"), if any.
    bound: Optional[str] = None


PROVIDER_FAULTS = [
    ProviderFault("provider-down", DownProvider, False, SLACK),
    ProviderFault("provider-trickles", lambda: StalledProvider("trickle"), False,
                  SHORT_BOUNDS["discovery"] + SLACK, "short"),
    ProviderFault("provider-names-another-issuer", OtherIssuerProvider, True, SLACK),
    # The one run that waits out the discovery bound at its default.
    ProviderFault("provider-silent", lambda: StalledProvider("silent"), False,
                  DEFAULT_BOUNDS["discovery"] + SLACK, "default"),
]
SILENT = PROVIDER_FAULTS[-1]


class ProviderAttempt:
    """One setup-oidc run against a faulty provider, with a host of its own,
    driven up to the typed discovery URL."""

    def __init__(self, root, fault):
        self.sandbox = Sandbox(root)
        self.bao = FakeBao().start()
        self.bao.add_token(ROOT, ["root"], 0)
        self.provider = fault.make()
        self.run = Session(self.sandbox, "setup-oidc", "--addr", self.bao.addr, cwd=self.sandbox.home,
                           env=DEFAULT_BOUNDS_ENV if fault.bound == "default" else None)
        self.run.answer(ask.ROOT_TOKEN, ROOT)
        self.run.expect(ask.DISCOVERY_URL)
        self.started = time.monotonic()
        self.run.child.sendline(self.provider.url)

    def close(self):
        if self.run.child.isalive():
            self.run.child.terminate(force=True)
        self.provider.stop()
        self.bao.stop()


@pytest.fixture(scope="module")
def provider_attempts(tmp_path_factory):
    # All faulty runs start together at the first provider test. The one that
    # waits out the default bound is checked by the last test of this module,
    # so its wait goes on while the tests in between run.
    attempts = {fault.id: ProviderAttempt(tmp_path_factory.mktemp(fault.id), fault) for fault in PROVIDER_FAULTS}
    yield attempts
    for attempt in attempts.values():
        attempt.close()


def rerun_setup_oidc(sandbox, bao, provider):
    """A plain setup-oidc run to the end, with root token revocation. A method
    that an earlier run enabled, but whose configuration the server refused,
    is no configuration: no options menu comes first."""
    run = Session(sandbox, "setup-oidc", "--addr", bao.addr, cwd=sandbox.home)
    run.answer(ask.ROOT_TOKEN, ROOT)
    return finish_setup_oidc(run, provider)


def finish_setup_oidc(run, provider):
    """Answers setup-oidc from the discovery URL question to the end."""
    run.answer(ask.DISCOVERY_URL, provider.issuer).answer(ask.CLIENT_ID, "keepctl")
    run.answer(ask.CLIENT_SECRET, CLIENT_SECRET)
    run.answer(ask.ADMIN_GROUP, "platform admins")
    run.answer(ask.CONTINUE, "")
    run.answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y")
    run.answer(ask.CONFIRM_REVOKE, "y")
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.terminal.transcript()
    assert_not_on_screen(run, ROOT, CLIENT_SECRET)
    return run


def assert_oidc_configured(sandbox, bao, issuer):
    assert bao.auth_mounts["oidc/"]["type"] == "oidc"
    assert bao.oidc_config == {"default_role": "default", "oidc_discovery_url": issuer,
                               "oidc_client_id": "keepctl", "oidc_client_secret": CLIENT_SECRET}
    assert "admin" in bao.policies and set(bao.oidc_roles) == {"default"}
    groups = [g for g in bao.groups.values() if g["name"] == "platform admins"]
    assert len(groups) == 1 and groups[0]["policies"] == ["admin"]
    assert [a["name"] for a in bao.group_aliases.values()] == ["platform admins"]
    assert ROOT not in bao.tokens, "the root token was not revoked"
    assert sandbox.read_config()["oidc_discovery_url"] == issuer


def provider_fault_then_a_plain_rerun(attempt, real_provider, fault):
    run, bao, sandbox, provider = attempt.run, attempt.bao, attempt.sandbox, attempt.provider
    started = attempt.started
    if fault.past_discovery:
        run.answer(ask.CLIENT_ID, "keepctl")
        run.expect(ask.CLIENT_SECRET)
        assert not run.child.getecho()
        started = time.monotonic()
        run.child.sendline(CLIENT_SECRET)
        status, elapsed, echo = ended(run, started)
    else:
        # A discovery URL that fails is asked for again, in the same run.
        run.expect("  Enter the discovery URL again (Ctrl-C to stop).")
        status, elapsed, echo = None, time.monotonic() - started, run.child.getecho()
    out = run.terminal.transcript()
    # The default bound's run is looked at only after the tests between: how
    # long it waited is what the provider saw.
    if fault.bound != "default":
        assert elapsed < fault.within, f"took {elapsed:.1f}s"
    assert echo, "echo left off"
    assert_not_on_screen(run, ROOT, CLIENT_SECRET)

    if fault.past_discovery:
        assert status == 1, out
        # keepctl takes the issuer the document names; the server checks it and refuses.
        assert f"  Using discovery URL: {provider.issuer}\n" in out
        # The server's answer names its cause after the fixed text.
        assert "Error: configuring OIDC: HTTP 400: [error checking oidc discovery URL: " in out
        assert f"  OpenBao could not check the discovery URL {provider.issuer}.\n" in out
        assert "oidc/" in bao.auth_mounts and bao.oidc_config is None
        # Refused values are not kept for the re-run to offer again.
        assert not sandbox.config_path.exists()
    else:
        assert (f"  validating discovery URL: fetching discovery document at "
                f"{provider.url}/.well-known/openid-configuration: ") in out
        if fault.bound:
            assert "timed out" in out.lower() or "timeout" in out.lower(), out
            # One fetch, given up at the bound (a trickle of bytes does not extend it).
            bound = (DEFAULT_BOUNDS if fault.bound == "default" else SHORT_BOUNDS)["discovery"]
            # The provider sees the close a moment after keepctl has moved on
            # to asking again.
            deadline = time.monotonic() + ROUGHLY
            while not provider.held and time.monotonic() < deadline:
                time.sleep(0.05)
            assert len(provider.held) == 1 and bound - 0.5 <= provider.held[0] < bound + ROUGHLY, provider.held
        assert ask.CLIENT_ID not in out and ask.CLIENT_SECRET not in out
        # The release check, the token check, the configuration: nothing changed.
        assert [r.path for r in bao.requests] == ["/v1/sys/seal-status", "/v1/auth/token/lookup-self",
                                                  "/v1/auth/oidc/config"]
        assert not sandbox.config_path.exists()
        # The provider's right address, typed in the same run, finishes the setup.
        finish_setup_oidc(run, real_provider)
        assert_oidc_configured(sandbox, bao, real_provider.issuer)
        assert_in_no_file(sandbox, ROOT, CLIENT_SECRET)
        return

    again = rerun_setup_oidc(sandbox, bao, real_provider)
    assert "OIDC auth is already configured" not in again.terminal.transcript()
    assert "  OIDC auth method already enabled\n" in again.terminal.transcript()
    assert "Reuse these credentials" not in again.terminal.transcript()
    assert_oidc_configured(sandbox, bao, real_provider.issuer)
    assert_in_no_file(sandbox, ROOT, CLIENT_SECRET)


QUICK_PROVIDER_FAULTS = [fault for fault in PROVIDER_FAULTS if fault is not SILENT]


@pytest.mark.parametrize("fault", QUICK_PROVIDER_FAULTS, ids=[fault.id for fault in QUICK_PROVIDER_FAULTS])
def test_identity_provider_fault_then_a_plain_rerun(provider_attempts, real_provider, fault):
    provider_fault_then_a_plain_rerun(provider_attempts[fault.id], real_provider, fault)


# ---- the clipboard program during rotate-oidc -----------------------------------


@dataclass
class ClipboardFault:
    id: str
    plan: list  # what the stand-in does at each call: an exit status, or "hang"
    copied: bool  # whether the secret reached the clipboard
    within: int
    # The clipboard bound the run waits out at its default.
    default_bound: bool = False


CLIPBOARD_FAULTS = [
    ClipboardFault("copy-fails", [1], False, SLACK),
    # The one run that waits out the clipboard bound, at its default.
    ClipboardFault("copy-never-exits", ["hang"], False, DEFAULT_BOUNDS["clipboard"] + ROUGHLY, True),
    ClipboardFault("clearing-fails", [0, 1], True, SLACK),
]


@pytest.fixture
def oidc_server(fakebao_factory):
    provider = StaticProvider()
    bao = fakebao_factory()
    bao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    bao.oidc_config = {"oidc_discovery_url": provider.issuer, "oidc_client_id": "keepctl",
                       "oidc_client_secret": CLIENT_SECRET, "default_role": "default"}
    bao.add_token(ADMIN, ["admin"], 3600)
    yield bao
    provider.stop()


@pytest.mark.parametrize("fault", CLIPBOARD_FAULTS, ids=[fault.id for fault in CLIPBOARD_FAULTS])
def test_clipboard_fault_during_rotation_then_a_plain_rerun(sandbox, oidc_server, fault):
    bao = oidc_server
    sandbox.add_stub("wl-copy", plan=fault.plan)
    run = Session(sandbox, "rotate-oidc", "--addr", bao.addr, cwd=sandbox.home,
                  env=DEFAULT_BOUNDS_ENV if fault.default_bound else None)
    run.expect(ask.OPENBAO_TOKEN)
    started = time.monotonic()
    run.child.sendline(ADMIN)
    run.expect("  OIDC secret rotated in OpenBao.")
    run.expect(ask.DONE_PASTING)
    waited = time.monotonic() - started
    assert waited < fault.within, f"took {waited:.1f}s"
    if fault.default_bound:
        assert waited >= DEFAULT_BOUNDS["clipboard"], f"gave up after {waited:.1f}s"
    rotated = bao.oidc_config["oidc_client_secret"]
    assert re.fullmatch(r"[0-9a-f]{128}", rotated)
    # Written to the server and not handed over: the operator must still be given it.
    if fault.copied:
        assert rotated not in run.terminal.text()
        assert sandbox.stub_calls("wl-copy")[0]["stdin"] == rotated
    else:
        assert "  Clipboard unavailable — falling back to terminal display." in run.terminal.transcript()
        assert f"\n  {rotated}\n" in run.terminal.text() + "\n"
    run.child.sendline("done")
    status, elapsed, echo = ended(run, started)
    out = run.terminal.transcript()
    assert status == 0, out
    assert elapsed < fault.within + (SLACK if fault.default_bound else 0)
    assert echo
    assert_not_on_screen(run, rotated, ADMIN)
    if fault.copied:
        # The clipboard still holds the secret: saying it was cleared would be a lie.
        assert "  Clipboard cleared." not in out
        assert "  The clipboard could not be cleared: the secret may still be on it." in out
        assert "  Copy something else to clear it!" in out
    else:
        assert "  [secret cleared from terminal]" in out and "Clipboard cleared" not in out
    assert_in_no_file(sandbox, rotated, ADMIN)

    # What the operator does next: rotate again, with a clipboard that works.
    sandbox.add_stub("wl-copy")
    calls_before = len(sandbox.stub_calls("wl-copy"))
    again = Session(sandbox, "rotate-oidc", "--addr", bao.addr, cwd=sandbox.home)
    again.answer(ask.OPENBAO_TOKEN, ADMIN)
    again.answer(ask.DONE_PASTING, "done")
    again.expect("  Clipboard cleared.")
    assert again.finish() == 0, again.terminal.transcript()
    final = bao.oidc_config["oidc_client_secret"]
    assert final != rotated and bao.oidc_config["oidc_client_id"] == "keepctl"
    assert [c["stdin"] for c in sandbox.stub_calls("wl-copy")[calls_before:]] == [final, ""]
    assert_not_on_screen(again, final, ADMIN)
    assert_in_no_file(sandbox, final, ADMIN)


def test_ctrl_c_while_the_clipboard_program_hangs_still_hands_over_the_secret(sandbox, oidc_server):
    """The server already holds the new secret: an operator who gives up on a
    hanging clipboard must not be left without it."""
    bao = oidc_server
    sandbox.add_stub("wl-copy", plan=["hang"])
    run = Session(sandbox, "rotate-oidc", "--addr", bao.addr, cwd=sandbox.home)
    run.answer(ask.OPENBAO_TOKEN, ADMIN)
    run.expect("  OIDC secret rotated in OpenBao.")
    # Once the clipboard program has started (its first act is to log the call).
    deadline = time.monotonic() + SLACK
    while not sandbox.stub_calls("wl-copy") and time.monotonic() < deadline:
        time.sleep(0.02)
    assert sandbox.stub_calls("wl-copy"), "the clipboard program never started"
    started = time.monotonic()
    run.child.sendintr()
    status, elapsed, echo = ended(run, started)
    out = run.terminal.transcript()
    rotated = bao.oidc_config["oidc_client_secret"]
    assert rotated != CLIENT_SECRET
    assert elapsed < SLACK and echo, out
    assert run.child.signalstatus == 2 and status is None, out
    assert f"\n  {rotated}\n" in run.terminal.text() + "\n", "the rotated secret was never handed over"
    assert "  The secret is still in your terminal scrollback.\n  Clear it once it is in your identity provider!" in out
    assert_in_no_file(sandbox, rotated, ADMIN)

    sandbox.add_stub("wl-copy")
    again = Session(sandbox, "rotate-oidc", "--addr", bao.addr, cwd=sandbox.home)
    again.answer(ask.OPENBAO_TOKEN, ADMIN).answer(ask.DONE_PASTING, "done")
    again.expect("  Clipboard cleared.")
    assert again.finish() == 0, again.terminal.transcript()
    assert sandbox.stub_calls("wl-copy")[-2]["stdin"] == bao.oidc_config["oidc_client_secret"] != rotated


# ---- sudo during deploy --------------------------------------------------------------


def unshare_program():
    unshare = shutil.which("unshare", path="/usr/bin:/bin")
    if unshare and subprocess.run([unshare, "--user", "--map-root-user", "true"], capture_output=True).returncode == 0:
        return unshare
    return None


# What sudo does at deploy's first chown, and the cause the error then names.
SUDO_FAULTS = [("sudo-fails", "exit status 1"),
               ("sudo-missing", 'exec: "sudo": executable file not found in $PATH')]


@pytest.mark.parametrize("fault, cause", SUDO_FAULTS, ids=[fault for fault, _ in SUDO_FAULTS])
def test_sudo_fault_during_deploy_then_the_menu_finishes_the_job(sandbox, real_provider, fault, cause):
    unshare = unshare_program()
    if not unshare:
        pytest.skip("needs user namespaces to run without the right to chown")
    host = DockerHost(sandbox)
    if fault == "sudo-missing":
        (sandbox.bin / "sudo").unlink()
    else:
        sandbox.add_stub("sudo", plan=[1])
    try:
        sudo_fault_then_the_menu_finishes(sandbox, host, unshare, real_provider, cause)
    finally:
        host.stop_servers()


def sudo_fault_then_the_menu_finishes(sandbox, host, unshare, provider, cause):
    work = sandbox.root / "work"
    work.mkdir()
    env_file = sandbox.root / "shop.env"
    env_file.write_text("API_KEY=abc\n")
    port = free_port()
    addr = f"http://localhost:{port}"
    # Inside a fresh user namespace only our own id is mapped: chown to the
    # server's user is refused and deploy turns to sudo.
    as_operator = ("--user", "--map-root-user", KEEPCTL)
    sandbox.env["BAO_TOKEN"] = "s.operator-token-in-the-environment"
    run = Session(sandbox, *as_operator, cwd=work, program=unshare)
    run.answer(ask.MENU_CHOICE, "").answer(ask.STACKS_DIR, "")
    run.child.expect(ask.PORT)
    run.child.sendline(str(port))
    run.answer(ask.SITE_URL, addr)
    run.expect("  [5/6] Setting container permissions...")
    status, elapsed, echo = ended(run, time.monotonic())
    del sandbox.env["BAO_TOKEN"]
    out = run.terminal.transcript()
    stack = sandbox.home / "stacks" / "openbao"
    assert status == 1 and elapsed < SLACK and echo, out
    assert f"Error: chowning {stack / 'data'}: {cause}\n" in out
    assert "  The stack was not started. Once sudo works, run again:\n    keepctl deploy\n" in out
    assert host.stack_calls() == [], "compose ran after sudo failed"
    # sudo was given the path and nothing else: no secret in its arguments, input or environment.
    calls = host.sudo_calls()
    assert [(c["argv"], c["stdin"]) for c in calls] == (
        [(["chown", "-h", "100:1000", str(stack / "data")], "")] if cause.startswith("exit") else [])
    assert all("BAO_TOKEN" not in env and "VAULT_TOKEN" not in env for env in sandbox.stub_envs("sudo"))
    key = (stack / "secrets" / "unseal.key").read_bytes()
    assert len(key) == 32
    assert key.hex() not in json.dumps(calls) and key.decode("latin-1") not in json.dumps(calls, ensure_ascii=False)

    # Once sudo works, a plain run of the menu completes the half-made stack and goes on to the end.
    sandbox.add_stub("sudo")
    again = Session(sandbox, *as_operator, cwd=work, program=unshare)
    again.expect("  No stacks found. Let's get started!").answer(ask.MENU_CHOICE, "")
    again.child.expect(ask.PORT)
    again.child.sendline(str(port))
    again.answer(ask.site_url(addr), "")
    again.expect("  [2/6] Unseal key already exists, skipping")
    again.answer(ask.INITIALIZE_NOW, "")
    again.expect(ask.SAVED_KEYS_AND_ROOT)
    root = re.search(r"Root Token: (\S+)", again.terminal.transcript()).group(1)
    again.child.sendline("y")
    again.answer(ask.CONFIGURE_OIDC_NOW, "")
    operator = configure_oidc_and_import(again, provider, port, root, CLIENT_SECRET, env_file)
    assert again.finish() == 0, again.terminal.transcript()
    assert (stack / "secrets" / "unseal.key").read_bytes() == key
    assert [c["argv"][-1] for c in host.sudo_calls()[len(calls):]] == [str(stack / p) for p in
                                                                      ("data", "secrets", "secrets/unseal.key",
                                                                       "audit")]
    assert_not_on_screen(again, root, operator, CLIENT_SECRET)
    assert key.hex() not in json.dumps(host.sudo_calls())

    menu = Session(sandbox, cwd=work)
    menu.expect("  Vault is running with OIDC configured.").answer(ask.MENU_CHOICE, "5")
    assert menu.finish() == 0, menu.terminal.transcript()


# ---- the default discovery bound, last so that its wait overlaps the tests above -------------


def test_silent_identity_provider_is_given_up_at_the_default_bound_then_a_plain_rerun(provider_attempts,
                                                                                     real_provider):
    provider_fault_then_a_plain_rerun(provider_attempts[SILENT.id], real_provider, SILENT)
