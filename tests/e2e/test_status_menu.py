"""`keepctl status` and the guided menu against fake OpenBao servers on loopback:
running, sealed, uninitialized, stopped (nothing listening) and hanging ones."""

import json
import os
import socket
import time
import urllib.request

import pexpect
import pytest

from conftest import DEFAULT_BOUNDS, DEFAULT_BOUNDS_ENV, ROUGHLY, SHORT_BOUNDS
from fakebao import CURRENT
import prompts as ask

# A probe of a hanging server gives up after a few seconds; the whole run must
# end well within this bound.
BOUNDED = 10

BANNER = (
    "╔══════════════════════════════════════════╗\n"
    "║   keepctl — OpenBao Management CLI       ║\n"
    "╚══════════════════════════════════════════╝\n"
    "\n"
)

NO_STACKS = ("  No stacks found. Let's get started!",
             ["Deploy a new OpenBao stack", "Show help"])
NOT_INITIALIZED = ("  Stack deployed but not initialized.",
                   ["Initialize the vault", "Deploy another stack", "Show help"])
INITIALIZED = ("  Vault initialized. OIDC not yet configured.",
               ["Configure OIDC authentication", "Set up project secrets", "Deploy another stack", "Show help"])
OIDC_CONFIGURED = ("  Vault is running with OIDC configured.",
                   ["Set up project secrets", "View stack status", "Rotate OIDC client secret",
                    "Deploy another stack", "Show help"])


# An OIDC configuration as a finished setup leaves it on the server.
CONFIGURED_OIDC = {"oidc_discovery_url": "http://127.0.0.1:9/realms/main", "oidc_client_id": "keepctl",
                   "oidc_client_secret": "s3cret", "default_role": "default"}


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def use_stacks(sandbox):
    stacks_dir = sandbox.root / "stacks"
    stacks_dir.mkdir(exist_ok=True)
    sandbox.write_config({"stacks_dir": str(stacks_dir)})
    return stacks_dir


def menu_text(state, asked_here=True):
    """The menu as standard output shows it; its question goes there only when
    standard output is the terminal answered on."""
    line, labels = state
    options = "".join(f"  {i}) {label}\n" for i, label in enumerate(labels, 1))
    return BANNER + line + "\n\n" + options + "\n" + (ask.MENU_CHOICE if asked_here else "")


def summary_row(label, state, version, location):
    return f"  {label:<20} {state:<12} {version:<8}  {location}"


def seal_status_body(server):
    with urllib.request.urlopen(server.addr + "/v1/sys/seal-status", timeout=5) as answer:
        return answer.read().decode()


def token_headers(server, path):
    return [r.headers.get("x-vault-token") for r in server.requests_to("GET", path)]


# ---- the summary --------------------------------------------------------------


def test_no_configuration_and_no_flags_explains_what_to_do(sandbox):
    result = sandbox.run("status")
    assert result.returncode == 0, result.stderr
    assert result.stdout == ("No stacks found. Run 'keepctl' to get started,\n"
                             "or use --addr <url> to check a specific instance.\n")


@pytest.mark.parametrize("make", [
    lambda path: path.mkdir(),
    lambda path: os.mkfifo(path),
    lambda path: path.write_text("stacks_dir: /srv/stacks\n" + "# padding\n" * 200_000),
], ids=["folder", "fifo", "over-1-MiB"])
def test_an_unreadable_configuration_is_an_error_not_no_stacks(sandbox, make):
    path = sandbox.config_path
    path.parent.mkdir(parents=True, exist_ok=True)
    make(path)
    result = sandbox.run("status", timeout=20)
    assert result.returncode == 1
    assert "No stacks found" not in result.stdout
    assert result.stderr.startswith(("Error: reading config: ", "Error: parsing config: ")), result.stderr


# The first case waits out the probe bound at its default, the others the short one.
@pytest.mark.parametrize("args, bounds", [
    (("status",), "default"),
    (("status", "--json"), "short"),
    (("list",), "short"),
], ids=["status-default-bound", "status-json", "list"])
def test_summary_reports_every_stack_on_one_line(sandbox, fakebao_factory, args, bounds):
    stacks_dir = use_stacks(sandbox)
    running = fakebao_factory()
    sealed = fakebao_factory(sealed=True)
    fresh = fakebao_factory(initialized=False)
    slow = fakebao_factory()
    slow.hang("GET", "/v1/sys/seal-status")
    remote = fakebao_factory()
    remote.version = "2.5.1"
    stopped = free_port()

    sandbox.make_stack(stacks_dir, "", running.port, site_url="https://bao.example.org")
    # Not answering: its release is the one its Compose file names.
    sandbox.make_stack(stacks_dir, "dev", stopped, image="openbao/openbao:2.4.0")
    sandbox.make_stack(stacks_dir, "fresh", fresh.port)
    sandbox.make_stack(stacks_dir, "locked", sealed.port)
    sandbox.make_stack(stacks_dir, "lost", 0)
    sandbox.make_stack(stacks_dir, "remote", 0, site_url=remote.addr)
    sandbox.make_stack(stacks_dir, "slow", slow.port)

    started = time.monotonic()
    result = sandbox.run(*args, timeout=BOUNDED, env=DEFAULT_BOUNDS_ENV if bounds == "default" else None)
    elapsed = time.monotonic() - started
    assert result.returncode == 0, result.stderr
    # Only the hanging server is waited for, as long as the bound and no longer.
    bound = (DEFAULT_BOUNDS if bounds == "default" else SHORT_BOUNDS)["status-probe"]
    assert bound <= elapsed < bound + ROUGHLY, f"took {elapsed:.1f}s"
    for server in (running, sealed, fresh, remote):
        assert [r.path for r in server.requests] == ["/v1/sys/seal-status"]
        assert token_headers(server, "/v1/sys/seal-status") == [None]
    if "--json" in args:
        def entry(name, port, site_url=None, **probe):
            folder = str(stacks_dir / ("openbao-" + name if name else "openbao"))
            return {"name": name, "folder": folder, "port": port or None,
                    "local_address": f"http://localhost:{port}" if port else None, "site_url": site_url, **probe}
        maintained = {"release": CURRENT, "release_source": "server", "release_line_end": None}
        unknown = {"release": None, "release_source": None, "release_line_end": None}
        up = {"reachable": True, "initialized": True, "sealed": False, "version": CURRENT, **maintained}
        assert json.loads(result.stdout) == [
            entry("", running.port, "https://bao.example.org", **up),
            entry("dev", stopped, reachable=False,
                  error=f"GET http://localhost:{stopped}/v1/sys/seal-status: Couldn't connect to server",
                  release="2.4.0", release_source="compose_file", release_line_end="before 2026-07-14"),
            entry("fresh", fresh.port, **{**up, "initialized": False, "sealed": True}),
            entry("locked", sealed.port, **{**up, "sealed": True}),
            entry("lost", 0, reachable=False, error="no address configured", **unknown),
            entry("remote", 0, remote.addr, **{**up, "version": "2.5.1", "release": "2.5.1",
                                               "release_line_end": "2026-07-14"}),
            entry("slow", slow.port, reachable=False,
                  error=f"GET http://localhost:{slow.port}/v1/sys/seal-status: Timeout was reached", **unknown),
        ]
        assert result.stdout.count("\n") == 1
        return
    assert result.stdout.splitlines() == [
        "── OpenBao Stacks ──",
        "",
        summary_row("(root)", "unsealed", f"v{CURRENT}", f"localhost:{running.port}  https://bao.example.org"),
        f"  {'dev':<20} port {stopped:<5}  unreachable",
        # A stack on a line whose support has ended gets a line more.
        f"  {'':<20} 2.4.0 (end of life since before 2026-07-14: keepctl upgrade --name dev)",
        summary_row("fresh", "uninitialized", f"v{CURRENT}", f"localhost:{fresh.port}"),
        summary_row("locked", "SEALED", f"v{CURRENT}", f"localhost:{sealed.port}"),
        f"  {'lost':<20}  (no address configured)",
        # Without a port the stack is probed at its site URL.
        summary_row("remote", "unsealed", "v2.5.1", f"localhost:0  {remote.addr}"),
        f"  {'':<20} 2.5.1 (end of life since 2026-07-14: keepctl upgrade --name remote)",
        f"  {'slow':<20} port {slow.port:<5}  unreachable",
        "",
        "  Use --name <stack> for detailed status.",
    ]


# ---- one server ---------------------------------------------------------------


@pytest.mark.parametrize("sealed", [False, True])
def test_json_prints_the_seal_status_exactly(sandbox, fakebao_factory, sealed):
    server = fakebao_factory(sealed=sealed)
    result = sandbox.run("status", "--addr", server.addr, "--json", env={"BAO_TOKEN": "root-token"})
    assert result.returncode == 0, result.stderr
    assert result.stdout == seal_status_body(server) + "\n"
    assert [r.path for r in server.requests] == ["/v1/sys/seal-status"] * 2  # ours and keepctl's


# The single-server screen, line by line, is the unit tests' (stack_status_test).
# Here: that the binary shows it for the server asked, from what that server
# answered, with a few lines that say so.
def status_lines(result):
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    assert lines[0] == "── OpenBao Status ──"
    return lines


def test_sealed_server_gets_the_hint_and_no_token_call(sandbox, fakebao_factory):
    server = fakebao_factory(sealed=True)
    lines = status_lines(sandbox.run("status", "--addr", server.addr, env={"BAO_TOKEN": "root-token"}))
    assert f"  Address:      {server.addr}" in lines
    assert "  Sealed:       true" in lines
    assert lines[-1] == "  Vault is sealed! Run 'bao operator unseal' or check auto-unseal config."
    assert [r.path for r in server.requests] == ["/v1/sys/seal-status"]


def test_operator_token_shows_lifetime_policies_and_mounts_by_path(sandbox, fakebao):
    fakebao.add_token("s.ops", ["admin", "default"], 7200)
    fakebao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    fakebao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": {"version": "2"}}
    lines = status_lines(sandbox.run("status", "--addr", fakebao.addr, env={"BAO_TOKEN": "s.ops"}))
    assert f"  Cluster:      {fakebao.cluster_name}" in lines
    for line in ("  Token TTL:    2h 0m", "  Policies:     admin, default", "    oidc/ (oidc)", "    secret/ (kv)"):
        assert line in lines
    for path in ("/v1/auth/token/lookup-self", "/v1/sys/auth", "/v1/sys/mounts"):
        assert token_headers(fakebao, path) == ["s.ops"], path
    assert token_headers(fakebao, "/v1/sys/seal-status") == [None]


DENIED = {"errors": ["1 error occurred:\n\t* permission denied\n\n"]}


@pytest.mark.parametrize("token, denied, shown", [
    # The server rejects the token: nothing else is asked.
    ("s.bogus", [], ["  Token is invalid or expired (HTTP 403). Re-authenticate to see details."]),
    # A token with the default policy alone, which may not list the mounts.
    ("s.none", ["/v1/sys/auth", "/v1/sys/mounts"],
     ["  Auth methods: permission denied (HTTP 403)", "  Secret engines: permission denied (HTTP 403)"]),
])
def test_token_problems_are_reported_and_the_command_succeeds(sandbox, fakebao, token, denied, shown):
    fakebao.add_token("s.none", ["default"], 90)
    for path in denied:
        fakebao.fail("GET", path, 403, DENIED)
    lines = status_lines(sandbox.run("status", "--addr", fakebao.addr, env={"BAO_TOKEN": token}))
    assert lines[-len(shown):] == shown
    if not denied:
        assert fakebao.requests_to("GET", "/v1/sys/auth") == []
        assert fakebao.requests_to("GET", "/v1/sys/mounts") == []


@pytest.mark.parametrize("entry, used", [
    ("fresh", True),
    ("expired", False),
    ("other address", False),
])
def test_cached_token_is_used_without_bao_token(sandbox, fakebao, entry, used):
    fakebao.add_token("s.cached", ["ops"], 3600)
    if entry == "fresh":
        sandbox.cache_token(fakebao.addr, "s.cached")
    elif entry == "expired":
        sandbox.cache_token(fakebao.addr, "s.cached", expires_in=-60)
    else:
        sandbox.cache_token(f"http://localhost:{fakebao.port}", "s.cached")
    lines = status_lines(sandbox.run("status", "--addr", fakebao.addr))
    no_token = "  No token found. Set BAO_TOKEN or authenticate via 'keepctl secrets-init'"
    if used:
        assert "  Policies:     ops" in lines and no_token not in lines
        assert token_headers(fakebao, "/v1/auth/token/lookup-self") == ["s.cached"]
    else:
        assert no_token in lines and "  Policies:     ops" not in lines
        assert fakebao.requests_to("GET", "/v1/auth/token/lookup-self") == []


def test_unreachable_server_is_an_error(sandbox):
    port = free_port()
    result = sandbox.run("status", "--addr", f"http://127.0.0.1:{port}", timeout=BOUNDED)
    assert result.returncode == 1
    assert result.stdout == ""
    assert f"Error: connecting to http://127.0.0.1:{port}: " in result.stderr
    assert result.stderr.splitlines()[-1].startswith(f"connecting to http://127.0.0.1:{port}: ")


@pytest.mark.parametrize("name, stack", [("dev", "dev"), ("root", "")])
def test_name_targets_the_stack_by_its_local_port(sandbox, fakebao, name, stack):
    stacks_dir = use_stacks(sandbox)
    sandbox.make_stack(stacks_dir, stack, fakebao.port)
    result = sandbox.run("status", "--name", name)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[2] == f"  Address:      http://localhost:{fakebao.port}"


def test_unknown_name_is_an_error_naming_the_stacks(sandbox, fakebao):
    stacks_dir = use_stacks(sandbox)
    sandbox.make_stack(stacks_dir, "dev", fakebao.port)
    sandbox.make_stack(stacks_dir, "", fakebao.port + 1 if fakebao.port < 65535 else 1)
    for args in (["status", "--name", "nosuch"], ["secrets-init", "--name", "nosuch"],
                 ["rotate-oidc", "--name", "nosuch"]):
        # BAO_TOKEN must not go to any server, the built-in default included.
        result = sandbox.run(*args, env={"BAO_TOKEN": "s.operator"}, timeout=BOUNDED)
        assert result.returncode == 1
        assert result.stderr.startswith('Error: no stack named "nosuch" (stacks: root, dev)\n'), result.stderr
    assert fakebao.requests == []


# ---- the guided menu ------------------------------------------------------------


def test_menu_without_configuration_shows_help_like_root_help(sandbox):
    help_text = sandbox.run("--help")
    assert help_text.returncode == 0
    for answer in ("2\n", " 2 \n"):
        result = sandbox.run_typed(input=answer)
        assert result.returncode == 0, result.stderr
        assert result.stdout == menu_text(NO_STACKS, False) + "\n── Show help ──\n\n" + help_text.stdout


# keepctl </dev/null on a fresh host once deployed and initialized with every
# default taken: without a terminal the menu asks nothing, runs nothing, and
# names the commands to run instead.
@pytest.mark.parametrize("piped", [None, "1\n"], ids=["devnull", "answers"])
def test_menu_without_a_terminal_names_the_commands_instead(sandbox, piped):
    for program in ("docker", "sudo"):
        sandbox.add_stub(program)
    result = sandbox.run(input=piped)
    assert result.returncode == 1
    assert result.stdout == ""
    message = ("the guided menu needs a terminal; without one, run a command instead: keepctl deploy, "
               "keepctl init, keepctl setup-oidc, keepctl secrets-init, keepctl status (keepctl --help lists all)")
    assert result.stderr.startswith(f"Error: {message}\n")
    assert sandbox.stub_calls("docker") == [] and sandbox.stub_calls("sudo") == []


def test_menu_on_a_terminal(sandbox):
    child = sandbox.spawn()
    child.expect_exact("  2) Show help")
    child.expect_exact(ask.MENU_CHOICE)
    child.sendline("2")
    child.expect_exact("── Show help ──")
    child.expect_exact("Setup Commands:")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0


def start(sandbox, fakebao_factory, kind):
    """A stack's server of the given kind; returns its port."""
    if kind == "stopped":
        return free_port()
    server = fakebao_factory(initialized=kind != "uninitialized", sealed=kind == "sealed")
    if kind == "hanging":
        server.hang("GET", "/v1/sys/health")
    if "oidc" in kind or "mounted" in kind:
        server.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    if "oidc" in kind:
        server.oidc_config = CONFIGURED_OIDC
    if "token" in kind:
        server.add_token("s.operator", ["admin"], 3600)
        sandbox.cache_token(f"http://localhost:{server.port}", "s.operator")
    return server.port


@pytest.mark.parametrize("kinds, state", [
    (["stopped"], NOT_INITIALIZED),
    (["uninitialized"], NOT_INITIALIZED),
    (["hanging"], NOT_INITIALIZED),
    (["sealed"], INITIALIZED),
    (["stopped", "running"], INITIALIZED),
    (["running+token"], INITIALIZED),
    # OIDC is set up, but without a cached token the menu cannot see it.
    (["oidc"], INITIALIZED),
    (["oidc+token"], OIDC_CONFIGURED),
    # The mount a refused config write leaves behind is no configuration.
    (["mounted+token"], INITIALIZED),
    (["stopped", "running", "oidc+token"], OIDC_CONFIGURED),
], ids=lambda value: "-".join(value) if isinstance(value, list) else None)
def test_menu_detects_how_far_setup_has_come(sandbox, fakebao_factory, kinds, state):
    stacks_dir = use_stacks(sandbox)
    for index, kind in enumerate(kinds):
        sandbox.make_stack(stacks_dir, "" if index == 0 else f"s{index}", start(sandbox, fakebao_factory, kind))
    help_choice = str(len(state[1]))
    # The hanging server is given up at the probe bound, here at its default.
    hanging = "hanging" in kinds
    started = time.monotonic()
    result = sandbox.run_typed(input=help_choice + "\n", timeout=BOUNDED, env=DEFAULT_BOUNDS_ENV if hanging else None)
    elapsed = time.monotonic() - started
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(menu_text(state, False) + "\n── Show help ──\n\n")
    assert ask.MENU_CHOICE in result.terminal
    if hanging:
        bound = DEFAULT_BOUNDS["menu-probe"]
        assert bound <= elapsed < bound + ROUGHLY, f"took {elapsed:.1f}s"


def test_menu_runs_the_chosen_step(sandbox, fakebao_factory):
    stacks_dir = use_stacks(sandbox)
    server = fakebao_factory()
    server.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    server.oidc_config = CONFIGURED_OIDC
    server.add_token("s.operator", ["admin"], 3600)
    sandbox.cache_token(f"http://localhost:{server.port}", "s.operator")
    sandbox.make_stack(stacks_dir, "", server.port)

    result = sandbox.run_typed(input="2\n", timeout=BOUNDED)
    assert result.returncode == 0, result.stderr
    # "View stack status" runs status with its defaults: the summary.
    assert result.stdout == (menu_text(OIDC_CONFIGURED, False) + "\n── View stack status ──\n\n"
                             "── OpenBao Stacks ──\n\n"
                             + summary_row("(root)", "unsealed", f"v{CURRENT}", f"localhost:{server.port}") + "\n\n"
                             "  Use --name <stack> for detailed status.\n")
    # The health probe carries no token; the configuration read carries the cached one.
    assert token_headers(server, "/v1/sys/health") == [None]
    assert token_headers(server, "/v1/auth/oidc/config") == ["s.operator"]


@pytest.mark.parametrize("answer", ["0", "9", "abc", "5"])
def test_menu_rejects_an_invalid_choice(sandbox, fakebao, answer):
    # Asked again twice; the third answer that is no option ends the run.
    stacks_dir = use_stacks(sandbox)
    sandbox.make_stack(stacks_dir, "", fakebao.port)
    result = sandbox.run_typed(input=f"x\n0\n{answer}\n", timeout=BOUNDED)
    assert result.returncode == 1
    # The questions go to the terminal; the hints to standard output.
    again = "  Please enter a number from 1 to 4.\n"
    assert result.stdout == menu_text(INITIALIZED, False) + again + again
    assert f"Error: invalid choice: {answer}\n" in result.stderr
    assert result.stderr.splitlines()[-1] == f"invalid choice: {answer}"


def test_menu_asks_again_after_a_typo_on_a_terminal(sandbox, fakebao):
    stacks_dir = use_stacks(sandbox)
    sandbox.make_stack(stacks_dir, "", fakebao.port)
    child = sandbox.spawn(timeout=BOUNDED)
    child.expect_exact(ask.MENU_CHOICE)
    child.sendline("44")
    child.expect_exact("  Please enter a number from 1 to 4.")
    child.expect_exact(ask.MENU_CHOICE)
    child.sendline("4")
    child.expect_exact("── Show help ──")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0


def test_menu_runs_the_step_on_the_stack_it_showed_not_bao_addr(sandbox, fakebao_factory):
    # BAO_ADDR names another server; the menu showed the stack's state, so
    # the step and the steps it leads to run there.
    stacks_dir = use_stacks(sandbox)
    stack = fakebao_factory(initialized=False)
    elsewhere = fakebao_factory(initialized=False)
    sandbox.make_stack(stacks_dir, "dev", stack.port, site_url=f"http://127.0.0.1:{free_port()}")
    child = sandbox.spawn(env={"BAO_ADDR": elsewhere.addr}, timeout=BOUNDED)
    child.expect_exact("  1) Initialize the vault")
    child.expect_exact(ask.MENU_CHOICE)
    child.sendline("1")
    child.expect_exact(f"  Address: http://localhost:{stack.port}")
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)
    child.sendline("y")
    child.expect_exact(ask.CONFIGURE_OIDC_NOW)
    child.sendline("n")
    # The next step is named at the same stack, not left to BAO_ADDR.
    child.expect_exact(f"Next step: run 'keepctl setup-oidc --addr http://localhost:{stack.port}'")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert stack.initialized
    assert elsewhere.requests == []


def test_name_whose_site_url_does_not_answer_names_the_local_port(sandbox, fakebao):
    # The site URL answers only once a reverse proxy is in front; the stack's
    # own port does now.
    stacks_dir = use_stacks(sandbox)
    site_url = f"http://127.0.0.1:{free_port()}"
    sandbox.make_stack(stacks_dir, "dev", fakebao.port, site_url=site_url)
    for args in (["status", "--name", "dev"], ["init", "--name", "dev"], ["setup-oidc", "--name", "dev"],
                 ["secrets-init", "--name", "dev"], ["rotate-oidc", "--name", "dev"]):
        # Said before any question: no token is asked for or sent.
        result = sandbox.run(*args, env={"BAO_TOKEN": "s.operator"}, timeout=BOUNDED)
        assert result.returncode == 1, args
        assert result.stderr.startswith(f'Error: cannot reach stack "dev" at its site URL {site_url}: '), result.stderr
        assert ("The site URL answers once a reverse proxy is in front; on this host, use --addr "
                f"http://localhost:{fakebao.port}\n") in result.stderr, result.stderr
        assert "token" not in result.stdout.lower(), args
    assert fakebao.requests == []
    # Given that address, the same stack answers.
    result = sandbox.run("status", "--addr", f"http://localhost:{fakebao.port}", timeout=BOUNDED)
    assert result.returncode == 0, result.stderr


def test_name_whose_site_url_answers_is_used_as_is(sandbox, fakebao_factory):
    stacks_dir = use_stacks(sandbox)
    public = fakebao_factory()
    sandbox.make_stack(stacks_dir, "dev", free_port(), site_url=public.addr)
    result = sandbox.run("status", "--name", "dev", timeout=BOUNDED)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[2] == f"  Address:      {public.addr}"
