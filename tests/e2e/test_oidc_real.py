"""OIDC setup, group bindings and rotate-oidc against the real OpenBao server
(the `real_bao` fixture) and the real identity provider, whose discovery
document the server fetches itself: what the server keeps, replaces and
refuses, and what keepctl says about the root token it revokes."""

import json
import re
import subprocess

import pytest

from oidc_helpers import Run
import prompts as ask

SECRET = "client-s3cret"
CLIENT = "keepctl"
# The texts keepctl prints before it offers to revoke the root token, and in
# the banner once it is revoked.
REVOKE_ADVICE = ("  OIDC is your primary access method. The root token can be\n"
                 "  permanently revoked — if needed later, regenerate with:\n"
                 "    keepctl recover-root  (requires 3 of 5 recovery keys)\n")
REVOKED_BANNER = ("║   Emergency root token generation:       ║\n"
                  "║     keepctl recover-root                 ║\n"
                  "║     (requires 3 of 5 recovery keys)      ║\n")


def ok(answer):
    status, body = answer
    assert status in (200, 204), answer
    return body


def configure_oidc(server, issuer, **settings):
    """OIDC as an earlier setup (or another tool) left it: the method at oidc/ and
    its configuration, with `settings` besides the provider and client."""
    ok(server.call("POST", "sys/auth/oidc", "root", {"type": "oidc"}))
    config = {"oidc_discovery_url": issuer, "oidc_client_id": CLIENT, "oidc_client_secret": "old",
              "default_role": "default", **settings}
    ok(server.call("POST", "auth/oidc/config", "root", config))


def oidc_config(server):
    return ok(server.call("GET", "auth/oidc/config", "root"))["data"]


def group(server, name):
    status, body = server.call("GET", f"identity/group/name/{name}", "root")
    return body["data"] if status == 200 else None


def setup_oidc(sandbox, server, *flags):
    run = Run(sandbox, "setup-oidc", "--addr", server.addr, *flags)
    return run.answer(ask.ROOT_TOKEN, server.root_token)


def self_signed_ca(folder):
    """A CA certificate in PEM, as an operator's private CA would be."""
    key, cert = folder / "ca.key", folder / "ca.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=keepctl test CA"], check=True, capture_output=True)
    return cert.read_text()


def gsuite_service_account(folder):
    """A Google service account key of the form the gsuite provider parses (no
    request ever goes to Google: the provider only reads it)."""
    key = folder / "sa.key"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(key)],
                   check=True, capture_output=True)
    return json.dumps({"type": "service_account", "project_id": "p", "private_key_id": "k1",
                       "private_key": key.read_text(), "client_email": "svc@p.iam.gserviceaccount.com",
                       "client_id": "1", "token_uri": "https://oauth2.googleapis.com/token"})


# ---- group bindings -----------------------------------------------------------


def test_binding_a_group_keeps_its_policies_and_unbinding_removes_only_that_one(sandbox, real_bao, real_provider):
    # A group another tool gave a policy; the server replaces a group's
    # policies with whatever a write sends.
    configure_oidc(real_bao, real_provider.issuer)
    ok(real_bao.call("POST", "identity/group", "root", {"name": "ops", "type": "external", "policies": ["ops-read"]}))
    run = setup_oidc(sandbox, real_bao).answer(ask.OIDC_OPTION, "2")
    run.answer(ask.OIDC_OPTION, "1").answer(ask.IDP_GROUP, "ops").answer(ask.POLICY, "")
    run.expect("  Binding created: 'ops' → admin policy")
    run.expect(f"  {'ops':<25} admin, ops-read\r\n")
    assert group(real_bao, "ops")["policies"] == ["admin", "ops-read"]
    assert group(real_bao, "ops")["alias"]["name"] == "ops"

    run.answer(ask.OIDC_OPTION, "2").answer(ask.GROUP_TO_REMOVE, "ops")
    run.expect("  Group 'ops' has more than one policy: admin, ops-read\r\n")
    run.answer(ask.POLICY_TO_UNBIND, "admin")
    run.expect("  Policy 'admin' unbound from group 'ops'; it keeps: ops-read\r\n")
    run.answer(ask.OIDC_OPTION, "")
    assert run.finish() == 0, run.output
    kept = group(real_bao, "ops")
    assert kept["policies"] == ["ops-read"] and kept["alias"]["name"] == "ops"

    # With its last policy the group goes, its alias with it.
    run = setup_oidc(sandbox, real_bao).answer(ask.OIDC_OPTION, "2")
    run.answer(ask.OIDC_OPTION, "2").answer(ask.GROUP_TO_REMOVE, "OPS")
    run.expect("  Group 'ops' removed.")
    run.answer(ask.OIDC_OPTION, "")
    assert run.finish() == 0, run.output
    assert group(real_bao, "ops") is None
    assert real_bao.call("GET", f"identity/group-alias/id/{kept['alias']['id']}", "root")[0] == 404


# ---- setup-oidc's reconfiguration ---------------------------------------------------


def test_reconfigure_keeps_every_setting_it_does_not_change(sandbox, real_bao, real_provider, tmp_path):
    ca = self_signed_ca(tmp_path)
    kept = {"bound_issuer": real_provider.issuer, "oidc_discovery_ca_pem": ca,
            "jwt_supported_algs": ["RS256", "ES256"], "oidc_response_mode": "form_post",
            "oidc_response_types": ["code"], "namespace_in_state": False}
    configure_oidc(real_bao, real_provider.issuer, **kept)
    run = setup_oidc(sandbox, real_bao, "--discovery-url", real_provider.issuer, "--client-id", "keepctl-2")
    run.answer(ask.OIDC_OPTION, "1").answer(ask.CLIENT_SECRET, SECRET)
    run.answer(ask.ADMIN_GROUP, "").answer(ask.CONTINUE, "n")
    assert run.finish() == 0, run.output
    assert "  OIDC auth method already enabled\n  OIDC provider configured\n" in run.output
    assert ask.WRITE_CONFIG_ANYWAY not in run.output
    config = oidc_config(real_bao)
    assert {key: config[key] for key in kept} == kept
    assert (config["oidc_client_id"], config["default_role"]) == ("keepctl-2", "default")


# ---- provider settings the server hides ----------------------------------------------


@pytest.fixture
def gsuite_configured(real_bao, real_provider, tmp_path):
    """OIDC configured with a provider whose service account the config read never shows."""
    provider = {"provider": "gsuite", "gsuite_service_account": gsuite_service_account(tmp_path),
                "gsuite_admin_impersonate": "admin@example.com", "fetch_groups": True}
    configure_oidc(real_bao, real_provider.issuer, provider_config=provider)
    shown = oidc_config(real_bao)["provider_config"]
    assert shown == {"provider": "gsuite", "gsuite_admin_impersonate": "admin@example.com", "fetch_groups": True}
    return real_bao


def rotate(sandbox, server):
    run = Run(sandbox, "rotate-oidc", "--addr", server.addr, "--clipboard=false")
    return run.answer(ask.OPENBAO_TOKEN, server.root_token)


def reconfigure(sandbox, server):
    return setup_oidc(sandbox, server).answer(ask.OIDC_OPTION, "1")


@pytest.mark.parametrize("command", [rotate, reconfigure], ids=["rotate-oidc", "reconfigure"])
def test_hidden_provider_settings_are_named_and_kept_unless_the_operator_says_yes(sandbox, gsuite_configured,
                                                                                  command):
    before = oidc_config(gsuite_configured)
    run = command(sandbox, gsuite_configured)
    run.expect("  The OIDC configuration has provider settings (provider_config, provider 'gsuite').\r\n"
               "  The server never shows their sensitive values (a service account key, for one),\r\n"
               "  so this write cannot send them back: they would be reset.\r\n")
    run.answer(ask.WRITE_CONFIG_ANYWAY, "")
    status = run.finish()
    out = run.output
    if command is rotate:
        assert status == 1, out
        assert "Error: not rotated: the provider settings stay as they are; nothing changed\n" in out
        assert "OIDC secret rotated" not in out
    else:
        assert status == 0, out
        assert out.rstrip().endswith("  No changes made.")
        # Asked before anything is typed: no client secret was asked for.
        assert ask.CLIENT_SECRET not in out
    assert "updating OIDC config" not in out and "configuring OIDC" not in out
    assert oidc_config(gsuite_configured) == before


def test_a_yes_writes_and_the_server_judges_the_provider_settings(sandbox, gsuite_configured, real_bao):
    # Without the hidden service account the provider falls back to the
    # host's default credentials; none here, so the server refuses the write
    # and the old configuration stands.
    run = rotate(sandbox, gsuite_configured).answer(ask.WRITE_CONFIG_ANYWAY, "y")
    assert run.finish() == 1, run.output
    assert re.search(r"Error: updating OIDC config: HTTP 400: \[invalid provider_config: .*gsuite", run.output)
    assert "OIDC secret rotated" not in run.output
    assert oidc_config(gsuite_configured)["provider_config"]["provider"] == "gsuite"


def test_provider_settings_without_hidden_values_survive_a_rotation(sandbox, real_bao, real_provider):
    configure_oidc(real_bao, real_provider.issuer, provider_config={"provider": "azure"})
    run = rotate(sandbox, real_bao).answer(ask.WRITE_CONFIG_ANYWAY, "y").answer(ask.DONE_PASTING, "done")
    assert run.finish() == 0, run.output
    assert "  OIDC secret rotated in OpenBao.\n" in run.output
    assert oidc_config(real_bao)["provider_config"] == {"provider": "azure"}


# ---- enabling the method ------------------------------------------------------------


@pytest.mark.parametrize("mounted, said", [
    # Only oidc/ itself in use is a method already there.
    ("oidc", "  OIDC auth method already enabled\n"),
    # The same words about a mount below oidc/ are a refusal.
    ("oidc/sub", "Error: enabling OIDC: HTTP 400: [path is already in use at oidc/sub/]\n"),
], ids=["oidc-mounted", "mount-below-oidc"])
def test_only_oidc_itself_in_use_counts_as_enabled(sandbox, real_bao, real_provider, mounted, said):
    ok(real_bao.call("POST", f"sys/auth/{mounted}", "root", {"type": "jwt" if "/" in mounted else "oidc"}))
    run = setup_oidc(sandbox, real_bao, "--discovery-url", real_provider.issuer, "--client-id", CLIENT,
                "--admin-group", "platform admins")
    run.answer(ask.CLIENT_SECRET, SECRET)
    if mounted == "oidc":
        run.answer(ask.CONTINUE, "n")
    status = run.finish()
    out = run.output
    assert said in out
    if mounted == "oidc":
        assert status == 0, out
        assert oidc_config(real_bao)["oidc_discovery_url"] == real_provider.issuer
    else:
        assert status == 1, out
        assert "already enabled" not in out and "OIDC provider configured" not in out
        assert real_bao.call("GET", "auth/oidc/config", "root")[0] != 200


# ---- the root token after a revocation --------------------------------------------------


def test_revocation_advice_promises_nothing_the_recovery_keys_cannot_do(sandbox, real_bao, real_provider):
    run = setup_oidc(sandbox, real_bao, "--discovery-url", real_provider.issuer, "--client-id", CLIENT,
                "--admin-group", "platform admins")
    run.answer(ask.CLIENT_SECRET, SECRET)
    run.answer(ask.CONTINUE, "").answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y").answer(ask.CONFIRM_REVOKE, "y").answer(ask.SECRETS_NOW, "n")
    assert run.finish() == 0, run.output
    out = run.output
    assert "── Root Token ──\n" + REVOKE_ADVICE + "\n" + ask.REVOKE_ROOT in out
    assert "║   Root token revoked.                    ║\n║                                          ║\n" + REVOKED_BANNER in out
    assert "generate-root" not in out and "keepctl recover-root" in out
    assert real_bao.call("GET", "auth/token/lookup-self", "root")[0] == 403

    # Why the advice names keepctl's command and not the server's: this
    # release serves no unauthenticated endpoint for root generation unless
    # its listener is told to, and its command line asks the authenticated
    # one, which wants a token.
    assert real_bao.call("POST", "sys/generate-root/attempt", body={})[0] == 405
    done = real_bao.cli("operator", "generate-root", "-init", token=None, check=False)
    assert done.returncode != 0 and "permission denied" in done.stdout + done.stderr
