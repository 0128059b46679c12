"""Ctrl-C at each prompt where the operator types a secret, or confirms having
saved one shown once, across the first run; each followed by a plain re-run
that carries the host on to a fully configured state. Afterwards every value
typed at a hidden prompt is looked for where it must never be. Last, a
process waiting at a hidden prompt can be neither dumped nor read by others,
checked even when the tests run as root."""

import json
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import time
from dataclasses import dataclass, field
from pathlib import Path
from types import SimpleNamespace
from typing import Callable

import pexpect
import pytest

from conftest import DEFAULT_BOUNDS, KEEPCTL, ROUGHLY, SHORT_BOUNDS
from deploy_helpers import COLS, ROWS, DockerHost, free_port
from journey_helpers import Session, Terminal, core_protection, files_under, mint_operator_token, operator_host
from oidc_helpers import assert_configured, no_recovery_keys, rotate_root
import prompts as ask

ROOT = "s.root-5e0c2a91d7"
OPERATOR = "s.operator-b84f17c3"
ADMIN = "s.admin-2d9e6a05"
CLIENT_SECRET = "interrupt-client-s3cret"
ENV_VALUES = {"DATABASE_URL": "postgres://shop:db-pass-41c9@db:5432/shop", "STRIPE_KEY": "sk_live_70ad2b"}
# Typed by hand at the value prompt, one per key.
TYPED_VALUES = {"DB_PASS": "typed-db-pass-9f3e1b", "API_KEY": "  typed api key 5c7d  "}
BOUNDED = 5  # seconds from Ctrl-C to the end of the process


@pytest.fixture
def host(sandbox, fakebao_factory, idp):
    """The sandbox as an operator's host: a work folder, a private TMPDIR, a clipboard program."""
    work, tmp, env_file = operator_host(sandbox, ENV_VALUES)
    return SimpleNamespace(sandbox=sandbox, make_bao=fakebao_factory, idp=idp, work=work, tmp=tmp,
                           env_file=env_file, bao=None, typed=[], shown={}, sessions=[])


def start(host, *args):
    session = Session(host.sandbox, *args, cwd=host.work)
    host.sessions.append(session)
    return session


def answer_hidden(host, session, prompt, value):
    """Types a value at a hidden prompt, and keeps it for the audit."""
    session.expect(prompt)
    assert not session.child.getecho(), f"echo on at {prompt!r}"
    session.child.sendline(value)
    host.typed.append(value)
    return session


# ---- the commands, each up to one prompt ------------------------------------------


def setup_oidc(host):
    return start(host, "setup-oidc", "--addr", host.bao.addr, "--discovery-url", host.idp.issuer,
                 "--client-id", "keepctl", "--admin-group", "platform admins")


def finish_setup(host, run, root, reconfigure=False, rotate=False):
    """From the root token to the end of setup-oidc, revoking or rotating the root token."""
    answer_hidden(host, run, ask.ROOT_TOKEN, root)
    if reconfigure:
        run.answer(ask.OIDC_OPTION, "1").expect("  Proceeding with OIDC reconfiguration...")
    answer_hidden(host, run, ask.CLIENT_SECRET, CLIENT_SECRET)
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y")
    if rotate:
        run.answer(ask.ROTATE_ROOT, "y").answer(ask.SAVED_NEW_ROOT, "y")
    else:
        run.answer(ask.REVOKE_ROOT, "y")
        run.answer(ask.CONFIRM_REVOKE, "y")
    return run


def secrets_init_from_file(host):
    return start(host, "secrets-init", "--addr", host.bao.addr, "--project", "shop", "--env", "prod,dev",
                 "--env-file", str(host.env_file))


def enter_by_hand(host, run, values):
    run.answer(ask.IMPORT_METHOD, "3").expect("  Enter secrets (empty key to finish):")
    for key, value in values.items():
        run.answer(ask.KEY, key)
        answer_hidden(host, run, ask.VALUE, value)
    return run.answer(ask.KEY, "")


def rotate_oidc(host):
    return start(host, "rotate-oidc", "--addr", host.bao.addr)


def oidc_configured_bao(host):
    bao = host.make_bao()
    bao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    bao.oidc_config = {"oidc_discovery_url": host.idp.issuer, "oidc_client_id": "keepctl",
                       "oidc_client_secret": CLIENT_SECRET, "default_role": "default"}
    bao.add_token(ADMIN, ["admin"], 3600)
    return bao


def kv_ready_bao(host):
    bao = host.make_bao()
    bao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": {"version": "2"}}
    bao.add_token(OPERATOR, ["admin"], 3600)
    return bao


def root_bao(host, recovery_keys=True):
    bao = host.make_bao()
    bao.add_token(ROOT, ["root"], 0)
    if not recovery_keys:
        no_recovery_keys(bao)
    return bao


def client_secret_rotated(host, handed_over):
    """The configuration holds a new secret; the clipboard got it, then was cleared."""
    new = host.bao.oidc_config["oidc_client_secret"]
    assert re.fullmatch(r"[0-9a-f]{128}", new)
    assert host.bao.oidc_config == {"oidc_discovery_url": host.idp.issuer, "oidc_client_id": "keepctl",
                                    "oidc_client_secret": new, "default_role": "default"}
    clipboard = [call["stdin"] for call in host.sandbox.stub_calls("wl-copy")]
    assert clipboard[-2:] == [new, ""] and clipboard[:-2] == handed_over
    host.shown["new client secret"] = new


# ---- the rows ------------------------------------------------------------------------


@dataclass
class Row:
    prompt: str
    hidden: bool
    # Prepares the server and starts keepctl; returns the session, short of the prompt.
    reach: Callable
    # Runs the plain re-run(s) to their end.
    rerun: Callable
    # What must hold once the re-run is over.
    configured: Callable
    # Checks on the interrupted run's terminal (a warning left for the operator).
    interrupted: Callable = lambda host, session: None
    # Names of shown secrets the interrupted run leaves on its terminal by design.
    left_on_screen: list = field(default_factory=list)


def reach_root_token(host):
    host.bao = root_bao(host)
    return setup_oidc(host)


def rerun_root_token(host):
    run = finish_setup(host, setup_oidc(host), ROOT)
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.terminal.transcript()


def configured_after_setup(host):
    assert_configured(host.bao, host.idp.issuer)
    assert host.bao.kv == {}  # the examples were removed again
    assert ROOT not in host.bao.tokens


def reach_token(host):
    host.bao = kv_ready_bao(host)
    return secrets_init_from_file(host)


def rerun_token(host):
    run = answer_hidden(host, secrets_init_from_file(host), ask.TOKEN, OPERATOR)
    run.answer(ask.ORGANIZATION, "").answer(ask.WRITE, "")
    assert run.finish() == 0, run.terminal.transcript()


def configured_from_file(host):
    assert host.bao.kv == {"prod/shop": ENV_VALUES, "dev/shop": ENV_VALUES}


def hand_entry(host):
    return start(host, "secrets-init", "--addr", host.bao.addr, "--project", "shop", "--env", "prod")


def reach_value(host):
    host.bao = kv_ready_bao(host)
    run = answer_hidden(host, hand_entry(host), ask.TOKEN, OPERATOR).answer(ask.ORGANIZATION, "")
    run.answer(ask.IMPORT_METHOD, "3").expect("  Enter secrets (empty key to finish):")
    # One value entered in full; the second is cut off half-way.
    key, value = next(iter(TYPED_VALUES.items()))
    run.answer(ask.KEY, key)
    answer_hidden(host, run, ask.VALUE, value)
    return run.answer(ask.KEY, "API_KEY")


def rerun_value(host):
    # The token the interrupted run cached and the organization it stored are used.
    run = hand_entry(host).expect("  Using cached token (expires in ")
    enter_by_hand(host, run, TYPED_VALUES).answer(ask.WRITE, "")
    assert run.finish() == 0, run.terminal.transcript()


def configured_by_hand(host):
    assert host.bao.kv == {"prod/shop": TYPED_VALUES}


def reach_openbao_token(host):
    host.bao = oidc_configured_bao(host)
    return rotate_oidc(host)


def rerun_rotation(host):
    run = answer_hidden(host, rotate_oidc(host), ask.OPENBAO_TOKEN, ADMIN)
    run.answer(ask.DONE_PASTING, "done").expect("  Clipboard cleared.")
    assert run.finish() == 0, run.terminal.transcript()


def uninitialized_bao(host):
    host.bao = host.make_bao(initialized=False)
    host.bao.add_token(OPERATOR, ["admin"], 3600)


def reach_init_question(host):
    uninitialized_bao(host)
    return menu_into_init(host)


def menu_into_init(host):
    stacks = host.sandbox.root / "stacks"
    # As deploy leaves it, with a site URL this host can reach: the menu's
    # workflows, run outside the stack folder, resolve the stack to it.
    site = f"http://localhost:{host.bao.port}"
    host.sandbox.write_config({"stacks_dir": str(stacks), "default_site_url": site})
    host.sandbox.make_stack(stacks, "", host.bao.port, site_url=site)
    menu = start(host)
    return menu.expect("  Stack deployed but not initialized.").answer(ask.MENU_CHOICE, "")


def credentials_kept_with_a_warning(host, session):
    shown = session.terminal.transcript()
    host.shown["root token"] = re.search(r"Root Token: (\S+)", shown).group(1)
    keys = re.findall(r"║    Key \d: (\S+)", shown)
    assert len(keys) == 5
    host.shown.update({f"recovery key {i + 1}": key for i, key in enumerate(keys)})
    rendered = session.terminal.text()
    assert "Aborting. The keys above are still in your terminal scrollback." in rendered
    assert "Save them before closing this terminal!" in rendered
    assert host.shown["root token"] in rendered
    stack = host.sandbox.root / "stacks" / "openbao"
    assert (stack / "stack.yaml").read_text().strip() == "has_recovery_keys: true"
    assert ("POST", "/v1/sys/mounts/secret") not in [(r.method, r.path) for r in host.bao.requests]


def rerun_menu_after_init(host):
    menu = start(host)
    menu.expect("  Vault initialized. OIDC not yet configured.").answer(ask.MENU_CHOICE, "1")
    answer_hidden(host, menu, ask.ROOT_TOKEN, host.shown["root token"])
    menu.answer(ask.DISCOVERY_URL, host.idp.issuer).answer(ask.CLIENT_ID, "keepctl")
    answer_hidden(host, menu, ask.CLIENT_SECRET, CLIENT_SECRET)
    menu.answer(ask.ADMIN_GROUP, "platform admins")
    menu.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y")
    menu.answer(ask.REVOKE_ROOT, "y")
    menu.answer(ask.CONFIRM_REVOKE, "y")
    menu.answer(ask.SECRETS_NOW, "")
    answer_hidden(host, menu, ask.TOKEN, OPERATOR)
    menu.answer(ask.ORGANIZATION, "").answer(ask.PROJECT, "shop")
    menu.answer(ask.ENVIRONMENTS, "prod")
    enter_by_hand(host, menu, TYPED_VALUES).answer(ask.WRITE, "")
    assert menu.finish() == 0, menu.terminal.transcript()

    again = start(host)
    again.expect("  Vault is running with OIDC configured.").answer(ask.MENU_CHOICE, "5")
    assert again.finish() == 0, again.terminal.transcript()


def configured_after_init(host):
    assert_configured(host.bao, host.idp.issuer)
    assert host.bao.kv == {"prod/shop": TYPED_VALUES}
    assert host.shown["root token"] not in host.bao.tokens
    assert "secret/" in host.bao.mounts


def reach_token_question(host):
    host.bao = root_bao(host, recovery_keys=False)
    return setup_into_rotation(host)


def setup_into_rotation(host):
    run = setup_oidc(host)
    answer_hidden(host, run, ask.ROOT_TOKEN, ROOT)
    answer_hidden(host, run, ask.CLIENT_SECRET, CLIENT_SECRET)
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y")
    rotate_root(run.child)
    return run


def new_token_kept_with_a_warning(host, session):
    host.shown["first new root token"] = re.search(r"New Root Token: (\S+)", session.terminal.transcript()).group(1)
    rendered = session.terminal.text()
    assert "  The token is still in your terminal scrollback." in rendered
    assert "  Save it before closing this terminal!" in rendered
    assert "  Old root token is still active (not revoked)." in rendered
    assert host.shown["first new root token"] in rendered
    assert ROOT in host.bao.tokens


def rerun_rotation_of_root(host):
    # The warning said the old root token still works: the re-run starts from it.
    run = finish_setup(host, setup_oidc(host), ROOT, reconfigure=True, rotate=True)
    host.shown["new root token"] = re.search(r"New Root Token: (\S+)", run.terminal.transcript()).group(1)
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.terminal.transcript()


def configured_with_a_new_root(host):
    assert_configured(host.bao, host.idp.issuer)
    assert ROOT not in host.bao.tokens
    assert host.bao.tokens[host.shown["new root token"]]["policies"] == ["root"]


def reach_done_question(host):
    host.bao = oidc_configured_bao(host)
    return rotation_past_the_token(host)


def rotation_past_the_token(host):
    return answer_hidden(host, rotate_oidc(host), ask.OPENBAO_TOKEN, ADMIN)


def clipboard_kept_with_a_warning(host, session):
    host.shown["first new client secret"] = host.bao.oidc_config["oidc_client_secret"]
    assert [call["stdin"] for call in host.sandbox.stub_calls("wl-copy")] == [host.shown["first new client secret"]]
    rendered = session.terminal.text()
    assert "  The secret is still on the clipboard." in rendered
    assert "  Copy something else to clear it!" in rendered


PROMPTS = {
    "setup-oidc-root-token": Row(ask.ROOT_TOKEN, True, reach_root_token, rerun_root_token, configured_after_setup),
    "secrets-init-token": Row(ask.TOKEN, True, reach_token, rerun_token, configured_from_file),
    "secrets-init-value": Row(ask.VALUE, True, reach_value, rerun_value, configured_by_hand),
    "rotate-oidc-token": Row(ask.OPENBAO_TOKEN, True, reach_openbao_token, rerun_rotation,
                             lambda host: client_secret_rotated(host, [])),
    "init-saved-question": Row(ask.SAVED_KEYS_AND_ROOT, False, reach_init_question, rerun_menu_after_init,
                               configured_after_init, credentials_kept_with_a_warning,
                               ["root token"] + [f"recovery key {i}" for i in range(1, 6)]),
    "new-root-token-saved-question": Row(ask.SAVED_NEW_ROOT, False, reach_token_question, rerun_rotation_of_root,
                                         configured_with_a_new_root, new_token_kept_with_a_warning,
                                         ["first new root token"]),
    "client-secret-done-question": Row(ask.DONE_PASTING, False, reach_done_question, rerun_rotation,
                                       lambda host: client_secret_rotated(host, [host.shown["first new client secret"]]),
                                       clipboard_kept_with_a_warning),
}


def audit(host, secrets, interrupted=None, left_on_screen=(), records=(), cached=OPERATOR):
    """No secret in a file under HOME, the configuration folder, the work
    folder or TMPDIR, in what a stand-in program was given, or on a terminal
    once its run is over. The operator token may sit in the owner-only token
    cache; the clipboard program may be given a new client secret; the
    interrupted run's terminal keeps what it showed and warned about."""
    cache_files = list((host.sandbox.config_home / "keepctl" / "tokens").glob("*.json"))
    for path in cache_files:
        assert stat.S_IMODE(path.stat().st_mode) == 0o600
        assert json.loads(path.read_text())["token"] == cached
    for path in files_under(host.sandbox.home, host.sandbox.config_home, host.work, host.tmp):
        data = path.read_bytes()
        for what, value in secrets.items():
            if path in cache_files and value == cached:
                continue
            assert value.encode() not in data, f"{what} found in {path}"

    for log in sorted(host.sandbox.logs.glob("*.jsonl*")) + list(records):
        for index, line in enumerate(log.read_text().splitlines()):
            call = json.loads(line)
            if log.name == "wl-copy.jsonl":
                call["stdin"] = ""
            text = json.dumps(call)
            for what, value in secrets.items():
                assert value not in text, f"{what} given to a stand-in ({log.name}, call {index + 1})"

    kept = {secrets[what] for what in left_on_screen}
    for session in host.sessions:
        rendered = session.terminal.text()
        for what, value in secrets.items():
            if session is interrupted and value in kept:
                continue
            assert value not in rendered, f"{what} on the terminal of {session.child.args}"


def interrupt(run, partial=None, bound=BOUNDED):
    """Ctrl-C at the prompt run waits at, after typing partial when given: the
    process ends by the signal within the bound, with the terminal's modes back."""
    if partial is not None:
        assert not run.child.getecho(), "echo on at a hidden prompt"
        run.child.send(partial)
    started = time.monotonic()
    run.child.sendintr()
    run.child.expect(pexpect.EOF, timeout=bound)
    assert time.monotonic() - started < bound
    assert run.child.getecho(), "echo left off after Ctrl-C"
    lflag = termios.tcgetattr(run.child.child_fd)[3]
    assert lflag & termios.ICANON and lflag & termios.ISIG, "line mode or Ctrl-C left off"
    run.child.close()
    assert run.child.signalstatus == signal.SIGINT, (run.child.exitstatus, run.child.signalstatus)
    if partial is not None:
        assert partial not in run.terminal.transcript()


@pytest.mark.parametrize("name", list(PROMPTS))
def test_ctrl_c_at_a_prompt_then_a_plain_rerun_finishes_the_job(host, name):
    row = PROMPTS[name]
    run = row.reach(host)
    run.expect(row.prompt)
    partial = None
    if row.hidden:
        core_protection(run.child.pid)
        partial = f"partial-{name}-8e2a"
    interrupt(run, partial)
    row.interrupted(host, run)

    row.rerun(host)
    row.configured(host)

    secrets = {f"typed value {i + 1}": value.strip() for i, value in enumerate(host.typed)}
    secrets.update(host.shown)
    if partial:
        secrets["partial value"] = partial
    audit(host, secrets, run, row.left_on_screen)


# ---- a signal while a change to the server is made -----------------------------------
#
# init's request, the root-token create and rotate-oidc's config write each
# leave the server holding credentials: a signal while one is in flight waits
# until what it gave is shown with its warning, or, past keepctl's bound,
# ends the process with a word on what may be lost.

HOLD_NOTE = "  Stopping once the server's answer is shown (within {} s)."


@dataclass
class Moment:
    method: str
    path: str
    server: Callable  # sets host.bao up, before the request is stalled
    start: Callable  # starts keepctl and answers it until the request is sent
    # Checks on the interrupted run's terminal once the answer was let go.
    shown: Callable
    rerun: Callable
    configured: Callable
    left_on_screen: list
    # Printed when the answer never comes; a re-run after that.
    cut: str
    rerun_after_cut: Callable
    configured_after_cut: Callable
    # What the server made and nobody saw when the answer never came.
    unseen: Callable


def redeploy_and_init(host):
    """What the warning says: the stack again with an empty data folder, then init."""
    host.bao = host.make_bao(initialized=False)
    run = start(host, "init", "--addr", host.bao.addr)
    run.answer(ask.SAVED_KEYS_AND_ROOT, "y").answer(ask.CONFIGURE_OIDC_NOW, "n")
    assert run.finish() == 0, run.terminal.transcript()
    host.shown["root token after re-deploy"] = re.search(r"Root Token: (\S+)", run.terminal.transcript()).group(1)


def initialized_with_saved_keys(host):
    assert host.bao.initialized and "secret/" in host.bao.mounts


def unseen_root(host):
    return next(token for token, info in host.bao.tokens.items()
                if "root" in info["policies"] and token not in (ROOT, "root-token"))


MOMENTS = {
    "init-request": Moment(
        "POST", "/v1/sys/init", uninitialized_bao, menu_into_init, credentials_kept_with_a_warning,
        rerun_menu_after_init, configured_after_init, ["root token"] + [f"recovery key {i}" for i in range(1, 6)],
        "  OpenBao may now be initialized, but its keys could not be shown.\n"
        "  Without them nobody can manage it: before anything is stored in it,\n"
        "  re-deploy the stack with an empty data folder ({stack}/data),\n"
        "  then run 'keepctl init' again.",
        redeploy_and_init, initialized_with_saved_keys, lambda host: host.bao.root_token),
    "root-token-create": Moment(
        "POST", "/v1/auth/token/create", lambda host: setattr(host, "bao", root_bao(host, recovery_keys=False)),
        setup_into_rotation, new_token_kept_with_a_warning, rerun_rotation_of_root, configured_with_a_new_root,
        ["first new root token"],
        "  The server may have made a new root token before its answer was lost.\n"
        "  Nobody has seen it: revoke it (bao list auth/token/accessors finds it).",
        rerun_rotation_of_root, configured_with_a_new_root, unseen_root),
    "client-secret-write": Moment(
        "POST", "/v1/auth/oidc/config", lambda host: setattr(host, "bao", oidc_configured_bao(host)),
        rotation_past_the_token, clipboard_kept_with_a_warning, rerun_rotation,
        lambda host: client_secret_rotated(host, [host.shown["first new client secret"]]), [],
        "  The server may already hold a new client secret that was never shown,\n"
        "  so OIDC sign-in may fail. Run 'keepctl rotate-oidc' again to get one.",
        rerun_rotation, lambda host: client_secret_rotated(host, []),
        lambda host: host.bao.oidc_config["oidc_client_secret"]),
}


def stalled(host, moment):
    """The moment's request sent, carried out by the server, its answer held back."""
    moment.server(host)
    released = host.bao.stall(moment.method, moment.path)
    run = moment.start(host)
    deadline = time.monotonic() + BOUNDED
    while not host.bao.requests_to(moment.method, moment.path) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert host.bao.requests_to(moment.method, moment.path), "the request was never sent"
    return run, released


def signal_hold(host, seconds):
    """The runs from now on keep a signal back this long (None: keepctl's default)."""
    bounds = {key: value for key, value in SHORT_BOUNDS.items() if key != "signal-hold"}
    if seconds is not None:
        bounds["signal-hold"] = seconds
    host.sandbox.env["KEEPCTL_TIMEOUTS"] = ",".join(f"{key}={value}s" for key, value in bounds.items())


def send(run, sig):
    if sig == signal.SIGINT:
        run.child.sendintr()
    else:
        os.kill(run.child.pid, sig)


def ended_by(run, sig, started, bound):
    run.child.expect(pexpect.EOF, timeout=bound)
    elapsed = time.monotonic() - started
    assert run.child.getecho(), "echo left off"
    run.child.close()
    assert run.child.signalstatus == sig, (run.child.exitstatus, run.child.signalstatus)
    return elapsed


SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


@pytest.mark.parametrize("sig", SIGNALS, ids=["ctrl-c", "sigterm", "sighup"])
@pytest.mark.parametrize("name", list(MOMENTS))
def test_a_signal_while_the_change_is_made_waits_until_its_result_is_shown(host, name, sig):
    moment = MOMENTS[name]
    # Room enough that a loaded machine still shows the answer within the bound.
    signal_hold(host, 10)
    run, released = stalled(host, moment)
    started = time.monotonic()
    send(run, sig)
    run.expect(HOLD_NOTE.format(10))
    released.set()
    assert ended_by(run, sig, started, BOUNDED + 10) < 10
    moment.shown(host, run)

    host.bao.clear_failures()
    moment.rerun(host)
    moment.configured(host)
    secrets = {f"typed value {i + 1}": value.strip() for i, value in enumerate(host.typed)}
    secrets.update(host.shown)
    audit(host, secrets, run, moment.left_on_screen)


@pytest.mark.parametrize("name, bounds", [(name, "short") for name in MOMENTS] + [("client-secret-write", "default")])
def test_an_answer_that_never_comes_is_given_up_at_the_bound(host, name, bounds):
    moment = MOMENTS[name]
    bound = (DEFAULT_BOUNDS if bounds == "default" else SHORT_BOUNDS)["signal-hold"]
    if bounds == "default":
        signal_hold(host, None)
    run, _ = stalled(host, moment)
    started = time.monotonic()
    run.child.sendintr()
    run.expect(HOLD_NOTE.format(bound))
    elapsed = ended_by(run, signal.SIGINT, started, bound + BOUNDED)
    assert bound <= elapsed < bound + ROUGHLY, elapsed
    stack = host.sandbox.root / "stacks" / "openbao"
    assert moment.cut.format(stack=stack) in run.terminal.transcript()
    unseen = moment.unseen(host)

    host.bao.clear_failures()
    moment.rerun_after_cut(host)
    moment.configured_after_cut(host)
    secrets = {f"typed value {i + 1}": value.strip() for i, value in enumerate(host.typed)}
    secrets.update(host.shown, **{"unseen secret": unseen})
    audit(host, secrets, run)


# ---- a signal from outside the terminal at a hidden prompt ----------------------------


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT], ids=["sigterm", "sighup", "kill-int"])
def test_a_signal_from_outside_the_terminal_drops_the_half_typed_value(host, sig):
    """Ctrl-C makes the terminal drop what was typed; a signal sent with kill
    does not, and the interactive shell that reads the terminal next, with
    echo back on, would put the half-typed secret on its command line."""
    host.bao = root_bao(host)
    shell = host.sandbox.spawn("--norc", "--noprofile", "-i", program="/bin/bash", cwd=host.work,
                               env={"PS1": "SHELL> ", "HISTFILE": str(host.sandbox.home / ".bash_history")},
                               rows=ROWS, cols=COLS)
    terminal = Terminal(ROWS)
    shell.logfile_read = terminal
    shell.expect_exact("SHELL> ")
    shell.sendline(f"'{KEEPCTL}' setup-oidc --addr {host.bao.addr}")
    shell.expect_exact(ask.ROOT_TOKEN)
    keepctl = int(Path(f"/proc/{shell.pid}/task/{shell.pid}/children").read_text().split()[0])
    partial = "partial-from-outside-0c4b"
    shell.send(partial)
    started = time.monotonic()
    os.kill(keepctl, sig)
    shell.expect_exact("SHELL> ", timeout=BOUNDED)
    assert time.monotonic() - started < BOUNDED
    shell.sendline("echo STATUS:$?; stty -a")
    found = shell.expect([re.escape(partial), r"STATUS:(\d+)"])
    assert found == 1, "the half-typed value reached the shell's command line"
    assert int(shell.match.group(1)) == 128 + sig
    shell.expect_exact("SHELL> ")
    assert re.search(r"(?<![-\w])echo(?![\w])", shell.before), "echo left off"
    shell.sendline("exit")
    shell.expect(pexpect.EOF)
    shell.close()
    assert partial not in terminal.transcript()
    assert partial not in (host.sandbox.home / ".bash_history").read_text()


# ---- values typed by hand across the whole first run ------------------------------


@pytest.fixture
def docker_host(host):
    simulated = DockerHost(host.sandbox)
    yield simulated
    simulated.stop_servers()


def test_values_typed_by_hand_in_the_first_run_leave_no_trace(host, docker_host):
    """Menu, deploy, init, OIDC and secrets-init in one process, the values
    typed by hand; Ctrl-C half-way through the second value, then the menu
    once more finishes the job."""
    port = free_port()
    run = start(host)
    run.answer(ask.MENU_CHOICE, "").answer(ask.STACKS_DIR, "")
    run.child.expect(ask.PORT)
    run.child.sendline(str(port))
    run.answer(ask.SITE_URL, f"http://localhost:{port}")
    run.answer(ask.INITIALIZE_NOW, "").expect(ask.SAVED_KEYS_AND_ROOT)
    shown = run.terminal.transcript()
    host.shown["root token"] = root = re.search(r"Root Token: (\S+)", shown).group(1)
    host.shown.update({f"recovery key {i + 1}": key for i, key in enumerate(re.findall(r"║    Key \d: (\S+)", shown))})
    run.child.sendline("y")
    run.answer(ask.CONFIGURE_OIDC_NOW, "")
    run.answer(ask.DISCOVERY_URL, host.idp.issuer).answer(ask.CLIENT_ID, "keepctl")
    answer_hidden(host, run, ask.CLIENT_SECRET, CLIENT_SECRET)
    run.answer(ask.ADMIN_GROUP, "platform admins").expect(ask.CONTINUE)
    operator = mint_operator_token(f"http://127.0.0.1:{port}", root)
    run.child.sendline("")
    run.answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y")
    run.answer(ask.CONFIRM_REVOKE, "y")
    run.answer(ask.SECRETS_NOW, "")
    answer_hidden(host, run, ask.TOKEN, operator)
    run.answer(ask.ORGANIZATION, "").answer(ask.PROJECT, "shop")
    run.answer(ask.ENVIRONMENTS, "")
    run.answer(ask.IMPORT_METHOD, "3").expect("  Enter secrets (empty key to finish):")
    key, value = next(iter(TYPED_VALUES.items()))
    run.answer(ask.KEY, key)
    answer_hidden(host, run, ask.VALUE, value)
    run.answer(ask.KEY, "API_KEY").expect(ask.VALUE)
    core_protection(run.child.pid)
    partial = "partial-by-hand-31f0"
    interrupt(run, partial)

    menu = start(host)
    menu.expect("  Vault is running with OIDC configured.").answer(ask.MENU_CHOICE, "1")
    menu.expect("  Using cached token (expires in ")
    menu.answer(ask.PROJECT, "shop").answer(ask.ENVIRONMENTS, "")
    enter_by_hand(host, menu, TYPED_VALUES).answer(ask.WRITE, "")
    assert menu.finish() == 0, menu.terminal.transcript()
    assert "── Writing Secrets ──\n  prod/shop  (2 keys)\n  dev/shop  (2 keys)\n" in menu.terminal.transcript()
    writes = [r for r in docker_host.requests() if r["method"] == "POST" and r["path"].startswith("/v1/secret/data/")
              and not r["path"].startswith("/v1/secret/data/examples/")]
    assert [r["path"] for r in writes] == ["/v1/secret/data/prod/shop", "/v1/secret/data/dev/shop"]
    assert all(json.loads(r["body"]) == {"data": TYPED_VALUES, "options": {"cas": 0}} for r in writes)
    assert all(r["headers"]["x-vault-token"] == operator for r in writes)

    secrets = {f"typed value {i + 1}": value.strip() for i, value in enumerate(host.typed)}
    secrets.update(host.shown, **{"partial value": partial})
    records = [docker_host.state_dir / name for name in ("docker.jsonl", "docker.env.jsonl")]
    assert docker_host.docker_calls() and docker_host.docker_envs()
    audit(host, secrets, records=records, cached=operator)


# ---- a process waiting at a hidden prompt cannot be dumped ---------------------------


UNPRIVILEGED = 65534  # nobody


@pytest.fixture
def unprivileged_home():
    """When the tests run as root: a command prefix that runs a program as an
    unprivileged user, and a home that user owns; else no prefix and a home of our own."""
    home = Path(tempfile.mkdtemp(prefix="keepctl-dumpable-"))
    try:
        if os.geteuid() != 0:
            yield [], home, os.geteuid()
            return
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root and setpriv is missing: no way to start keepctl as another user")
        prefix = [setpriv, f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups"]
        os.chown(home, UNPRIVILEGED, UNPRIVILEGED)
        probe = subprocess.run([*prefix, KEEPCTL, "--version"], capture_output=True, text=True, timeout=10)
        if probe.returncode != 0:
            pytest.skip(f"uid {UNPRIVILEGED} cannot run {KEEPCTL}: {probe.stderr.strip()}")
        yield prefix, home, UNPRIVILEGED
    finally:
        shutil.rmtree(home, ignore_errors=True)


def test_a_process_waiting_at_a_hidden_prompt_is_not_dumpable(unprivileged_home, fakebao):
    prefix, home, uid = unprivileged_home
    env = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / "config"), "TMPDIR": str(home), "TERM": "xterm",
           "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    command = [*prefix, KEEPCTL, "setup-oidc", "--addr", fakebao.addr]
    child = pexpect.spawn(command[0], command[1:], cwd=str(home), env=env, encoding="utf-8", timeout=15)
    try:
        child.expect_exact(ask.ROOT_TOKEN)
        assert not child.getecho()
        # The prompt is keepctl's: setpriv has become keepctl, under the unprivileged uid.
        status = Path(f"/proc/{child.pid}/status").read_text()
        assert re.search(rf"^Uid:\s+{uid}\s", status, re.M), status
        # The entries of a process that is not dumpable belong to root.
        assert os.stat(f"/proc/{child.pid}/status").st_uid == 0, "keepctl is dumpable at a hidden prompt"
        core_protection(child.pid)
    finally:
        child.sendintr()
        child.expect(pexpect.EOF)
        child.close()

    # The same user's ordinary program, for contrast: its entries are its own.
    control = subprocess.Popen([*prefix, "/bin/sleep", "30"])
    try:
        deadline = time.monotonic() + 5
        while Path(f"/proc/{control.pid}/exe").resolve() != Path("/bin/sleep").resolve() \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        assert os.stat(f"/proc/{control.pid}/status").st_uid == uid
    finally:
        control.kill()
        control.wait()
