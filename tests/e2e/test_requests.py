"""Requests against hostile or careless servers and addresses: redirects that
would carry a write elsewhere, credentials in an address, a token cache that
others could have planted."""

import http.client
import json
import os

import pytest

import prompts as ask
from secrets_helpers import TOKEN, Wizard, write_env, writes

PASSWORD = "hunter2"


# ---- the test server answers paths as OpenBao 2.5.1 does ------------------

@pytest.mark.parametrize("method, target, status, location", [
    # Outside /v1/ (a doubled leading slash included): the outer handler's 404.
    ("GET", "//v1/sys/health", 404, None),
    ("POST", "//v1/sys/init", 404, None),
    ("GET", "/v1", 404, None),
    # Under /v1/ but not clean: a 301 to the cleaned path, for every method.
    ("GET", "/v1//sys/health", 301, "/v1/sys/health"),
    ("POST", "/v1/./sys/init", 301, "/v1/sys/init"),
    ("PUT", "/v1/sys/policies/acl/x/../admin", 301, "/v1/sys/policies/acl/admin"),
    ("DELETE", "/v1/secret/metadata//a/", 301, "/v1/secret/metadata/a/"),
    ("GET", "/v1/identity/group/id/./?list=true", 301, "/v1/identity/group/id/?list=true"),
    # An encoded dot is no path step; a clean path is served.
    ("GET", "/v1/identity/group/name/%2E%2E", 404, None),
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
