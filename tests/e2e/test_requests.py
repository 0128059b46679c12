"""Requests against hostile or careless servers and addresses: redirects that
would carry a write elsewhere or turn it into a read, addresses with a
trailing slash, credentials in an address, a token cache that others could
have planted."""

import http.client
import json
import os
import re

import pexpect
import pytest

import prompts as ask
from oidc_helpers import Run
from secrets_helpers import TOKEN, Wizard, write_env, writes

PASSWORD = "hunter2"
KV_PATH = "/v1/secret/data/prod/shop"
OIDC_CONFIG = "/v1/auth/oidc/config"
ROTATED_SECRET = re.compile(r"[0-9a-f]{128}")


# ---- the test server answers paths as OpenBao does (twinned in test_twins.py) --

@pytest.mark.parametrize("method, target, status, location", [
    # Outside /v1/ (a doubled leading slash included): the outer handler's 404.
    ("GET", "//v1/sys/health", 404, None),
    ("POST", "//v1/sys/init", 404, None),
    ("GET", "/v1", 404, None),
    # Under /v1/ but not clean: a 307 to the cleaned path, for every method.
    ("GET", "/v1//sys/health", 307, "/v1/sys/health"),
    ("POST", "/v1/./sys/init", 307, "/v1/sys/init"),
    ("PUT", "/v1/sys/policies/acl/x/../admin", 307, "/v1/sys/policies/acl/admin"),
    ("DELETE", "/v1/secret/metadata//a/", 307, "/v1/secret/metadata/a/"),
    ("GET", "/v1/identity/group/id/./?list=true", 307, "/v1/identity/group/id/?list=true"),
    # An encoded dot is no path step, but refused; a clean path is served.
    ("GET", "/v1/identity/group/name/%2E%2E", 400, None),
    ("GET", "/v1/sys/health", 200, None),
])
def test_the_fake_server_answers_paths_as_openbao_does(fakebao, method, target, status, location):
    connection = http.client.HTTPConnection("127.0.0.1", fakebao.port, timeout=10)
    connection.putrequest(method, target, skip_accept_encoding=True)
    connection.putheader("X-Vault-Token", "root-token")
    connection.putheader("Content-Length", "0")
    connection.endheaders()
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    assert (answer.status, answer.getheader("Location")) == (status, location)
    if status == 404:
        assert json.loads(body) == {"errors": []}
    # Nothing was acted on: no policy was written.
    assert fakebao.policies == {}
    assert [r.path for r in fakebao.requests] == [target.partition("?")[0]]


# ---- the three workflows that write, driven against one fake server -------

def uninitialized(fakebao_factory, idp):
    return fakebao_factory(initialized=False)


def with_kv_and_old_values(fakebao_factory, idp):
    bao = fakebao_factory()
    bao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": {"version": "2"}}
    bao.add_token(TOKEN, ["admin"], 3600)
    bao.kv["prod/shop"] = {"DB_PASSWORD": "old-value"}
    bao.kv_versions["prod/shop"] = 1
    return bao


def with_oidc(fakebao_factory, idp):
    bao = fakebao_factory()
    bao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    bao.oidc_config = {"oidc_discovery_url": idp.issuer, "oidc_client_id": "keepctl",
                       "oidc_client_secret": "old", "default_role": "default"}
    bao.add_token("s.admin", ["admin"], 3600)
    return bao


def drive_init(run):
    """Answers init's questions while it asks them; the run may end first."""
    for question, answer in ((ask.SAVED_KEYS_AND_ROOT, "y"), (ask.CONFIGURE_OIDC_NOW, "n")):
        if run.child.expect_exact([question, ask.SAVED_ROOT, pexpect.EOF]) == 2:
            return
        run.child.sendline(answer)


def drive_secrets_init(run):
    run.answer(ask.WRITE, "")


def drive_rotate_oidc(run):
    run.answer(ask.OPENBAO_TOKEN, "s.admin")
    if run.child.expect_exact([ask.DONE_PASTING, pexpect.EOF]) == 0:
        run.child.sendline("done")


# Per command: the server it needs, its extra arguments, how to answer it, the
# write that a redirect may meet, and the texts that claim success.
WORKFLOWS = {
    "init": (uninitialized, [], drive_init, "/v1/sys/init", ["Initialization complete!", "Root Token:"]),
    "secrets-init": (with_kv_and_old_values, ["--project", "shop", "--env", "prod", "--env-file", "{env_file}"],
                     drive_secrets_init, KV_PATH, ["Setup Complete"]),
    "rotate-oidc": (with_oidc, ["--clipboard=false"], drive_rotate_oidc, OIDC_CONFIG,
                    ["OIDC secret rotated in OpenBao"]),
}


def start_workflow(sandbox, command, bao, args, env=None, cwd=None):
    env = dict(env or {})
    if command == "secrets-init":
        # It signs in with BAO_TOKEN and keeps its organization answer.
        env["BAO_TOKEN"] = TOKEN
        sandbox.write_config({"secret_organization": "env-first", **sandbox.read_config()})
    env_file = write_env(sandbox, "DB_PASSWORD=new-value\n")
    extra = [a.replace("{env_file}", env_file) for a in WORKFLOWS[command][1]]
    run = Run(sandbox, command, *args, *extra, env=env, cwd=cwd)
    WORKFLOWS[command][2](run)
    return run


def assert_written(command, bao):
    """What the workflow's write left on the server."""
    if command == "init":
        assert bao.initialized and "secret/" in bao.mounts
    elif command == "secrets-init":
        assert bao.kv["prod/shop"] == {"DB_PASSWORD": "new-value"}
    else:
        assert ROTATED_SECRET.fullmatch(bao.oidc_config["oidc_client_secret"])


def assert_not_written(command, bao):
    if command == "init":
        assert not bao.initialized
    elif command == "secrets-init":
        assert bao.kv["prod/shop"] == {"DB_PASSWORD": "old-value"}
    else:
        assert bao.oidc_config["oidc_client_secret"] == "old"


def pointing_with_a_trailing_slash(sandbox, bao, how):
    """Arguments, environment and working folder that name bao's address with
    a trailing '/' through the given source."""
    addr = bao.addr + "/"
    if how == "--addr":
        return ["--addr", addr], {}, None
    if how == "BAO_ADDR":
        return [], {"BAO_ADDR": bao.addr + "//"}, None
    if how == "default_site_url":
        sandbox.write_config({"default_site_url": addr})
        return [], {}, None
    stacks = sandbox.root / "stacks"
    folder = sandbox.make_stack(stacks, "dev", 0, site_url=addr)
    sandbox.write_config({"stacks_dir": str(stacks)})
    if how == "--name":
        return ["--name", "dev"], {}, None
    return [], {}, folder


# OpenBao answers "//v1/..." with 404 {"errors":[]}: every source of an
# address must lose its trailing '/' before a path is put after it.
@pytest.mark.parametrize("how", ["--addr", "BAO_ADDR", "default_site_url", "--name", "working folder"])
@pytest.mark.parametrize("command", list(WORKFLOWS))
def test_an_address_with_a_trailing_slash_works(sandbox, fakebao_factory, idp, command, how):
    bao = WORKFLOWS[command][0](fakebao_factory, idp)
    args, env, cwd = pointing_with_a_trailing_slash(sandbox, bao, how)
    run = start_workflow(sandbox, command, bao, args, env=env, cwd=cwd)
    status = run.finish()
    assert status == 0, run.output
    assert [r.path for r in bao.requests if not r.path.startswith("/v1/") or "//" in r.path] == []
    assert_written(command, bao)
    if command == "init":
        assert f"  Address: {bao.addr}\n" in run.output
    if how in ("--name", "working folder"):
        # The stack's files keep what they hold.
        bao_hcl = sandbox.root / "stacks" / "openbao-dev" / "config" / "bao.hcl"
        assert f'"{bao.addr}/"' in bao_hcl.read_text()
    if how == "default_site_url":
        assert sandbox.read_config()["default_site_url"] == bao.addr + "/"


# A write answered with a redirect is never followed: as a GET it would be a
# read, whose answer (the stored values, {"initialized":false}, the current
# OIDC configuration) would pass for the write's.
@pytest.mark.parametrize("code", [301, 302, 303])
@pytest.mark.parametrize("command", list(WORKFLOWS))
def test_a_redirected_write_fails_and_claims_nothing(sandbox, fakebao_factory, idp, command, code):
    bao = WORKFLOWS[command][0](fakebao_factory, idp)
    path = WORKFLOWS[command][3]
    bao.redirect("POST", path, code, path)
    run = start_workflow(sandbox, command, bao, ["--addr", bao.addr])
    status = run.finish()
    out = run.output
    assert status != 0, out
    assert (f"POST {bao.addr}{path}: the server redirected to \"{bao.addr}{path}\"; "
            "not following a redirect for a request other than GET") in out
    for claim in WORKFLOWS[command][4]:
        assert claim not in out
    assert not ROTATED_SECRET.search(out)
    # The write went out once and was not followed by a read of its path.
    writes_at = [i for i, r in enumerate(bao.requests) if r.method == "POST" and r.path == path]
    assert len(writes_at) == 1
    assert [r for r in bao.requests[writes_at[0]:] if r.method == "GET" and r.path == path] == []
    assert_not_written(command, bao)



@pytest.mark.parametrize("code", [307, 308])
def test_a_kv_write_is_never_repeated_to_another_origin(sandbox, bao, fakebao_factory, code):
    other = fakebao_factory()
    other.mounts["secret/"] = bao.mounts["secret/"]
    bao.redirect("POST", "/v1/secret/data/prod/shop", code, other.addr + "/v1/secret/data/prod/shop")
    sandbox.write_config({"secret_organization": "env-first"})
    env_file = write_env(sandbox, "DB_PASSWORD=pw-elsewhere\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", env_file,
                  env={"BAO_TOKEN": TOKEN})
           .answer(ask.WRITE, "").finish())
    assert run.status != 0, run.output
    assert (f"POST {bao.addr}/v1/secret/data/prod/shop: the server redirected to "
            f"\"{other.addr}/v1/secret/data/prod/shop\"; not following a redirect") in run.output
    assert [path for path, _ in writes(bao)] == ["prod/shop"]
    assert other.requests == [], "the secret values went to the other server"


def user_info_address(server):
    return f"http://admin:{PASSWORD}@127.0.0.1:{server.port}"


@pytest.mark.parametrize("how", ["status --addr", "init --addr", "secrets-init --addr", "init with BAO_ADDR",
                                 "status --name with a configured site URL", "setup-oidc with default_site_url"])
def test_an_address_with_credentials_is_refused_before_any_request(sandbox, fakebao, how):
    addr = user_info_address(fakebao)
    env = {"BAO_TOKEN": "s.operator"}
    if how == "init with BAO_ADDR":
        args, env["BAO_ADDR"] = ["init"], addr
    elif how == "status --name with a configured site URL":
        stacks = sandbox.root / "stacks"
        sandbox.make_stack(stacks, "dev", 0, site_url=addr)
        sandbox.write_config({"stacks_dir": str(stacks)})
        args = ["status", "--name", "dev"]
    elif how == "setup-oidc with default_site_url":
        sandbox.write_config({"default_site_url": addr})
        args = ["setup-oidc"]
    else:
        args = how.split(" ") + [addr]
    result = sandbox.run(*args, env=env, timeout=20)
    output = result.stdout + result.stderr
    assert result.returncode == 1, output
    assert "carries a user name or password" in output
    assert f"http://***@127.0.0.1:{fakebao.port}" in output
    assert PASSWORD not in output and "admin:" not in output
    assert fakebao.requests == []
    tokens = sandbox.config_home / "keepctl" / "tokens"
    assert not tokens.exists() or list(tokens.iterdir()) == []


@pytest.mark.parametrize("mode", [0o666, 0o644, 0o660])
def test_a_cache_file_others_can_reach_is_ignored_and_the_token_asked_for(sandbox, bao, mode):
    path = sandbox.cache_token(bao.addr, "s.planted", expires_in=5 * 3600)
    os.chmod(path, mode)
    sandbox.write_config({"secret_organization": "env-first"})
    env_file = write_env(sandbox, "K=v\n")
    run = (Wizard(sandbox, bao, "--project", "shop", "--env", "prod", "--env-file", env_file)
           .sign_in().answer(ask.WRITE, "").finish())
    assert run.status == 0, run.output
    assert (f"  Warning: ignoring the token cache: token cache {path} is unsafe: "
            f"mode {mode:04o} lets group or others in\n") in run.output
    assert "Using cached token" not in run.output
    assert {r.headers["x-vault-token"] for _, r in writes(bao)} == {TOKEN}
    # The verified token replaced the entry, owner-only.
    assert os.stat(path).st_mode & 0o777 == 0o600
