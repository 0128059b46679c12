"""OIDC setup, group bindings, root token disposal and client secret rotation
end to end, against the fake server and identity providers on loopback."""

import re
import socket
import time

import pytest

from conftest import DEFAULT_BOUNDS, DEFAULT_BOUNDS_ENV, ROUGHLY, SHORT_BOUNDS
from oidc_helpers import (TEST_CA_PEM, RedirectingProvider, Run, StaticProvider, assert_configured,
                          no_recovery_keys, rotate_root)
import prompts as ask

ROOT = "root-token"
SECRET = "client-s3cret-\"quoted\""
EXAMPLES = sorted(["dev/docker-registry", "dev/go-api", "dev/laravel-app", "dev/nextjs-app", "dev/python-worker",
                   "prod/authentik", "prod/grafana", "prod/laravel-app", "prod/n8n", "prod/postgres", "shared/smtp"])
CLOSING = "║   OIDC is configured and verified.       ║"

# setup-oidc first reads the seal status, to warn of a release whose line has ended.
RELEASE_CHECK = ["/v1/sys/seal-status"]


def setup_with_flags(sandbox, bao, idp, *extra):
    return Run(sandbox, "setup-oidc", "--addr", bao.addr, "--discovery-url", idp.issuer, "--client-id", "keepctl",
               *extra)


def configure(run, group=None):
    """Root token, client secret and (when asked) the admin group, up to Continue."""
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.CLIENT_SECRET, SECRET)
    if group is not None:
        run.answer(ask.ADMIN_GROUP, group)
    return run


def configured_before(bao):
    """OIDC as an earlier setup left it: the method mounted and configured."""
    bao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    bao.oidc_config = {"oidc_discovery_url": "http://127.0.0.1:9/realms/main", "oidc_client_id": "keepctl",
                       "oidc_client_secret": "old", "default_role": "default"}


def no_file_holds(sandbox, *texts):
    for path in sandbox.root.rglob("*"):
        # The clipboard stand-in records what it was given, as a clipboard holds it.
        if path.parent == sandbox.logs:
            continue
        if path.is_file() and path.stat().st_size < 1 << 20:
            data = path.read_bytes()
            for text in texts:
                assert text.encode() not in data, path


# ---- the first full run -----------------------------------------------------


def test_full_setup_against_a_real_provider_then_revocation(sandbox, fakebao, real_provider):
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr)
    run.answer(ask.ROOT_TOKEN, ROOT)
    # Typed as the document URL with a trailing slash: the issuer is what counts.
    run.answer(ask.DISCOVERY_URL, f"  {real_provider.issuer}/.well-known/openid-configuration/ ")
    run.answer(ask.CLIENT_ID, "keepctl")
    run.answer(ask.CLIENT_SECRET, SECRET)
    run.answer(ask.ADMIN_GROUP, "platform admins")
    run.expect("  Example secrets written to secret/examples/")
    assert sorted(fakebao.kv) == [f"examples/{n}" for n in EXAMPLES]
    run.answer(ask.CONTINUE, "")
    run.answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y")
    run.answer(ask.CONFIRM_REVOKE, "yes")
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    out = run.output

    assert out.startswith("╔══════════════════════════════════════════╗\n║   OpenBao OIDC Setup                     ║\n")
    assert "Root token: \n  Root token verified.\n\n── OIDC Provider Setup ──\n" in out
    assert (f"  Redirect URIs (add all of these):\n    {fakebao.addr}/ui/vault/auth/oidc/oidc/callback\n"
            f"    {fakebao.addr}/v1/auth/oidc/callback\n    http://localhost:8250/oidc/callback\n\n") in out
    assert f"  Using discovery URL: {real_provider.issuer}\n" in out
    assert ("── Configuring OIDC ──\n  OIDC auth method enabled\n  OIDC provider configured\n"
            "  Admin policy created\n  OIDC default role created\n") in out
    assert "  Identity group created: 'platform admins' → admin policy\n" in out
    # No secret/ yet on this server: setup enables it before the examples.
    assert ("  Creating example project secrets for verification...\n\nEnabling KV v2 secrets engine...\n"
            "  KV v2 enabled at secret/\n  Example secrets written to secret/examples/\n") in out
    assert f"  1. Open: {fakebao.addr}/ui/vault/auth?with=oidc\n  2. Leave the Role field empty\n" in out
    assert "     (Users in 'platform admins' get full access via identity group)\n" in out
    assert "  Example secrets removed.\n" in out
    assert "║   Root token revoked.                    ║\n" in out and CLOSING not in out
    # The hint names the server just set up, as the run was told it.
    assert out.rstrip().endswith(
        f"Next step: run 'keepctl secrets-init --addr {fakebao.addr}' to set up project secrets.")

    assert_configured(fakebao, real_provider.issuer)
    assert fakebao.oidc_config == {"default_role": "default", "oidc_discovery_url": real_provider.issuer,
                                   "oidc_client_id": "keepctl", "oidc_client_secret": SECRET}
    role = fakebao.oidc_roles["default"]
    assert role == {"role_type": "oidc", "user_claim": "sub", "groups_claim": "groups", "policies": "default",
                    "oidc_scopes": "openid,profile,email,groups",
                    "allowed_redirect_uris": [f"{fakebao.addr}/ui/vault/auth/oidc/oidc/callback",
                                              f"{fakebao.addr}/v1/auth/oidc/callback",
                                              "http://localhost:8250/oidc/callback"]}
    policy = fakebao.requests_to("PUT", "/v1/sys/policies/acl/admin")[0]
    assert len(policy.body.encode()) == 113
    group = next(iter(fakebao.groups.values()))
    assert group["type"] == "external" and group["policies"] == ["admin"]
    alias = next(iter(fakebao.group_aliases.values()))
    assert alias["mount_accessor"] == fakebao.auth_mounts["oidc/"]["accessor"]
    assert fakebao.kv == {}
    assert ROOT not in fakebao.tokens
    assert sandbox.read_config() == {"oidc_discovery_url": real_provider.issuer, "oidc_client_id": "keepctl"}
    no_file_holds(sandbox, SECRET, ROOT)


def test_rotation_without_recovery_keys_erases_the_new_token(sandbox, fakebao, idp):
    no_recovery_keys(fakebao)
    run = setup_with_flags(sandbox, fakebao, idp, "--admin-group", "ops")
    configure(run)
    run.answer(ask.CONTINUE, "y").answer(ask.REMOVE_EXAMPLES, "")
    rotate_root(run.child)
    run.expect(ask.SAVED_NEW_ROOT)
    token = re.search(r"New Root Token: (\S+)", run.output).group(1)
    assert token in "\n".join(run.screen.lines())
    run.child.sendline("y")
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output

    screen = run.screen.lines()
    assert not any(token in line for line in screen)
    assert "SAVE THIS NOW" not in "\n".join(screen)
    assert "╔" + "═" * 62 + "╗" in screen
    assert "  [new token cleared from terminal]" in screen
    assert "  Old root token revoked. New token is active." in screen
    assert CLOSING in screen
    out = run.output
    assert "Revoke root token" not in out
    assert "  Example secrets kept at secret/examples/ for reference.\n" in out
    assert ROOT not in fakebao.tokens and fakebao.tokens[token]["policies"] == ["root"]
    revoke = fakebao.requests_to("POST", "/v1/auth/token/revoke")[0]
    assert revoke.headers["x-vault-token"] == token and revoke.json == {"token": ROOT}
    assert sorted(fakebao.kv) == [f"examples/{n}" for n in EXAMPLES]
    no_file_holds(sandbox, token, SECRET)


# ---- re-runs on a configured server ----------------------------------------


def test_second_run_reconfigures_and_rebinds_the_same_group(sandbox, fakebao, idp):
    for attempt in range(2):
        run = setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins")
        run.answer(ask.ROOT_TOKEN, ROOT)
        if attempt:
            run.answer(ask.OIDC_OPTION, " 1 ").expect("  Proceeding with OIDC reconfiguration...")
        run.answer(ask.CLIENT_SECRET, SECRET)
        run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y")
        run.answer(ask.REVOKE_ROOT, "")
        run.answer(ask.SECRETS_NOW, "no")
        assert run.finish() == 0, run.output
        assert "  Identity group created: 'platform admins' → admin policy\n" in run.output
        assert CLOSING in run.output
    assert "  OIDC auth method already enabled\n" in run.output
    assert_configured(fakebao, idp.issuer)
    # Each run reads the group by its encoded name before changing it; the
    # second finds its alias in place and keeps it.
    assert len(fakebao.requests_to("GET", "/v1/identity/group/name/platform%20admins")) == 2
    assert len(fakebao.requests_to("POST", "/v1/identity/group")) == 2
    assert len(fakebao.requests_to("POST", "/v1/identity/group-alias")) == 1


def test_rerun_after_a_failed_step_ends_configured(sandbox, fakebao, idp):
    fakebao.fail("PUT", "/v1/sys/policies/acl/admin", 500, {"errors": ["internal error\x1b[2J"]})
    run = configure(setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins"))
    assert run.finish() == 1
    assert "Error: creating admin policy: HTTP 500: [internal error\\x1b[2J]" in run.output
    assert "\x1b[2J" not in run.output

    fakebao.clear_failures()
    run = setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins")
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.OIDC_OPTION, "1").answer(ask.CLIENT_SECRET, SECRET)
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "")
    run.answer(ask.REVOKE_ROOT, "n").answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    assert "  OIDC auth method already enabled\n" in run.output
    assert_configured(fakebao, idp.issuer)


@pytest.mark.parametrize("choice", ["", "3", "12"], ids=["empty", "three", "other"])
def test_options_menu_cancel_changes_nothing(sandbox, fakebao, choice):
    configured_before(fakebao)
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr)
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.OIDC_OPTION, choice)
    assert run.finish() == 0
    assert (f"  OIDC auth is already configured on this instance.\n\n  Options:\n"
            "    1) Reconfigure OIDC (update provider, client secret)\n    2) Manage group → policy bindings\n"
            f"    3) Cancel\n\n  Choose [3]: {choice}\n  No changes made.\n") in run.output
    # Reads only: the release check, the token check and the configuration.
    assert [r.method for r in fakebao.requests] == ["GET", "GET", "GET"]


def test_binding_menu_lists_adds_and_removes(sandbox, fakebao):
    configured_before(fakebao)
    # Groups made elsewhere: an internal one (never shown) and one whose name
    # carries a terminal escape.
    fakebao.groups["g-internal"] = {"id": "g-internal", "name": "staff", "type": "internal", "policies": ["x"]}
    fakebao.groups["g/odd"] = {"id": "g/odd", "name": "odd\x1b[31m", "type": "external", "policies": ["a"]}
    run = Run(sandbox, "bootstrap", "--addr", fakebao.addr)
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.OIDC_OPTION, "2")
    run.answer(ask.OIDC_OPTION, "1").answer(ask.IDP_GROUP, "developers").answer(ask.POLICY, "default")
    run.expect("  Binding created: 'developers' → default policy")
    run.answer(ask.OIDC_OPTION, "1").answer(ask.IDP_GROUP, "developers").answer(ask.POLICY, "")
    run.answer(ask.OIDC_OPTION, "2").answer(ask.GROUP_TO_REMOVE, "nobody")
    run.answer(ask.OIDC_OPTION, "2").answer(ask.GROUP_TO_REMOVE, "odd\x1b[31m")
    run.answer(ask.OIDC_OPTION, "")
    assert run.finish() == 0, run.output
    out = run.output

    assert "\x1b[31m" not in out
    first_table = (f"  {'IDP GROUP':<25} POLICY\n  {'---------':<25} ------\n"
                   f"  {'odd' + chr(92) + 'x1b[31m':<25} a\n\n  Visible in OpenBao UI: Access → Groups\n")
    assert first_table in out
    # The second binding of the same group succeeds and adds its policy to the one it has.
    assert out.count("  Binding created: 'developers' → ") == 2
    assert f"  {'developers':<25} admin, default\n" in out
    assert "  Group 'nobody' not found.\n" in out
    assert "  Group 'odd\\x1b[31m' removed.\n" in out
    assert out.rstrip().endswith("  Done.")
    assert "staff" not in out
    # The slash in the ID stayed inside its path segment.
    assert fakebao.requests_to("GET", "/v1/identity/group/id/g%2Fodd")
    assert fakebao.requests_to("DELETE", "/v1/identity/group/id/g%2Fodd")
    assert sorted(g["name"] for g in fakebao.groups.values()) == ["developers", "staff"]
    assert [g["policies"] for g in fakebao.groups.values() if g["name"] == "developers"] == [["admin", "default"]]


OIDC_ACCESSOR = "auth_oidc_1a2b3c4d"


def binding_menu(sandbox, bao, env=None):
    """setup-oidc on a configured server, at the binding menu."""
    configured_before(bao)
    bao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": OIDC_ACCESSOR}
    run = Run(sandbox, "setup-oidc", "--addr", bao.addr, env=env)
    return run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.OIDC_OPTION, "2")


def bound_group(bao, group_id, name, policies, alias=None, accessor=OIDC_ACCESSOR):
    """An external group made elsewhere, with its alias when named."""
    bao.groups[group_id] = {"id": group_id, "name": name, "type": "external", "policies": policies}
    if alias is not None:
        bao.group_aliases["alias-" + group_id] = {"name": alias, "mount_accessor": accessor, "canonical_id": group_id}


def add_binding(run, group, policy=""):
    return run.answer(ask.OIDC_OPTION, "1").answer(ask.IDP_GROUP, group).answer(ask.POLICY, policy)


def test_a_provider_group_bound_elsewhere_is_named_not_claimed(sandbox, fakebao):
    # The provider's "Admins" already gives another group its rights; the
    # server refuses the alias, and that refusal is no success.
    bound_group(fakebao, "g-ops", "ops-team", ["default", "ops"], alias="Admins")
    run = add_binding(binding_menu(sandbox, fakebao), "admins")
    assert run.finish() == 1
    out = run.output
    assert ("Error: creating group alias: 'admins' is already bound to group 'ops-team' (policies: default, ops); "
            "remove that binding first\n") in out
    assert "Binding created" not in out
    assert fakebao.requests_to("POST", "/v1/identity/lookup/group")
    assert [a["canonical_id"] for a in fakebao.group_aliases.values()] == ["g-ops"]


def test_replacing_a_groups_alias_is_asked_first(sandbox, fakebao):
    bound_group(fakebao, "g-admins", "admins", ["default"], alias="old-admins")
    run = add_binding(binding_menu(sandbox, fakebao), "Admins")
    run.expect("  Group 'admins' is bound to provider group 'old-admins'.\r\n"
               "  A group has one alias: binding it to 'Admins' replaces that one,\r\n"
               "  and members of 'old-admins' no longer get the group's policies.\r\n")
    run.answer(ask.REPLACE_ALIAS, "").expect("  Nothing changed.")
    # Nothing was sent that changes the server: the group and its alias are as they were.
    assert not fakebao.requests_to("POST", "/v1/identity/group")
    assert fakebao.groups["g-admins"]["policies"] == ["default"]
    assert [a["name"] for a in fakebao.group_aliases.values()] == ["old-admins"]

    add_binding(run, "Admins").answer(ask.REPLACE_ALIAS, "y").expect("  Binding created: 'Admins' → admin policy")
    run.answer(ask.OIDC_OPTION, "")
    assert run.finish() == 0, run.output
    # The policy it had stays: the server replaces a group's policies with those sent.
    assert list(fakebao.groups) == ["g-admins"] and fakebao.groups["g-admins"]["policies"] == ["admin", "default"]
    assert [(a["name"], a["canonical_id"]) for a in fakebao.group_aliases.values()] == [("Admins", "g-admins")]


def test_setup_keeps_an_admin_group_bound_elsewhere_unless_told(sandbox, fakebao, idp):
    # Bound through another auth method; setup's own default would unbind it.
    fakebao.auth_mounts["ldap/"] = {"type": "ldap", "accessor": "auth_ldap_5e6f7a8b"}
    bound_group(fakebao, "g-admins", "platform admins", ["default"], alias="cn=admins", accessor="auth_ldap_5e6f7a8b")
    run = configure(setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins"))
    run.expect("  Group 'platform admins' has the alias 'cn=admins' on another auth method.\r\n")
    run.answer(ask.REPLACE_ALIAS, "")
    assert run.finish() == 1
    assert "Error: binding admin group: group 'platform admins' keeps its alias; nothing changed\n" in run.output
    assert "Identity group created" not in run.output
    assert fakebao.groups["g-admins"]["policies"] == ["default"]
    assert [a["name"] for a in fakebao.group_aliases.values()] == ["cn=admins"]


def test_group_names_in_another_case_are_the_same_group(sandbox, fakebao):
    bound_group(fakebao, "g-admins", "Admins", [], alias="ADMINS")
    run = add_binding(binding_menu(sandbox, fakebao), "admins")
    run.expect("  Binding created: 'admins' → admin policy")
    run.answer(ask.OIDC_OPTION, "2").answer(ask.GROUP_TO_REMOVE, "aDmInS")
    run.answer(ask.OIDC_OPTION, "")
    assert run.finish() == 0, run.output
    out = run.output
    # One group all along: no question about its alias, and the removal found it.
    assert ask.REPLACE_ALIAS not in out
    assert f"  {'ADMINS':<25} admin\n" in out
    assert "  Group 'admins' removed.\n" in out
    assert fakebao.groups == {} and fakebao.group_aliases == {}


def test_a_long_binding_list_is_cut_and_says_so(sandbox, fakebao):
    for i in range(230):
        bound_group(fakebao, f"g-{i:03}", f"team-{i:03}", ["default"], alias=f"idp-{i:03}")
    # Time enough for every read: here the count is the bound.
    run = binding_menu(sandbox, fakebao, env={"KEEPCTL_TIMEOUTS": "group-list=120s"})
    run.expect("  List cut: only the first 200 of 230 identity groups are read.\r\n"
               "  A group not shown can still be removed by its name.\r\n")
    # One past the cut is still found by its name on the server.
    run.answer(ask.OIDC_OPTION, "2").answer(ask.GROUP_TO_REMOVE, "TEAM-229")
    run.answer(ask.OIDC_OPTION, "")
    assert run.finish() == 0, run.output
    out = run.output
    assert f"  {'idp-199':<25} default\n" in out and "idp-200" not in out
    assert "  Group 'team-229' removed.\n" in out
    assert len(fakebao.groups) == 229
    reads = [r for r in fakebao.requests if r.method == "GET" and r.path.startswith("/v1/identity/group/id/")]
    assert len(reads) == 2 * 200


@pytest.mark.parametrize("bounds", ["short", "default"])
def test_a_slow_binding_list_is_cut_in_time(sandbox, fakebao, bounds):
    for i in range(5):
        bound_group(fakebao, f"g-{i}", f"team-{i}", ["default"], alias=f"idp-{i}")
    # The third group's read never comes back.
    fakebao.hang("GET", "/v1/identity/group/id/g-2")
    bound = (DEFAULT_BOUNDS if bounds == "default" else SHORT_BOUNDS)["group-list"]
    started = time.monotonic()
    run = binding_menu(sandbox, fakebao, env=DEFAULT_BOUNDS_ENV if bounds == "default" else None)
    run.child.timeout = bound + 30
    run.expect(f"  List cut: 2 of 5 identity groups read in {bound}s.\r\n")
    waited = time.monotonic() - started
    run.answer(ask.OIDC_OPTION, "")
    assert run.finish() == 0, run.output
    assert bound <= waited < bound + ROUGHLY
    assert f"  {'idp-1':<25} default\n" in run.output and "idp-3" not in run.output


def test_wrong_root_token_and_unreachable_provider(sandbox, fakebao):
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr)
    run.answer(ask.ROOT_TOKEN, "s.wrong")
    assert run.finish() == 1
    assert "Error: invalid root token: HTTP 403: [permission denied]" in run.output
    assert "OIDC Provider Setup" not in run.output

    fakebao.requests.clear()
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr, "--discovery-url", "http://127.0.0.1:9/",
              "--client-id", "c")
    run.answer(ask.ROOT_TOKEN, ROOT)
    assert run.finish() == 1
    assert ("Error: validating discovery URL: fetching discovery document at "
            "http://127.0.0.1:9/.well-known/openid-configuration: ") in run.output
    assert "OIDC client secret" not in run.output
    assert [r.path for r in fakebao.requests] == [*RELEASE_CHECK, "/v1/auth/token/lookup-self", "/v1/auth/oidc/config"]
    assert not sandbox.config_path.exists()


def test_a_valid_token_without_the_root_policy_stops_before_any_change(sandbox, fakebao, idp):
    # An admin token passes the lookup; taken for the root token it would
    # configure the server and at the end be revoked as "the root token".
    fakebao.add_token("s.admin", ["admin", "default"], 3600)
    run = setup_with_flags(sandbox, fakebao, idp, "--admin-group", "ops")
    run.answer(ask.ROOT_TOKEN, "s.admin")
    assert run.finish() == 1
    assert ("Error: not a root token (policies: admin, default); setup-oidc needs the root token that init showed"
            in run.output)
    assert "Root token verified" not in run.output
    assert [r.path for r in fakebao.requests] == [*RELEASE_CHECK, "/v1/auth/token/lookup-self"]
    assert "s.admin" in fakebao.tokens and fakebao.oidc_config is None


def test_stored_provider_values_are_offered_and_an_unreadable_config_is_kept(sandbox, fakebao, idp):
    sandbox.write_config({"oidc_discovery_url": idp.issuer, "oidc_client_id": "shared"})
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr)
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.REUSE_CREDENTIALS, "")
    run.answer(ask.CLIENT_SECRET, SECRET).answer(ask.ADMIN_GROUP, "")
    run.answer(ask.CONTINUE, "n")
    assert run.finish() == 0
    out = run.output
    assert (f"  Found existing OIDC config:\n    Discovery URL: {idp.issuer}\n    Client ID:     shared\n") in out
    assert "  Using shared OIDC credentials.\n" in out and "Enter the values" not in out
    assert "  Skipping — no group bindings created.\n" in out
    assert "  Note: without a group binding, you can log in but won't see secrets.\n" in out
    assert out.rstrip().endswith("Aborting. Root token NOT revoked.\nOIDC is configured — re-run setup-oidc to finish.")
    assert fakebao.oidc_config["oidc_client_id"] == "shared"

    broken = "stacks_dir: [unclosed\n"
    sandbox.config_path.write_text(broken)
    run = setup_with_flags(sandbox, fakebao, idp)
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.OIDC_OPTION, "1").answer(ask.CLIENT_SECRET, SECRET)
    run.answer(ask.ADMIN_GROUP, "").answer(ask.CONTINUE, "n")
    assert run.finish() == 0
    assert "  Warning: could not save OIDC config: parsing config: " in run.output
    assert sandbox.config_path.read_text() == broken


# ---- the provider: what the server is told, and what it can reach ----------


def test_a_provider_the_server_cannot_reach_is_explained_and_a_rerun_starts_afresh(sandbox, fakebao, idp):
    # keepctl reads the document on this host's loopback; the server fetches
    # it again from its own network, which reaches none of this host's.
    fakebao.reachable = set()
    run = configure(setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins"))
    assert run.finish() == 1
    out = run.output
    assert (f"  OpenBao could not check the discovery URL {idp.issuer}.\n"
            f"  The server fetches {idp.issuer}/.well-known/openid-configuration itself, from its own\n"
            f"  network (inside its container), and needs that document to name {idp.issuer} as its issuer.\n"
            "  An address that only this host reaches will not do: localhost or 127.0.0.1 there is the\n"
            "  container itself. Use an address of the identity provider that the OpenBao container reaches.\n"
            ) in out
    # The server's answer names its cause after the fixed text.
    assert "Error: configuring OIDC: HTTP 400: [error checking oidc discovery URL: " in out
    assert "oidc/" in fakebao.auth_mounts and fakebao.oidc_config is None
    assert not sandbox.config_path.exists()

    # The mount left behind is no configuration: a plain re-run goes through
    # the whole setup, without the options of a configured server.
    fakebao.reachable = None
    run = configure(setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins"))
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y").answer(ask.REVOKE_ROOT, "n")
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    assert "already configured" not in run.output
    assert "  OIDC auth method already enabled\n" in run.output
    assert_configured(fakebao, idp.issuer)


def test_empty_client_id_and_secret_are_asked_for_again(sandbox, fakebao, idp):
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr, "--discovery-url", idp.issuer, "--admin-group", "ops")
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.CLIENT_ID, "").answer(ask.CLIENT_ID, "  keepctl ")
    run.answer(ask.CLIENT_SECRET, "").answer(ask.CLIENT_SECRET, SECRET)
    run.answer(ask.CONTINUE, "n")
    assert run.finish() == 0, run.output
    assert f"{ask.CLIENT_ID}\n  The client ID cannot be empty.\n{ask.CLIENT_ID}" in run.output
    assert f"{ask.CLIENT_SECRET}\n  The client secret cannot be empty.\n{ask.CLIENT_SECRET}" in run.output
    assert fakebao.oidc_config["oidc_client_id"] == "keepctl"
    assert fakebao.oidc_config["oidc_client_secret"] == SECRET


@pytest.mark.parametrize("empty", ["client ID", "client secret"])
def test_an_empty_client_value_is_never_sent(sandbox, fakebao, idp, empty):
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr, "--discovery-url", idp.issuer, "--admin-group", "ops")
    run.answer(ask.ROOT_TOKEN, ROOT)
    prompt = ask.CLIENT_ID if empty == "client ID" else ask.CLIENT_SECRET
    if empty == "client secret":
        run.answer(ask.CLIENT_ID, "keepctl")
    for _ in range(3):
        run.answer(prompt, "")
    assert run.finish() == 1
    out = run.output
    assert out.count(prompt) == 3
    assert f"Error: OIDC {empty} is empty after 3 tries: copy it from your OIDC application" in out
    assert not [r for r in fakebao.requests if r.method == "POST"]
    assert not sandbox.config_path.exists()


@pytest.mark.parametrize("moved, answer", [(False, "y"), (False, ""), (True, "yes")],
                         ids=["confirmed", "declined", "after-a-redirect"])
def test_an_issuer_on_another_host_is_used_only_once_confirmed(sandbox, fakebao, moved, answer):
    provider = StaticProvider()
    provider.issuer = f"http://localhost:{provider.server.server_address[1]}"
    entry = RedirectingProvider(provider.issuer) if moved else None
    typed = entry.url if moved else f"http://127.0.0.1:{provider.server.server_address[1]}"
    try:
        run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr, "--client-id", "keepctl", "--admin-group", "ops")
        run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.DISCOVERY_URL, typed).answer(ask.USE_ISSUER, answer)
        if not answer:
            # Declined, the URL is asked for again; the third refusal ends the run.
            for _ in range(2):
                run.answer(ask.DISCOVERY_URL, typed).answer(ask.USE_ISSUER, answer)
        else:
            run.answer(ask.CLIENT_SECRET, SECRET).answer(ask.CONTINUE, "n")
        status = run.finish()
    finally:
        provider.stop()
        if entry:
            entry.stop()
    out = run.output
    assert ("  The discovery document names an issuer on another host:\n"
            f"    Discovery URL: {typed}\n    Issuer:        {provider.issuer}\n{ask.USE_ISSUER}") in out
    if answer:
        assert status == 0, out
        assert f"  Using discovery URL: {provider.issuer}\n" in out
        assert fakebao.oidc_config["oidc_discovery_url"] == provider.issuer
        assert sandbox.read_config()["oidc_discovery_url"] == provider.issuer
    else:
        assert status == 1
        assert (f"Error: validating discovery URL: issuer {provider.issuer} is on another host than {typed}; "
                "not used") in out
        assert ask.CLIENT_SECRET not in out
        assert [r.path for r in fakebao.requests] == [*RELEASE_CHECK, "/v1/auth/token/lookup-self", "/v1/auth/oidc/config"]
        assert not sandbox.config_path.exists()


def closed_https_url():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return f"https://127.0.0.1:{sock.getsockname()[1]}/realms/main"


def test_a_typed_discovery_url_that_fails_is_asked_again(sandbox, fakebao, idp):
    wrong = closed_https_url()
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr, "--client-id", "keepctl", "--admin-group", "ops")
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.DISCOVERY_URL, wrong)
    run.expect(f"  validating discovery URL: fetching discovery document at {wrong}/.well-known/openid-configuration")
    run.expect("  Enter the discovery URL again (Ctrl-C to stop).")
    run.answer(ask.DISCOVERY_URL, idp.issuer).answer(ask.CLIENT_SECRET, SECRET).answer(ask.CONTINUE, "n")
    assert run.finish() == 0, run.output
    assert f"  Using discovery URL: {idp.issuer}\n" in run.output
    assert fakebao.oidc_config["oidc_discovery_url"] == idp.issuer


def test_a_discovery_url_that_keeps_failing_ends_the_run(sandbox, fakebao):
    run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr, "--client-id", "keepctl", "--admin-group", "ops")
    run.answer(ask.ROOT_TOKEN, ROOT)
    for _ in range(3):
        run.answer(ask.DISCOVERY_URL, closed_https_url())
    assert run.finish() == 1
    out = run.output
    assert out.count("Enter the discovery URL again") == 2
    assert "Error: validating discovery URL: fetching discovery document at https://127.0.0.1:" in out
    assert ask.CLIENT_SECRET not in out
    assert not [r for r in fakebao.requests if r.method == "POST"]


def test_an_issuer_longer_than_a_url_is_refused_unprinted(sandbox, fakebao):
    provider = StaticProvider()
    url = f"http://127.0.0.1:{provider.server.server_address[1]}"
    provider.issuer = url + "/" + "a" * 100_000
    try:
        run = Run(sandbox, "setup-oidc", "--addr", fakebao.addr, "--discovery-url", url, "--client-id", "keepctl")
        run.answer(ask.ROOT_TOKEN, ROOT)
        status = run.finish()
    finally:
        provider.stop()
    out = run.output
    assert status == 1, out[:2000]
    assert (f"Error: validating discovery URL: discovery document names an issuer longer than 4096 bytes "
            f"(tried {url}/.well-known/openid-configuration)") in out
    assert "a" * 100 not in out
    assert ask.CLIENT_SECRET not in out


# ---- secret/ for the examples ---------------------------------------------------


# A secret/ without version 2 would take each example with 204 under a literal
# key, and the operator find none under secret/examples/: the setup stops
# before the first write, and once the engine is upgraded a re-run finishes.
@pytest.mark.parametrize("options", [None, {"version": "1"}], ids=["options-null", "version-1"])
def test_secret_engine_without_version_2_stops_before_the_examples(sandbox, fakebao, idp, options):
    fakebao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": options}
    run = configure(setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins"))
    assert run.finish() == 1, run.output
    out = run.output
    assert "  Creating example project secrets for verification...\n" in out
    assert "Error: secret/ is not a KV version 2 engine (type \"kv\", options.version " in out
    assert "Upgrade it with 'bao secrets enable-versioning secret/'" in out
    assert "Example secrets written" not in out and ask.CONTINUE not in out
    assert fakebao.kv == {} and not [r for r in fakebao.requests if r.path.startswith("/v1/secret/")]
    assert ROOT in fakebao.tokens

    fakebao.mounts["secret/"]["options"] = {"version": "2"}
    run = setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins")
    run.answer(ask.ROOT_TOKEN, ROOT).answer(ask.OIDC_OPTION, "1").answer(ask.CLIENT_SECRET, SECRET)
    run.expect("  Example secrets written to secret/examples/")
    assert sorted(fakebao.kv) == [f"examples/{n}" for n in EXAMPLES]
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y").answer(ask.CONFIRM_REVOKE, "y").answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    assert_configured(fakebao, idp.issuer)
    assert fakebao.kv == {} and ROOT not in fakebao.tokens


# A fresh engine upgrades its storage for a moment after setup enables it: the
# examples wait for it instead of going missing.
def test_examples_wait_for_a_fresh_engine(sandbox, fakebao, idp):
    fakebao.kv_upgrade_window = 1.5
    run = configure(setup_with_flags(sandbox, fakebao, idp, "--admin-group", "platform admins"))
    run.expect("  Example secrets written to secret/examples/")
    assert sorted(fakebao.kv) == [f"examples/{n}" for n in EXAMPLES]
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "")
    run.answer(ask.REVOKE_ROOT, "n").answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    assert ("\nEnabling KV v2 secrets engine...\n  Waiting for secret/ to take requests...\n"
            "  KV v2 enabled at secret/\n  Example secrets written to secret/examples/\n") in run.output
    # Nothing was written before the engine answered.
    assert [r.path for r in fakebao.requests if r.path.startswith("/v1/secret/data/")] == [
        f"/v1/secret/data/examples/{n}" for n in EXAMPLES]


# ---- rotate-oidc ------------------------------------------------------------


def test_rotate_oidc_to_the_clipboard(sandbox, oidc_configured, idp):
    sandbox.add_stub("wl-copy")
    run = Run(sandbox, "rotate-oidc", "--addr", oidc_configured.addr)
    run.answer(ask.OPENBAO_TOKEN, "s.admin").answer(ask.DONE_PASTING, "later")
    assert run.finish() == 0, run.output
    new = oidc_configured.oidc_config["oidc_client_secret"]
    assert re.fullmatch(r"[0-9a-f]{128}", new)
    assert oidc_configured.oidc_config == {"oidc_discovery_url": idp.issuer, "oidc_client_id": "keepctl",
                                      "oidc_client_secret": new, "default_role": "default"}
    calls = sandbox.stub_calls("wl-copy")
    assert [c["stdin"] for c in calls] == [new, ""]
    out = run.output
    assert new not in out
    assert ("  OIDC secret rotated in OpenBao.\n\n  New OIDC client secret copied to clipboard.\n"
            "  Paste it now, then copy something else to clear.\n") in out
    assert out.rstrip().endswith("  Clipboard cleared.")
    no_file_holds(sandbox, new)
    # The sign-in it asks for uses the role that setup creates.
    role = re.search(r"  Get one with: bao login -method=oidc role=(\S+)\n", out).group(1)
    assert role in oidc_configured.oidc_roles


def test_rotate_oidc_on_the_terminal_erases_after_done(sandbox, oidc_configured):
    secrets_seen = []
    for _ in range(2):
        run = Run(sandbox, "rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false")
        run.answer(ask.OPENBAO_TOKEN, "s.admin")
        run.expect(ask.DONE_PASTING)
        new = oidc_configured.oidc_config["oidc_client_secret"]
        assert new in "\n".join(run.screen.lines())
        run.child.sendline("done")
        assert run.finish() == 0, run.output
        screen = run.screen.lines()
        assert not any(new in line for line in screen)
        at = screen.index("  OIDC secret rotated in OpenBao.")
        assert screen[at + 1] == "  [secret cleared from terminal]"
        secrets_seen.append(new)
    assert secrets_seen[0] != secrets_seen[1]
    assert "Clipboard" not in run.output


def test_rotate_oidc_keeps_every_other_setting(sandbox, oidc_configured, idp):
    # The write replaces the whole configuration: whatever is not sent back
    # is reset, and a private CA lost here fails every later rotation.
    settings = {"oidc_discovery_url": idp.issuer, "oidc_client_id": "keepctl", "default_role": "default",
                "bound_issuer": idp.issuer, "oidc_discovery_ca_pem": TEST_CA_PEM,
                "jwt_supported_algs": ["RS256", "ES256"], "oidc_response_mode": "form_post",
                "oidc_response_types": ["code", "id_token"], "provider_config": {"provider": "azure"}}
    oidc_configured.oidc_config = dict(settings, oidc_client_secret="old")
    oidc_configured.oidc_namespace_in_state = False
    for _ in range(2):
        run = Run(sandbox, "rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false")
        # The provider settings go back as read; the operator is told that hidden ones would not.
        run.answer(ask.OPENBAO_TOKEN, "s.admin").answer(ask.WRITE_CONFIG_ANYWAY, "y")
        run.answer(ask.DONE_PASTING, "Done")
        assert run.finish() == 0, run.output
        new = oidc_configured.oidc_config.pop("oidc_client_secret")
        assert re.fullmatch(r"[0-9a-f]{128}", new)
        assert oidc_configured.oidc_config == settings
        oidc_configured.oidc_config["oidc_client_secret"] = new
        assert "  [secret cleared from terminal]" in run.screen.lines()
    assert oidc_configured.oidc_namespace_in_state is False
    write = oidc_configured.requests_to("POST", "/v1/auth/oidc/config")[-1].json
    assert "status" not in write


def test_rotate_oidc_survives_a_config_answer_nested_deep(sandbox, oidc_configured):
    deep = "[" * 100_000 + "]" * 100_000
    oidc_configured.fail("GET", "/v1/auth/oidc/config", 200, '{"data":' + deep + "}")
    run = Run(sandbox, "rotate-oidc", "--addr", oidc_configured.addr)
    run.answer(ask.OPENBAO_TOKEN, "s.admin")
    # An answer not understood ends the run with an error, never a crash;
    # the old secret stands.
    assert run.finish() == 1, run.output
    assert "Error: " in run.output
    assert oidc_configured.oidc_config["oidc_client_secret"] == "old"


def test_rotate_oidc_needs_a_token_that_reads_the_config(sandbox, oidc_configured):
    run = Run(sandbox, "rotate-oidc", "--addr", oidc_configured.addr)
    run.answer(ask.OPENBAO_TOKEN, "s.nobody")
    assert run.finish() == 1
    assert "Error: reading OIDC config: HTTP 403: [permission denied]" in run.output
    assert oidc_configured.oidc_config["oidc_client_secret"] == "old"


# ---- the whole journey --------------------------------------------------------


def test_init_then_oidc_then_secrets_in_one_run(sandbox, fakebao_factory, real_provider):
    bao = fakebao_factory(initialized=False)
    bao.add_token("s.operator", ["admin"], 3600)
    env_file = sandbox.home / "app.env"
    env_file.write_text("API_KEY=abc\nDB_URL=postgres://db\n")
    run = Run(sandbox, "init", "--addr", bao.addr)
    run.answer(ask.SAVED_KEYS_AND_ROOT, "y")
    run.answer(ask.CONFIGURE_OIDC_NOW, "")
    run.answer(ask.DISCOVERY_URL, real_provider.issuer + "/")
    run.answer(ask.CLIENT_ID, "keepctl").answer(ask.CLIENT_SECRET, SECRET)
    run.answer(ask.ADMIN_GROUP, "platform admins")
    run.answer(ask.CONTINUE, "y").answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y").answer(ask.CONFIRM_REVOKE, "y")
    run.answer(ask.SECRETS_NOW, "y")
    run.answer(ask.TOKEN, "s.operator").answer(ask.ORGANIZATION, "")
    run.answer(ask.PROJECT, "shop").answer(ask.ENVIRONMENTS, "prod")
    run.answer(ask.IMPORT_METHOD, "1").answer(ask.ENV_FILE, str(env_file))
    run.answer(ask.WRITE, "")
    assert run.finish() == 0, run.output
    out = run.output
    assert "── Continuing to: OIDC Setup ──\n\n  Root token verified.\n" in out
    assert "── Continuing to: Secrets Setup ──\n\n── Secrets Setup ──\n" in out
    assert bao.kv == {"prod/shop": {"API_KEY": "abc", "DB_URL": "postgres://db"}}
    assert_configured(bao, real_provider.issuer)
    assert bao.root_token not in bao.tokens
    # secrets-init used the operator's own token, never the revoked root token.
    write = bao.requests_to("POST", "/v1/secret/data/prod/shop")[0]
    assert write.headers["x-vault-token"] == "s.operator"


def test_a_record_of_recovery_keys_gives_way_to_a_server_with_none(sandbox, fakebao, idp):
    # A stale record (a stack re-initialized with 0 shares, say) must not lead
    # to revoking the only admin credential: the server's count decides.
    stacks = sandbox.root / "stacks"
    sandbox.write_config({"stacks_dir": str(stacks)})
    stack = sandbox.make_stack(stacks, "", fakebao.port)
    (stack / "stack.yaml").write_text("has_recovery_keys: true\n")
    no_recovery_keys(fakebao)
    run = Run(sandbox, "setup-oidc", "--addr", f"http://localhost:{fakebao.port}", "--discovery-url", idp.issuer,
              "--client-id", "keepctl", "--admin-group", "ops")
    configure(run).answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "")
    run.answer(ask.ROTATE_ROOT, "n").answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    assert ask.REVOKE_ROOT not in run.output
    assert not [r for r in fakebao.requests if r.path.startswith("/v1/auth/token/revoke")]


def test_stack_with_a_site_url_and_recovery_keys_on_record(sandbox, fakebao, idp):
    stacks = sandbox.root / "stacks"
    sandbox.write_config({"stacks_dir": str(stacks)})
    stack = sandbox.make_stack(stacks, "", fakebao.port, site_url="https://vault.corp.test")
    (stack / "stack.yaml").write_text("has_recovery_keys: true\n")
    # The record decides when the server does not say how many recovery shares it has.
    fakebao.fail("GET", "/v1/sys/seal-status", 500, {"errors": ["internal error"]})
    fakebao.fail("POST", "/v1/auth/token/revoke-self", 403, {"errors": ["permission denied"]})
    addr = f"http://localhost:{fakebao.port}"
    run = Run(sandbox, "setup-oidc", "--addr", addr, "--discovery-url", idp.issuer, "--client-id", "keepctl",
              "--admin-group", "ops")
    configure(run).answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "")
    run.answer(ask.REVOKE_ROOT, "y").answer(ask.CONFIRM_REVOKE, "y")
    run.answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    out = run.output
    assert "    https://vault.corp.test/ui/vault/auth/oidc/oidc/callback\n    https://vault.corp.test/v1/auth/oidc/callback\n\n" in out
    assert len(fakebao.oidc_roles["default"]["allowed_redirect_uris"]) == 5
    assert f"  1. Open: https://vault.corp.test/ui/vault/auth?with=oidc\n     (API address: {addr})\n" in out
    assert "  Warning: revocation returned HTTP 403 — token may still be active.\n" in out
    assert "║   Root token revocation may have failed. ║\n" in out and CLOSING not in out
    assert sandbox.read_config() == {"stacks_dir": str(stacks), "oidc_discovery_url": idp.issuer,
                                     "oidc_client_id": "keepctl"}
