"""The whole journey on the real OpenBao server, as an operator meets it on a
host that starts empty: the stand-in docker runs the pinned `bao server` from
each stack's own files (`DockerHost(sandbox).real()`), the identity provider is
the real oidc-provider package (real_provider's program, with a client of the
journey's own), and every sign-in goes through OpenBao's OIDC method, the
provider's login and consent forms and OpenBao's callback, with no browser.

The steps run in order and share one host; each test function is one stage of
the journey and needs the stages before it."""

import json
import os
import re
import shutil
import subprocess
import urllib.parse

import pytest

from conftest import Sandbox
from deploy_helpers import DockerHost
from journey_helpers import Session
from oidc_helpers import RealProvider
from oidc_signin import auth_url, sign_in
import prompts as ask
from realbao import CURRENT, OLDEST, RealBao, free_port, request, server_config, wait_until
import bao_install

ADMIN_GROUP = "platform admins"
CLIENT_ID = "keepctl-journey"
CLIENT_SECRET = "journey-client-s3cret"
PASSPHRASE = "correct horse battery staple"
# Signs in with the admin group; the other login has no group at all.
ADMIN, NOBODY = "alice", "bob"

# An import in the forms the example catalogue uses: ${...} references kept
# as written, blanks, empty values, the word null, an unquoted expression that
# ends in a quote of its own, quotes and escapes, and text beyond ASCII.
FIRST_IMPORT = (
    "# Shop - a web application (production)\n"
    "APP_NAME=Shop\n"
    "APP_KEY=base64:ZXhhbXBsZS1sYXJhdmVsLWRldi1hcHAta2V5LTAwMDE=\n"
    'MAIL_FROM_NAME="${APP_NAME}"\n'
    'VITE_REVERB_HOST="${REVERB_HOST}"\n'
    "REDIS_PASSWORD=null\n"
    "AWS_BUCKET=\n"
    "\n"
    "# Sign-in\n"
    'GF_AUTH_GENERIC_OAUTH_SCOPES="openid profile email"\n'
    "GF_AUTH_GENERIC_OAUTH_ROLE_ATTRIBUTE_PATH=contains(groups, 'grafana-admins') && 'Admin' || 'Viewer'\n"
    "POSTGRES_INITDB_ARGS=--encoding=UTF8 --locale=C.UTF-8 --data-checksums\n"
    "REGISTRY_AUTH_HTPASSWD_REALM=Registry Realm\n"
    'KEEP_HASH="a # b" # note\n'
    'ESCAPED="tab\\there \\"q\\" \\\\"\n'
    "LITERAL='no \\n escape'\n"
    "DB_PASSWORD=example-shop-db-7Hq2xP9kLm\n"
    "GREETING=Grüße — 東京\n"
)
FIRST_VALUES = {
    "APP_NAME": "Shop",
    "APP_KEY": "base64:ZXhhbXBsZS1sYXJhdmVsLWRldi1hcHAta2V5LTAwMDE=",
    "MAIL_FROM_NAME": "${APP_NAME}",
    "VITE_REVERB_HOST": "${REVERB_HOST}",
    "REDIS_PASSWORD": "null",
    "AWS_BUCKET": "",
    "GF_AUTH_GENERIC_OAUTH_SCOPES": "openid profile email",
    "GF_AUTH_GENERIC_OAUTH_ROLE_ATTRIBUTE_PATH": "contains(groups, 'grafana-admins') && 'Admin' || 'Viewer'",
    "POSTGRES_INITDB_ARGS": "--encoding=UTF8 --locale=C.UTF-8 --data-checksums",
    "REGISTRY_AUTH_HTPASSWD_REALM": "Registry Realm",
    "KEEP_HASH": "a # b",
    "ESCAPED": 'tab\there "q" \\',
    "LITERAL": "no \\n escape",
    "DB_PASSWORD": "example-shop-db-7Hq2xP9kLm",
    "GREETING": "Grüße — 東京",
}
# The second import changes one value, adds one key and leaves the rest out:
# merging keeps what it leaves out.
SECOND_IMPORT = "DB_PASSWORD=example-shop-db-rotated-4Rt8\nSTRIPE_KEY=sk_test_example_51Hx\nAWS_BUCKET=\n"
SECOND_VALUES = dict(FIRST_VALUES, DB_PASSWORD="example-shop-db-rotated-4Rt8", STRIPE_KEY="sk_test_example_51Hx")
SIGNED_IN_SECRET = {"note": "written by a token from an OIDC sign-in", "blank": "", "quote": "it's \"here\""}


def redirect_uris(port):
    """What setup-oidc lists for a stack on localhost:port whose site URL is that address."""
    return [f"http://localhost:{port}/ui/vault/auth/oidc/oidc/callback", f"http://localhost:{port}/v1/auth/oidc/callback",
            "http://localhost:8250/oidc/callback"]


class Journey:
    """The host and what the operator has learnt so far."""

    def __init__(self, root):
        self.sandbox = Sandbox(root)
        # keepctl's own bounds: a real restore keeps every request waiting for
        # some seconds, longer than the short bounds the fakes are given.
        self.sandbox.env.pop("KEEPCTL_TIMEOUTS")
        self.host = DockerHost(self.sandbox).real()
        self.work = root / "work"
        self.inputs = root / "inputs"
        self.backups = root / "backups"
        for folder in (self.work, self.inputs, self.backups):
            folder.mkdir()
        self.sandbox.add_stub("wl-copy")
        self.stacks = self.sandbox.home / "stacks"
        self.port = free_port()            # the root stack
        self.legacy_port = free_port()     # a stack on the older pin, without recovery keys
        self.spare_port = free_port()      # a stack that ends up sealed
        self.addr = f"http://localhost:{self.port}"
        self.local = f"http://127.0.0.1:{self.port}"
        self.provider = RealProvider(client_id=CLIENT_ID, client_secret=CLIENT_SECRET,
                                     redirect_uris=redirect_uris(self.port) + redirect_uris(self.legacy_port)[:2],
                                     accounts={ADMIN: [ADMIN_GROUP]})
        self.root_token = None
        self.admin_token = None
        self.legacy_root = None
        self.broken = None
        self.leaders = []
        # Every secret the journey meets, for the audit at its end.
        self.secrets = {"client secret": CLIENT_SECRET, "backup passphrase": PASSPHRASE}

    def session(self, *args, env=None):
        return Session(self.sandbox, *args, cwd=self.work, env=env)

    def run(self, *args, env=None, input=None):
        return self.sandbox.run(*args, cwd=self.work, env=env, input=input, timeout=60)

    def docker(self, folder, *args):
        done = subprocess.run([str(self.sandbox.bin / "docker"), *args], cwd=folder, env=self.sandbox.env,
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stdout + done.stderr
        return done

    def bao(self, port, *args, token):
        """The pinned `bao` command line against the server on port."""
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.sandbox.root), "BAO_ADDR": f"http://127.0.0.1:{port}",
               "BAO_TOKEN": token}
        return subprocess.run([str(bao_install.install(CURRENT)), *args], capture_output=True, text=True, env=env,
                              timeout=60)

    def kv_get(self, port, path, token):
        done = self.bao(port, "kv", "get", "-format=json", f"secret/{path}", token=token)
        assert done.returncode == 0, done.stdout + done.stderr
        return json.loads(done.stdout)["data"]

    def admin_sign_in(self, port=None, login=ADMIN):
        port = port or self.port
        status, body = sign_in(f"http://127.0.0.1:{port}", redirect_uris(port)[0], login)
        assert status == 200, (status, body)
        return body["auth"]

    def stop(self):
        self.host.stop_servers()
        for leader in self.leaders:
            leader.stop()
        self.provider.stop()


@pytest.fixture(scope="module")
def journey(tmp_path_factory):
    state = Journey(tmp_path_factory.mktemp("journey"))
    yield state
    state.stop()


@pytest.fixture
def stage(journey, request):
    """The journey, for a stage whose earlier stages all went through. A stage
    marked xfail that fails as expected leaves the journey going."""
    if journey.broken:
        pytest.skip(f"the journey broke at {journey.broken}")
    failed = request.session.testsfailed
    yield journey
    # The call's report is counted before the fixture is torn down.
    if request.session.testsfailed > failed:
        journey.broken = request.node.name


def token_works(port, token):
    return request(f"http://127.0.0.1:{port}", "GET", "auth/token/lookup-self", token)[0] == 200


def summary_line(output, label):
    return next((line for line in output.splitlines() if line.startswith(f"  {label:<20} ")), None)


# ---- 1. deploy, init, OIDC -------------------------------------------------------


def test_deploy_leaves_an_uninitialized_server_that_status_and_the_menu_see(stage):
    j = stage
    menu = j.session()
    menu.expect("  No stacks found. Let's get started!").answer(ask.MENU_CHOICE, "1")
    menu.answer(ask.STACKS_DIR, "")
    menu.child.expect(ask.PORT)
    menu.child.sendline(str(j.port))
    menu.answer(ask.SITE_URL, j.addr)
    menu.answer(ask.INITIALIZE_NOW, "n")
    assert menu.finish() == 0, menu.terminal.transcript()
    folder = j.stacks / "openbao"
    assert f"image: openbao/openbao:{CURRENT}" in (folder / "docker-compose.yml").read_text()
    health = request(j.local, "GET", "sys/health")
    assert (health[0], health[1]["initialized"], health[1]["version"]) == (501, False, CURRENT)

    status = j.run("status")
    assert status.returncode == 0, status.stdout + status.stderr
    row = summary_line(status.stdout, "(root)")
    assert row and re.match(rf"  \(root\) +uninitialized +v{re.escape(CURRENT)} +localhost:{j.port}\b", row), \
        status.stdout
    listed = json.loads(j.run("status", "--json").stdout)
    assert [(s["name"], s["reachable"], s["initialized"], s["sealed"], s["version"]) for s in listed] == \
        [("", True, False, True, CURRENT)]
    menu = j.sandbox.run_typed(cwd=j.work, input="3\n")
    assert "  Stack deployed but not initialized." in menu.stdout, menu.stdout + menu.terminal


def test_init_shows_the_keys_once_then_oidc_setup_against_the_real_provider(stage):
    j = stage
    run = j.session()
    j.init_run = run
    run.expect("  Stack deployed but not initialized.").answer(ask.MENU_CHOICE, "1")
    run.expect(ask.SAVED_KEYS_AND_ROOT)
    shown = run.terminal.transcript()
    j.root_token = re.search(r"Root Token: (\S+)", shown).group(1)
    keys = re.findall(r"║    Key \d: (\S+)", shown)
    assert len(keys) == 5 and all(key in run.terminal.text() for key in keys)
    j.secrets["root token"] = j.root_token
    j.secrets.update({f"recovery key {n}": key for n, key in enumerate(keys, 1)})
    seal = request(j.local, "GET", "sys/seal-status")[1]
    assert (seal["initialized"], seal["sealed"], seal["type"], seal["t"], seal["n"]) == (True, False, "static", 3, 5)
    run.child.sendline("y")
    run.expect(ask.CONFIGURE_OIDC_NOW)
    screen = run.terminal.text()
    assert j.root_token not in screen and not any(key in screen for key in keys)
    assert "  [credentials cleared from terminal]" in screen
    run.child.sendline("")
    run.answer(ask.DISCOVERY_URL, j.provider.issuer)
    run.answer(ask.CLIENT_ID, CLIENT_ID)
    run.answer(ask.CLIENT_SECRET, CLIENT_SECRET)
    run.answer(ask.ADMIN_GROUP, ADMIN_GROUP)
    run.expect(ask.CONTINUE)
    out = run.terminal.transcript()
    listed = out.split("  Redirect URIs (add all of these):\n", 1)[1].split("\n\n", 1)[0]
    assert listed.splitlines() == [f"    {uri}" for uri in redirect_uris(j.port)]
    for line in ("  OIDC auth method enabled", "  OIDC provider configured", "  Admin policy created",
                 "  OIDC default role created", f"  Identity group created: '{ADMIN_GROUP}' → admin policy",
                 "  Example secrets written to secret/examples/"):
        assert f"\n{line}\n" in out, out
    # The server fetched the discovery document itself and kept the issuer.
    status, config = request(j.local, "GET", "auth/oidc/config", j.root_token)[:2]
    assert status == 200 and config["data"]["oidc_discovery_url"] == j.provider.issuer
    assert config["data"]["oidc_client_id"] == CLIENT_ID and config["data"]["default_role"] == "default"


# ---- 2. a real sign-in ---------------------------------------------------------------


def test_a_member_of_the_admin_group_signs_in_and_reaches_the_secrets(stage):
    j = stage
    # "Continue? [Y/n]" waits while the operator signs in.
    auth = j.admin_sign_in()
    assert "admin" in auth["policies"], auth
    assert auth["identity_policies"] == ["admin"] and auth["metadata"]["role"] == "default"
    j.admin_token = auth["client_token"]
    examples = j.kv_get(j.port, "examples/prod/postgres", j.admin_token)
    assert examples["data"]["POSTGRES_INITDB_ARGS"] == "--encoding=UTF8 --locale=C.UTF-8 --data-checksums"
    status, _, _ = request(j.local, "POST", "secret/data/journey/signed-in", j.admin_token, {"data": SIGNED_IN_SECRET})
    assert status == 200
    assert j.kv_get(j.port, "journey/signed-in", j.root_token)["data"] == SIGNED_IN_SECRET
    # Someone the provider knows without the group signs in, and sees nothing.
    other = j.admin_sign_in(login=NOBODY)
    assert other["policies"] == ["default"], other
    assert request(j.local, "GET", "secret/data/examples/prod/postgres", other["client_token"])[0] == 403
    # A redirect URI the role does not list gets no way to the provider (and
    # no error either).
    status, body = auth_url(j.local, "http://localhost:9/elsewhere")
    assert (status, body["data"]["auth_url"]) == (200, "")


# ---- 3. root token disposal ------------------------------------------------------------


def test_the_revoked_root_token_is_refused(stage):
    j = stage
    run = j.init_run
    run.child.sendline("")
    run.answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y")
    run.answer(ask.CONFIRM_REVOKE, "y")
    run.expect(ask.SECRETS_NOW)
    out = run.terminal.transcript()
    assert "║   Root token revoked.                    ║" in out, out
    assert not token_works(j.port, j.root_token)
    # No operator token is cached yet: the menu sees an initialized server only.
    menu = j.sandbox.run_typed(cwd=j.work, input="4\n")
    assert "  Vault initialized. OIDC not yet configured." in menu.stdout, menu.stdout + menu.terminal
    assert request(j.local, "GET", "secret/data/journey/signed-in", j.root_token)[0] == 403
    # The examples are gone, what the signed-in token wrote is not.
    assert request(j.local, "GET", "secret/data/examples/prod/postgres", j.admin_token)[0] == 404
    assert j.kv_get(j.port, "journey/signed-in", j.admin_token)["data"] == SIGNED_IN_SECRET


# Since 2.5.3 the unauthenticated generate-root endpoints are off unless the
# listener enables them, and from 2.6 `bao operator generate-root` uses the
# authenticated endpoint: with the root token revoked, that command is
# refused, so the banner names keepctl's own.
def test_the_emergency_advice_after_revocation_promises_only_what_this_release_does(stage):
    j = stage
    out = j.init_run.terminal.transcript()
    # The way back is keepctl's own command: the server's, which the advice
    # once named, is refused without a token.
    assert "bao operator generate-root" not in out
    assert "keepctl recover-root" in out
    done = j.bao(j.port, "operator", "generate-root", "-init", token="")
    assert done.returncode != 0 and "permission denied" in done.stderr, done.stdout + done.stderr


def test_the_rotated_root_token_works_and_the_old_one_is_refused(stage):
    """A stack on the older pin, initialized without recovery keys (as keepctl's
    init never does): the root token is rotated instead."""
    j = stage
    # On the older release from its first start, as a stack made by an
    # older keepctl is.
    done = j.run("deploy", "--name", "legacy", "--dir", str(j.stacks), "--port", str(j.legacy_port), "--site-url",
                 f"http://localhost:{j.legacy_port}", "--version", OLDEST, input="n\n")
    assert done.returncode == 0, done.stdout + done.stderr
    legacy = f"http://127.0.0.1:{j.legacy_port}"
    wait_until(lambda: request(legacy, "GET", "sys/health")[0] == 501, 30, "the legacy server")
    assert request(legacy, "GET", "sys/health")[1]["version"] == OLDEST
    status, body, _ = request(legacy, "POST", "sys/init", body={"recovery_shares": 0, "recovery_threshold": 0})
    assert status == 200, body
    old_root = body["root_token"]
    j.secrets["legacy root token"] = old_root
    wait_until(lambda: request(legacy, "GET", "sys/health")[0] == 200, 30, "the legacy server becoming active")

    run = j.session("setup-oidc", "--addr", f"http://localhost:{j.legacy_port}", "--admin-group", ADMIN_GROUP)
    run.answer(ask.ROOT_TOKEN, old_root)
    run.answer(ask.REUSE_CREDENTIALS, "")
    run.answer(ask.CLIENT_SECRET, CLIENT_SECRET)
    run.answer(ask.CONTINUE, "")
    run.answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.ROTATE_ROOT, "y")
    run.expect(ask.SAVED_NEW_ROOT)
    new_root = re.search(r"New Root Token: (\S+)", run.terminal.transcript()).group(1)
    j.secrets["legacy new root token"] = new_root
    run.child.sendline("y")
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.terminal.transcript()
    out = run.terminal.transcript()
    # The older pin's line has ended: one warning, and the setup went on.
    assert out.count(f"  Warning: this server runs OpenBao {OLDEST}; the 2.6 line reached its end of life on "
                     "2026-09-23. Upgrade it: keepctl upgrade --name legacy") == 1, out
    assert ask.REVOKE_ROOT not in out
    assert "  Old root token revoked. New token is active." in out, out
    assert new_root != old_root and new_root not in run.terminal.text()
    assert token_works(j.legacy_port, new_root) and not token_works(j.legacy_port, old_root)
    j.legacy_root = new_root
    assert request(legacy, "POST", "secret/data/legacy/app", new_root, {"data": {"KEPT": "across the upgrade"}})[0] \
        == 200


# ---- 4. secrets-init ----------------------------------------------------------------------


def test_secrets_init_writes_and_a_second_import_updates_byte_for_byte(stage):
    j = stage
    first = j.inputs / "shop.env"
    first.write_text(FIRST_IMPORT)
    run = j.init_run
    run.child.sendline("")
    run.answer(ask.TOKEN, j.admin_token)
    run.answer(ask.ORGANIZATION, "").answer(ask.PROJECT, "shop").answer(ask.ENVIRONMENTS, "")
    run.answer(ask.IMPORT_METHOD, "1").answer(ask.ENV_FILE, str(first)).answer(ask.WRITE, "")
    assert run.finish() == 0, run.terminal.transcript()
    out = run.terminal.transcript()
    count = len(FIRST_VALUES)
    assert f"── Writing Secrets ──\n  prod/shop  ({count} keys)\n  dev/shop  ({count} keys)\n\n── Setup Complete ──\n" \
        in out, out
    for path in ("prod/shop", "dev/shop"):
        stored = j.kv_get(j.port, path, j.admin_token)
        assert stored["data"] == FIRST_VALUES and stored["metadata"]["version"] == 1

    second = j.inputs / "shop-update.env"
    second.write_text(SECOND_IMPORT)
    run = j.session("secrets-init", "--addr", j.addr, "--project", "shop", "--env", "prod,dev", "--env-file",
                    str(second), env={"BAO_TOKEN": j.admin_token})
    run.answer(ask.REPLACE, "").answer(ask.WRITE, "")
    assert run.finish() == 0, run.terminal.transcript()
    out = run.terminal.transcript()
    assert "    prod/shop  (update, 3 keys)\n      new:           STRIPE_KEY\n      changed:       DB_PASSWORD\n" \
           "      unchanged:     AWS_BUCKET\n" in out, out
    for path in ("prod/shop", "dev/shop"):
        stored = j.kv_get(j.port, path, j.admin_token)
        assert stored["data"] == SECOND_VALUES and stored["metadata"]["version"] == 2


# ---- 5. rotate-oidc ----------------------------------------------------------------------------


def test_after_rotate_oidc_only_the_new_secret_signs_in(stage):
    j = stage
    before = request(j.local, "GET", "auth/oidc/config", j.admin_token)[1]["data"]
    run = j.session("rotate-oidc", "--addr", j.addr)
    run.answer(ask.OPENBAO_TOKEN, j.admin_token)
    run.expect("  OIDC secret rotated in OpenBao.")
    run.answer(ask.DONE_PASTING, "done")
    run.expect("  Clipboard cleared.")
    assert run.finish() == 0, run.terminal.transcript()
    new_secret = j.sandbox.stub_calls("wl-copy")[0]["stdin"]
    assert re.fullmatch(r"[0-9a-f]{128}", new_secret)
    j.secrets["rotated client secret"] = new_secret
    # Only the secret changed: every setting the server shows is as it was.
    assert request(j.local, "GET", "auth/oidc/config", j.admin_token)[1]["data"] == before
    # The provider still holds the old secret: it refuses OpenBao's code exchange.
    status, body = sign_in(j.local, redirect_uris(j.port)[0], ADMIN)
    assert status == 400 and "invalid_client" in body["errors"][0], (status, body)
    j.provider.restart(new_secret)
    auth = j.admin_sign_in()
    assert "admin" in auth["policies"]
    j.admin_token = auth["client_token"]


# ---- 6. the states status and the menu report --------------------------------------------------


def test_status_and_the_menu_report_sealed_and_running_servers(stage):
    j = stage
    done = j.run("deploy", "--name", "spare", "--dir", str(j.stacks), "--port", str(j.spare_port), "--site-url",
                 f"http://localhost:{j.spare_port}", input="n\n")
    assert done.returncode == 0, done.stdout + done.stderr
    spare = f"http://127.0.0.1:{j.spare_port}"
    status, body, _ = request(spare, "POST", "sys/init", body={"recovery_shares": 1, "recovery_threshold": 1})
    assert status == 200, body
    j.secrets["spare root token"] = body["root_token"]
    folder = j.stacks / "openbao-spare"
    # Stopped, and started again with another key: the server cannot unseal.
    j.docker(folder, "compose", "down")
    key = folder / "secrets" / "unseal.key"
    key.write_bytes(os.urandom(32))
    j.docker(folder, "compose", "up", "-d")
    wait_until(lambda: request(spare, "GET", "sys/health")[0] == 503, 30, "the spare server answering sealed")

    status = j.run("status")
    assert status.returncode == 0, status.stdout + status.stderr
    rows = {label: summary_line(status.stdout, label) for label in ("(root)", "legacy", "spare")}
    assert re.match(rf"  \(root\) +unsealed +v{re.escape(CURRENT)} ", rows["(root)"] or ""), status.stdout
    assert re.match(rf"  legacy +unsealed +v{re.escape(OLDEST)} ", rows["legacy"] or ""), status.stdout
    assert re.match(rf"  spare +SEALED +v{re.escape(CURRENT)} ", rows["spare"] or ""), status.stdout
    listed = {s["name"]: s for s in json.loads(j.run("status", "--json").stdout)}
    assert {name: (s["reachable"], s["initialized"], s["sealed"], s["version"]) for name, s in listed.items()} == {
        "": (True, True, False, CURRENT), "legacy": (True, True, False, OLDEST), "spare": (True, True, True, CURRENT)}

    detail = j.run("status", "--name", "spare")
    assert "  Sealed:       true\n" in detail.stdout, detail.stdout + detail.stderr
    assert detail.stdout.rstrip().endswith("  Vault is sealed! Run 'bao operator unseal' or check auto-unseal config.")
    detail = j.run("status", "--addr", j.addr, env={"BAO_TOKEN": j.admin_token})
    assert "  Initialized:  true\n  Sealed:       false\n" in detail.stdout, detail.stdout + detail.stderr
    assert "    oidc/ (oidc)\n" in detail.stdout and "    secret/ (kv)\n" in detail.stdout
    seal = json.loads(j.run("status", "--addr", j.addr, "--json").stdout)
    assert (seal["sealed"], seal["version"], seal["type"]) == (False, CURRENT, "static")

    # The token secrets-init cached lets the menu see the OIDC method; the
    # legacy stack's line (the older pin's, 2.6) has ended, so its upgrade is
    # a step too, before help.
    menu = j.sandbox.run_typed(cwd=j.work, input="6\n")
    assert "  Vault is running with OIDC configured." in menu.stdout, menu.stdout + menu.terminal
    assert (f"  5) Upgrade stack 'legacy' from OpenBao {OLDEST} to {CURRENT} (end of life since 2026-09-23)\n"
            "  6) Show help\n") in menu.stdout, menu.stdout
    assert (f"{rows['legacy']}\n  {'':<20} {OLDEST} (end of life since 2026-09-23: keepctl upgrade --name legacy)\n"
            in status.stdout), status.stdout


def test_status_reports_a_standby_node_as_the_server_it_answers_for(stage, tmp_path):
    """The sealed stack, emptied and joined to another server's Raft cluster
    (the test's own leader, with the stack's seal key), serves as its standby."""
    j = stage
    folder = j.stacks / "openbao-spare"
    j.docker(folder, "compose", "down")
    for entry in (folder / "data").iterdir():
        shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
    key_id = re.search(r'current_key_id = "([^"]+)"', (folder / "config" / "bao.hcl").read_text()).group(1)
    leader = RealBao(tmp_path / "leader")
    j.leaders.append(leader)
    leader.key_file.write_bytes((folder / "secrets" / "unseal.key").read_bytes())
    leader.config.write_text(server_config(leader.port, leader.data, leader.key_file, leader.cluster_port,
                                           node_id="leader-1", key_id=key_id))
    leader.start().init(shares=1, threshold=1)
    j.secrets["leader root token"] = leader.root_token
    j.docker(folder, "compose", "up", "-d")
    joined = j.bao(j.spare_port, "operator", "raft", "join", leader.addr, token="")
    assert joined.returncode == 0, joined.stdout + joined.stderr
    spare = f"http://127.0.0.1:{j.spare_port}"
    wait_until(lambda: request(spare, "GET", "sys/health")[0] == 429, 30, "the joined node becoming a standby")
    assert request(spare, "GET", "sys/health")[1]["standby"] is True

    status = j.run("status")
    assert re.match(rf"  spare +unsealed +v{re.escape(CURRENT)} ", summary_line(status.stdout, "spare") or ""), \
        status.stdout
    listed = {s["name"]: s for s in json.loads(j.run("status", "--json").stdout)}
    assert (listed["spare"]["initialized"], listed["spare"]["sealed"]) == (True, False)
    # A standby forwards what a token asks to the active node.
    detail = j.run("status", "--name", "spare", env={"BAO_TOKEN": leader.root_token})
    assert "  Sealed:       false\n" in detail.stdout and "  Policies:     root\n" in detail.stdout, \
        detail.stdout + detail.stderr
    # Off again: the leader lets the node go first.
    peers = leader.call("GET", "sys/storage/raft/configuration", "root")[1]["data"]["config"]["servers"]
    node = next(p["node_id"] for p in peers if p["node_id"] != "leader-1")
    assert leader.call("POST", "sys/storage/raft/remove-peer", "root", {"server_id": node})[0] == 204
    j.docker(folder, "compose", "down")
    leader.stop()


# ---- 7. backup, remove, restore; upgrade; logs ------------------------------------------------------


def test_backup_remove_restore_bring_back_the_secrets_and_the_sign_in(stage):
    j = stage
    run = j.session("backup", "--name", "root", "--out", str(j.backups), env={"BAO_TOKEN": j.admin_token})
    run.answer(ask.BACKUP_PASSPHRASE, PASSPHRASE).answer(ask.REPEAT_PASSPHRASE, PASSPHRASE)
    assert run.finish() == 0, run.terminal.transcript()
    [backup] = list(j.backups.iterdir())

    run = j.session("remove", "--name", "root")
    run.answer(ask.confirm_removal("root"), "root")
    assert run.finish() == 0, run.terminal.transcript()
    assert not (j.stacks / "openbao").exists()
    with pytest.raises(OSError):
        request(j.local, "GET", "sys/health", timeout=2)

    run = j.session("restore", str(backup))
    run.answer(ask.BACKUP_PASSPHRASE, PASSPHRASE)
    assert run.finish() == 0, run.terminal.transcript() + "\n".join(j.host.server_log("openbao"))[-6000:]
    assert "Stack 'openbao' restored." in run.terminal.text()
    wait_until(lambda: token_works(j.port, j.admin_token), 30, "the restored server taking the old token")
    for path in ("prod/shop", "dev/shop"):
        assert j.kv_get(j.port, path, j.admin_token)["data"] == SECOND_VALUES
    assert j.kv_get(j.port, "journey/signed-in", j.admin_token)["data"] == SIGNED_IN_SECRET
    auth = j.admin_sign_in()
    assert "admin" in auth["policies"]


def legacy_settings(addr, token):
    """What setup-oidc made on a server: the method's config, the role, the
    policy, and the group with its policies and alias."""
    read = {path: request(addr, "GET", path, token)[1]["data"]
            for path in ("auth/oidc/config", "auth/oidc/role/default", "sys/policies/acl/admin",
                         "identity/group/name/" + urllib.parse.quote(ADMIN_GROUP))}
    group = read.pop("identity/group/name/" + urllib.parse.quote(ADMIN_GROUP))
    read["group"] = (group["name"], group["type"], group["policies"], group["alias"]["name"],
                     group["alias"]["mount_accessor"])
    return read


def test_upgrade_from_the_older_pin_keeps_the_data_and_logs_show_the_server(stage):
    j = stage
    legacy = f"http://127.0.0.1:{j.legacy_port}"
    before = legacy_settings(legacy, j.legacy_root)
    run = j.session("upgrade", "--name", "legacy", "--version", CURRENT)
    run.answer(ask.BACK_UP_FIRST, "n")
    # The snapshot taken before the image changes needs a token.
    run.answer("Token: ", j.legacy_root)
    assert run.finish() == 0, run.terminal.transcript()
    assert not list((j.stacks / "openbao-legacy").glob("before-upgrade-*"))
    assert f"Stack 'legacy' upgraded: OpenBao {CURRENT} is running (was {OLDEST})." in run.terminal.text()
    assert request(legacy, "GET", "sys/health")[1]["version"] == CURRENT
    wait_until(lambda: token_works(j.legacy_port, j.legacy_root), 30, "the upgraded server")
    assert j.kv_get(j.legacy_port, "legacy/app", j.legacy_root)["data"] == {"KEPT": "across the upgrade"}
    assert legacy_settings(legacy, j.legacy_root) == before
    status = j.run("status")
    assert re.match(rf"  legacy +unsealed +v{re.escape(CURRENT)} ", summary_line(status.stdout, "legacy") or ""), \
        status.stdout

    logs = j.run("logs", "--name", "legacy")
    assert logs.returncode == 0, logs.stderr
    shown = logs.stdout + logs.stderr
    # The server's own lines, the latest start on the new release.
    assert "openbao-legacy  | " in shown and "core: vault is unsealed" in shown, shown[-3000:]
    assert re.findall(r"Version: OpenBao v([0-9.]+)", shown)[-1] == CURRENT, shown[-3000:]


# ---- afterwards ----------------------------------------------------------------------------------


def files_under(*roots, skip=()):
    for root in roots:
        for path in root.rglob("*"):
            if path.is_file() and not path.is_symlink() and not any(part in skip for part in path.parts):
                yield path


def test_no_secret_of_the_journey_is_left_on_disk_or_given_to_a_stand_in(stage):
    j = stage
    values = {f"imported {name}": value for name, value in SECOND_VALUES.items() if len(value) >= 8}
    found = []
    cache = j.sandbox.config_home / "keepctl" / "tokens"
    # The stacks' data/ holds what the server encrypted; the backups are sealed.
    for path in files_under(j.sandbox.home, j.sandbox.config_home, j.work, j.host.state_dir, j.sandbox.logs,
                            skip=("data",)):
        data = path.read_bytes()
        if path.name == "wl-copy.jsonl":
            # The one program meant to receive the rotated secret, on its standard input.
            calls = [json.loads(line) for line in data.splitlines()]
            data = json.dumps([dict(call, stdin="") if call["stdin"] == j.secrets["rotated client secret"] else call
                               for call in calls]).encode()
        for what, value in {**j.secrets, **values}.items():
            if value.encode() in data:
                found.append(f"{what} in {path}")
    assert found == []
    # The one file meant to hold a token: the operator's, owner-only.
    cached = list(cache.glob("*.json"))
    assert cached and all(oct(p.stat().st_mode & 0o777) == "0o600" for p in cached)
