"""Twins: every behaviour the fake OpenBao server (fakebao.py) models for
keepctl is asserted once and run against both the fake and the real pinned
server (realbao.py), so the fake cannot drift from what keepctl meets. Where
they differ the real server is right and the fake is mended.

What the real server cannot be made to do stays with the fake alone and is
tested in test_fakebao.py: redirects a proxy adds, dropped connections,
hostile bodies, slowness (stall, hang), a provider out of the container's
reach (`reachable`), a broken init answer (`recovery_keys`), and the moments
a real server shows only briefly, which the fake holds open on a switch
(`standby_after_init`, `kv_upgrade_window`).

The handle: calls go over HTTP to either server; the few set-ups the fake
takes as a shortcut (a token whose entity has policies, a foreign seal key)
are done for real on the real server."""

import http.client
import json
import subprocess
import time
from collections import namedtuple
from urllib.parse import urlsplit

import realbao
from fakebao import FakeBao

ROOT = object()  # the token argument that stands for the server's root token

Answer = namedtuple("Answer", "status json raw headers")


class Twin:
    """A server of either kind, spoken to the same way."""

    def __init__(self, kind, server):
        self.kind = kind
        self.server = server
        self.addr = server.addr
        self.root = None

    @property
    def port(self):
        return urlsplit(self.addr).port

    # ---- requests -------------------------------------------------------

    def call(self, method, path, token=ROOT, body=None, raw=None, timeout=30):
        """One request, redirects not followed. `path` is under /v1/ unless it
        starts with "/", when it is sent as the request target exactly."""
        target = path if path.startswith("/") else "/v1/" + path
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else b"")
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.putrequest(method, target, skip_host=False, skip_accept_encoding=True)
            if token is ROOT:
                token = self.root
            if token:
                connection.putheader("X-Vault-Token", token)
            connection.putheader("Content-Length", str(len(data)))
            connection.endheaders(data)
            answer = connection.getresponse()
            payload = answer.read()
            headers = {k.lower(): v for k, v in answer.getheaders()}
        finally:
            connection.close()
        try:
            decoded = json.loads(payload) if payload else None
        except ValueError:
            decoded = None
        return Answer(answer.status, decoded, payload, headers)

    def ok(self, method, path, token=ROOT, body=None, expect=(200, 204)):
        answer = self.call(method, path, token, body)
        assert answer.status in expect, (self.kind, method, path, answer.status, answer.json)
        return answer.json

    def wait(self, check, seconds=30, what="the server"):
        return realbao.wait_until(check, seconds, f"{what} ({self.kind})")

    # ---- set-ups ----------------------------------------------------------

    def init(self, shares=5, threshold=3):
        """Initializes the server; its answer, once the node is active."""
        answer = self.call("POST", "sys/init", None, {"recovery_shares": shares, "recovery_threshold": threshold})
        assert answer.status == 200, (self.kind, answer)
        self.root = answer.json["root_token"]
        self.wait_active()
        return answer.json

    def wait_active(self):
        self.wait(lambda: self.call("GET", "sys/health", None).status == 200, what="an active node")
        self.wait(lambda: self.call("GET", "auth/token/lookup-self").status == 200, what="the token store")

    def enable_kv(self, options={"version": "2"}):
        """secret/ as KV with these mount options, serving once this returns."""
        self.ok("POST", "sys/mounts/secret", body={"type": "kv", "options": options})
        if str((options or {}).get("version", "1")) == "2":
            self.wait(lambda: self.call("GET", "secret/config").status == 200, what="the KV v2 upgrade")

    def enable_oidc(self):
        """The OIDC auth method at oidc/; its accessor."""
        self.ok("POST", "sys/auth/oidc", body={"type": "oidc"})
        return self.ok("GET", "sys/auth")["data"]["oidc/"]["accessor"]

    def policy(self, name, text):
        self.ok("PUT", f"sys/policies/acl/{name}", body={"policy": text})

    def token(self, policies, ttl="1h", **params):
        """A token made with the root token: `policies` (plus default), `ttl`."""
        body = dict({"policies": list(policies), "ttl": ttl}, **params)
        return self.ok("POST", "auth/token/create", body=body)["auth"]["client_token"]

    def token_with_identity(self, policies):
        """A token whose entity's group gives it `policies` (its own: default)."""
        if self.kind == "fake":
            token = "s.ident-" + str(len(self.server.tokens))
            self.server.add_token(token, ["default"], 3600, identity_policies=policies)
            return token
        # A user that signs in, and an internal group holding its entity.
        if "userpass/" not in self.ok("GET", "sys/auth")["data"]:
            self.ok("POST", "sys/auth/userpass", body={"type": "userpass"})
        name = f"user{int(time.monotonic() * 1000)}"
        self.ok("POST", f"auth/userpass/users/{name}", body={"password": "pw-" + name})
        login = self.ok("POST", f"auth/userpass/login/{name}", None, {"password": "pw-" + name})["auth"]
        self.ok("POST", "identity/group", body={"name": "g-" + name, "policies": list(policies),
                                                "member_entity_ids": [login["entity_id"]]})
        return login["client_token"]

    def seal(self):
        self.ok("PUT", "sys/seal")
        self.wait(lambda: self.call("GET", "sys/seal-status", None).json["sealed"], what="sealing")

    def snapshot(self, token=ROOT):
        answer = self.call("GET", "sys/storage/raft/snapshot", token)
        assert answer.status == 200, (self.kind, answer.status, answer.json)
        return answer.raw

    def restore(self, data, token=ROOT):
        return self.call("POST", "sys/storage/raft/snapshot-force", token, raw=data)


class Servers:
    """Makes servers of one kind and stops them all at the end."""

    def __init__(self, kind, root):
        self.kind = kind
        self.root = root
        self.made = []

    def __call__(self, initialized=True, shares=5, threshold=3, seal_key_of=None):
        """A started server; initialized with `shares`/`threshold` unless not.
        seal_key_of: another twin whose static seal key it shares (else a
        key of its own)."""
        if self.kind == "fake":
            server = FakeBao(initialized=False).start()
            # The fake knows no keys: it only tells whether they differ.
            server.foreign_seal = seal_key_of is None
        else:
            server = realbao.RealBao(self.root / f"bao-{len(self.made)}")
            if seal_key_of is not None:
                server.key_file.write_bytes(seal_key_of.server.key_file.read_bytes())
            server.start()
        twin = Twin(self.kind, server)
        self.made.append(twin)
        if initialized:
            twin.init(shares, threshold)
        return twin

    def stop(self):
        for twin in self.made:
            twin.server.stop()


# ---- the fixture: each test runs once on the fake and once on the real server ----

import gzip  # noqa: E402
import io  # noqa: E402
import tarfile  # noqa: E402

import pytest  # noqa: E402

from oidc_helpers import TEST_CA_PEM, StaticProvider  # noqa: E402


@pytest.fixture(params=["fake", "real"])
def servers(request, tmp_path):
    """Makes servers of one kind (the test's parameter): servers() is an
    initialized one, servers(initialized=False) one to initialize."""
    made = Servers(request.param, tmp_path)
    yield made
    made.stop()


@pytest.fixture
def twin(servers):
    """An initialized server (5 recovery shares, 3 needed), fake or real."""
    return servers()


def errors(answer):
    return answer.json.get("errors") if isinstance(answer.json, dict) else None


DENIED = ["1 error occurred:\n\t* permission denied\n\n"]
UPGRADING = ("Upgrading from non-versioned to versioned data. This backend will be unavailable for a brief "
             "period and will resume service shortly.")
NOT_ACTIVE = "local node not active but active cluster node not found"


# ---- paths: only /v1/ is served, an unclean path is redirected, not run ------------

@pytest.mark.parametrize("method, target, status, location", [
    # Outside /v1/ (a doubled leading slash included): the outer handler's 404.
    ("GET", "//v1/sys/health", 404, None),
    ("POST", "//v1/sys/init", 404, None),
    ("GET", "/v1", 404, None),
    # Under /v1/ but not clean: a 307 to the cleaned path, for every method. A
    # client that follows it sends the same method and body again.
    ("GET", "/v1//sys/health", 307, "/v1/sys/health"),
    ("POST", "/v1/./sys/init", 307, "/v1/sys/init"),
    ("PUT", "/v1/sys/policies/acl/x/../admin", 307, "/v1/sys/policies/acl/admin"),
    ("DELETE", "/v1/secret/metadata//a/", 307, "/v1/secret/metadata/a/"),
    ("GET", "/v1/identity/group/id/./?list=true", 307, "/v1/identity/group/id/?list=true"),
    # An encoded dot is no step for the cleaner, but the API refuses it.
    ("GET", "/v1/identity/group/name/%2E%2E", 400, None),
    ("GET", "/v1/secret/data/%2E/x", 400, None),
    ("GET", "/v1/identity/group/name/a..b", 404, None),
])
def test_paths_outside_v1_are_refused_and_unclean_ones_redirected(twin, method, target, status, location):
    answer = twin.call(method, target, body={"policy": 'path "x" { capabilities = ["read"] }'})
    assert (answer.status, answer.headers.get("location")) == (status, location)
    if status == 404:
        assert answer.json == {"errors": []}
    if status == 400:
        assert errors(answer) == ["relative paths not supported"]
    # Nothing was acted on: no policy was written.
    assert twin.call("GET", "sys/policies/acl/admin").status == 404


# ---- system endpoints: init, seal status, health ---------------------------------

def test_an_uninitialized_server_and_its_init(servers):
    fresh = servers(initialized=False)
    seal = fresh.call("GET", "sys/seal-status", None).json
    assert {k: seal[k] for k in ("type", "initialized", "sealed", "t", "n", "recovery_seal", "recovery_seal_type",
                                 "storage_type", "version")} == {
        "type": "static", "initialized": False, "sealed": True, "t": 0, "n": 0, "recovery_seal": True,
        "recovery_seal_type": "shamir", "storage_type": "raft", "version": realbao.CURRENT}
    # Since 2.6 the release's date is its commit's.
    assert "commit_date" in seal and "build_date" not in seal and "cluster_name" not in seal
    health = fresh.call("GET", "sys/health", None)
    assert (health.status, health.json["initialized"], health.json["sealed"], health.json["standby"]) == (
        501, False, True, True)
    assert fresh.call("GET", "sys/init", None).json == {"initialized": False}
    assert fresh.call("GET", "sys/mounts", "s.any").json == {"errors": ["Vault is sealed"]}

    barrier = fresh.call("POST", "sys/init", None, {"secret_shares": 1, "secret_threshold": 1})
    assert (barrier.status, errors(barrier)) == (
        400, ["parameters secret_shares,secret_threshold not applicable to seal type static"])
    answer = fresh.init(5, 3)
    assert sorted(answer) == ["keys", "keys_base64", "recovery_keys", "recovery_keys_base64", "root_token"]
    assert answer["keys"] == answer["keys_base64"] == []
    assert [len(bytes.fromhex(k)) for k in answer["recovery_keys"]] == [33] * 5
    assert len(answer["recovery_keys_base64"]) == 5 and answer["root_token"].startswith("s.")
    again = fresh.call("POST", "sys/init", None, {"recovery_shares": 5, "recovery_threshold": 3})
    assert (again.status, errors(again)) == (400, ["Vault is already initialized"])
    seal = fresh.call("GET", "sys/seal-status", None).json
    assert (seal["initialized"], seal["sealed"], seal["t"], seal["n"]) == (True, False, 3, 5)
    assert seal["cluster_name"] and seal["cluster_id"]
    health = fresh.call("GET", "sys/health", None)
    assert health.status == 200
    assert {k: health.json[k] for k in ("initialized", "sealed", "standby", "version")} == {
        "initialized": True, "sealed": False, "standby": False, "version": realbao.CURRENT}
    assert health.json["cluster_name"] == seal["cluster_name"] and isinstance(health.json["server_time_utc"], int)


@pytest.mark.parametrize("shares, threshold", [(1, 1), (0, 0)])
def test_a_static_seal_reports_a_recovery_seal_whatever_its_shares(servers, shares, threshold):
    twin = servers(shares=shares, threshold=threshold)
    seal = twin.call("GET", "sys/seal-status", None).json
    assert (seal["type"], seal["recovery_seal"], seal["n"], seal["t"], seal["sealed"]) == (
        "static", True, shares, threshold, False)


def test_right_after_init_the_node_may_be_a_standby_for_a_moment(servers):
    fresh = servers(initialized=False)
    if fresh.kind == "fake":
        # The real node's moment is too short to be sure to see; the fake holds it.
        fresh.server.standby_after_init = 0.5
    root = fresh.call("POST", "sys/init", None, {"recovery_shares": 5, "recovery_threshold": 3}).json["root_token"]
    health = fresh.call("GET", "sys/health", None)
    assert health.status in (200, 429)
    assert (health.json["sealed"], health.json["standby"]) == (False, health.status == 429)
    mounts = fresh.call("GET", "sys/mounts", root)
    assert mounts.status == 200 or (mounts.status, errors(mounts)) == (500, [NOT_ACTIVE])
    fresh.root = root
    fresh.wait_active()


def test_a_sealed_server_answers_only_its_status(twin):
    twin.seal()
    health = twin.call("GET", "sys/health", None)
    assert (health.status, health.json["sealed"], health.json["standby"]) == (503, True, True)
    assert "cluster_name" not in health.json
    seal = twin.call("GET", "sys/seal-status", None).json
    assert (seal["initialized"], seal["sealed"], seal["n"], seal["t"]) == (True, True, 5, 3)
    assert "cluster_name" not in seal
    assert twin.call("GET", "auth/token/lookup-self").json == {"errors": ["Vault is sealed"]}
    assert twin.call("GET", "sys/init", None).json == {"initialized": True}


# ---- mounts ---------------------------------------------------------------------------

def test_mount_tables_and_enabling_engines(twin):
    twin.enable_kv({"version": "2"})
    mounts = twin.ok("GET", "sys/mounts")
    # The table is both at the top level and under data.
    assert mounts["secret/"] == mounts["data"]["secret/"]
    assert (mounts["secret/"]["type"], mounts["secret/"]["options"]) == ("kv", {"version": "2"})
    assert {"sys/", "identity/", "cubbyhole/"} <= set(mounts["data"])
    again = twin.call("POST", "sys/mounts/secret", body={"type": "kv", "options": {"version": "2"}})
    assert (again.status, errors(again)) == (400, ["path is already in use at secret/"])

    accessor = twin.enable_oidc()
    auth = twin.ok("GET", "sys/auth")
    assert auth["oidc/"] == auth["data"]["oidc/"] and auth["oidc/"]["type"] == "oidc"
    assert accessor.startswith("auth_oidc_") and auth["data"]["token/"]["accessor"].startswith("auth_token_")
    for path, body, error in [
            ("sys/auth/oidc", {"type": "oidc"}, "path is already in use at oidc/"),
            # Any other refusal is no "already enabled".
            ("sys/auth/other", {"type": "nope"}, "plugin not found in the catalog: nope"),
            ("sys/mounts/other", {"type": "nope"}, "plugin not found in the catalog: nope")]:
        answer = twin.call("POST", path, body=body)
        assert (answer.status, errors(answer)) == (400, [error]), path
    assert "other/" not in twin.ok("GET", "sys/auth")["data"]
    missing = twin.call("GET", "nothing/here")
    assert (missing.status, errors(missing)) == (404, ['no handler for route "nothing/here". route entry not found.'])


# ---- tokens -----------------------------------------------------------------------------

ADMIN = 'path "auth/token/create" { capabilities = ["create", "update"] }'
ROOT_CREATE = {"policies": ["root"], "no_parent": True, "display_name": "root"}


def test_a_token_creates_only_what_its_policies_allow(twin):
    twin.policy("admin", ADMIN)
    cases = [
        ("root", ROOT_CREATE, None),
        ("root", {"policies": ["root"]}, None),
        # The policies are checked against the caller's before the root rule.
        ("admin", {"policies": ["root"]}, "child policies must be subset of parent"),
        ("admin", {"policies": ["admin"], "no_parent": True}, "root or sudo privileges required to create orphan token"),
        ("admin", {"policies": ["other"]}, "child policies must be subset of parent"),
        ("admin", {"policies": ["admin"]}, None),
        # An expiring root token: a root token it makes must expire too.
        ("root 10m", ROOT_CREATE, "expiring root tokens cannot create non-expiring root tokens"),
        ("root 10m", dict(ROOT_CREATE, ttl="5m"), None),
    ]
    for caller_kind, body, error in cases:
        case = (caller_kind, body)
        caller = {"root": lambda: twin.token(["root"], ttl="0"), "admin": lambda: twin.token(["admin"]),
                  "root 10m": lambda: twin.token(["root"], ttl="10m")}[caller_kind]()
        answer = twin.call("POST", "auth/token/create", caller, body)
        if error:
            assert (answer.status, errors(answer)) == (400, [error]), case
            continue
        assert answer.status == 200, (case, answer)
        made = answer.json["auth"]
        assert made["policies"] == (["root"] if "root" in body["policies"] else ["admin", "default"]), case
        assert made["orphan"] == bool(body.get("no_parent")), case
        # Revoking the caller takes the tokens it made along, not its orphans.
        assert twin.call("POST", "auth/token/revoke", body={"token": caller}).status == 204
        alive = twin.call("GET", "auth/token/lookup-self", made["client_token"]).status
        assert alive == (200 if body.get("no_parent") else 403), case


READER = """path "sys/mounts" { capabilities = ["read"] }
path "secret/data/+/shared" { capabilities = ["read", "update"] }
path "secret/data/*" { capabilities = ["read"] }
path "secret/data/app/hidden" { capabilities = ["deny"] }
path "sys/auth/*" { capabilities = ["create", "update"] }
path "identity/*" { capabilities = ["create", "update", "list"] }"""


def test_a_token_gets_only_what_its_policies_grant(twin):
    twin.enable_kv({"version": "2"})
    for key in ("app/prod", "app/shared", "app/hidden"):
        twin.ok("POST", f"secret/data/{key}", body={"data": {"K": key}})
    twin.policy("reader", READER)
    token = twin.token(["reader"])
    for method, path, body, allowed in [
            ("GET", "sys/mounts", None, True),
            ("GET", "sys/auth", None, False),
            ("GET", "secret/data/app/prod", None, True),
            # The most specific path decides: an exact one, else the longest.
            ("GET", "secret/data/app/hidden", None, False),
            ("POST", "secret/data/app/prod", {"data": {"K": "x"}}, False),
            ("POST", "secret/data/app/shared", {"data": {"K": "x"}}, True),
            # A new key needs create, not update.
            ("POST", "secret/data/web/shared", {"data": {"K": "x"}}, False),
            # Enabling an auth method needs sudo besides.
            ("POST", "sys/auth/other", {"type": "userpass"}, False),
            ("POST", "identity/group", {"name": "g"}, True),
            ("GET", "identity/group/id?list=true", None, True),
            ("GET", "identity/group/name/g", None, False),
            ("DELETE", "secret/metadata/app/prod", None, False),
            # The default policy lets a token read and revoke itself.
            ("GET", "auth/token/lookup-self", None, True)]:
        answer = twin.call(method, path, token, body)
        if allowed:
            assert answer.status in (200, 204), (method, path, answer)
        else:
            assert (answer.status, errors(answer)) == (403, DENIED), (method, path)
    assert twin.ok("GET", "secret/data/app/shared")["data"]["data"] == {"K": "x"}
    assert twin.ok("GET", "secret/data/app/prod")["data"]["data"] == {"K": "app/prod"}
    assert twin.call("POST", "auth/token/revoke-self", token).status == 204


def test_lookup_self_reports_expiry_and_identity_policies_apart(twin):
    twin.policy("admin", ADMIN)
    root = twin.ok("GET", "auth/token/lookup-self")["data"]
    assert (root["policies"], root["ttl"], root["expire_time"]) == (["root"], 0, None)
    assert "identity_policies" not in root
    hour = twin.ok("GET", "auth/token/lookup-self", twin.token(["admin"], ttl="1h"))["data"]
    assert hour["policies"] == ["admin", "default"] and 3590 <= hour["ttl"] <= 3600 and hour["expire_time"]
    assert "identity_policies" not in hour
    grouped = twin.ok("GET", "auth/token/lookup-self", twin.token_with_identity(["admin"]))["data"]
    assert (grouped["policies"], grouped["identity_policies"]) == (["default"], ["admin"])


def test_revoking_answers_204_even_for_an_unknown_token(twin):
    assert twin.call("POST", "auth/token/revoke", body={"token": "s.AAAAAAAAAAAAAAAAAAAAAAAA"}).status == 204
    token = twin.token(["default"])
    assert twin.call("POST", "auth/token/revoke-self", token).status == 204
    assert twin.call("GET", "auth/token/lookup-self", token).json == {"errors": ["permission denied"]}
    assert twin.call("GET", "auth/token/lookup-self", None).json == {"errors": ["permission denied"]}


def test_a_created_token_without_a_ttl_lives_as_long_as_the_system_allows(twin):
    made = twin.ok("POST", "auth/token/create", body={"policies": ["default"]})["auth"]
    assert (made["lease_duration"], made["renewable"]) == (768 * 3600, True)


# ---- identity groups: names ignore case, a create updates, policies are replaced ---------

def test_a_create_for_an_existing_group_name_updates_it(twin):
    cases = [
        # Another case of the same name is the same group: updated, no body.
        ({"name": "ADMINS", "type": "external", "policies": ["b"]}, 204, "ADMINS", "external", ["b"]),
        # Without a type the group keeps its own; the policies sent replace all of them.
        ({"name": "admins", "policies": ["c", "C", "a"]}, 204, "admins", "external", ["a", "c"]),
        # Without policies it keeps its policies.
        ({"name": "Admins"}, 204, "Admins", "external", ["a", "x"]),
        # A type that differs is refused, and nothing changes.
        ({"name": "admins", "type": "internal", "policies": ["z"]}, 400, "Admins", "external", ["a", "x"]),
    ]
    for number, (second, status, name, kind, policies) in enumerate(cases):
        suffix = str(number)
        created = twin.call("POST", "identity/group",
                            body={"name": "Admins" + suffix, "type": "external", "policies": ["x", "a"]})
        assert created.status == 200 and created.json["data"]["name"] == "Admins" + suffix
        group_id = created.json["data"]["id"]
        answer = twin.call("POST", "identity/group", body=dict(second, name=second["name"] + suffix))
        assert answer.status == status, second
        if status == 204:
            assert answer.raw == b""
        else:
            assert errors(answer) == ["group type cannot be changed"]
        for lookup in ("admins", "ADMINS", name):
            read = twin.ok("GET", f"identity/group/name/{lookup}{suffix}")["data"]
            assert {k: read[k] for k in ("id", "name", "type", "policies")} == {
                "id": group_id, "name": name + suffix, "type": kind, "policies": policies}, second
    assert len(twin.ok("GET", "identity/group/id?list=true")["data"]["keys"]) == len(cases)


def test_a_group_is_read_by_id_and_refuses_the_root_policy(twin):
    assert twin.call("GET", "identity/group/id?list=true").json == {"errors": []}
    refused = twin.call("POST", "identity/group", body={"name": "r", "policies": ["root"]})
    assert (refused.status, errors(refused)) == (400, ["policies cannot contain root"])
    refused = twin.call("POST", "identity/group", body={"name": "r", "type": "bogus"})
    assert (refused.status, errors(refused)) == (400, ['invalid group type "bogus"'])
    group_id = twin.ok("POST", "identity/group", body={"name": "plain"})["data"]["id"]
    read = twin.ok("GET", f"identity/group/id/{group_id}")["data"]
    assert (read["name"], read["type"], read["policies"], read["alias"]) == ("plain", "internal", None, {})
    assert twin.ok("GET", "identity/group/id?list=true")["data"]["keys"] == [group_id]
    assert twin.call("GET", "identity/group/name/nobody").json == {"errors": []}
    assert twin.call("GET", "identity/group/id/0000").status == 404


# ---- group aliases: one name per mount, one alias per group -------------------------

@pytest.fixture
def identity(twin):
    accessor = twin.enable_oidc()
    first, second = (twin.ok("POST", "identity/group", body={"name": name, "type": "external"})["data"]["id"]
                     for name in ("first", "second"))
    answer = twin.call("POST", "identity/group-alias",
                       body={"name": "staff", "mount_accessor": accessor, "canonical_id": first})
    assert answer.status == 200 and answer.json["data"]["canonical_id"] == first
    return twin, accessor, first, second, answer.json["data"]["id"]


def test_a_group_alias_the_server_refuses(identity):
    twin, accessor, first, second, alias_id = identity
    internal = twin.ok("POST", "identity/group", body={"name": "inside"})["data"]["id"]
    for group, alias, error in [
            # The name is taken on this mount, by another group or by the same one, whatever the case.
            (second, {"name": "staff"}, "combination of mount and group alias name is already in use"),
            (first, {"name": "STAFF"}, "combination of mount and group alias name is already in use"),
            (second, {"name": "other", "mount_accessor": "auth_oidc_00000000"},
             'invalid mount accessor "auth_oidc_00000000"'),
            (second, {"name": "other", "mount_accessor": ""}, "missing mount_accessor"),
            (second, {"name": ""}, "missing alias name"),
            (second, {"name": "other", "id": "0000"}, "invalid group alias ID"),
            ("0000", {"name": "other"}, "invalid group ID given in 'canonical_id'"),
            (internal, {"name": "other"}, "alias can't be set on an internal group")]:
        answer = twin.call("POST", "identity/group-alias",
                           body=dict({"mount_accessor": accessor, "canonical_id": group}, **alias))
        assert (answer.status, errors(answer)) == (400, [error]), alias
    assert twin.ok("GET", f"identity/group/id/{first}")["data"]["alias"]["id"] == alias_id
    assert twin.ok("GET", f"identity/group/id/{second}")["data"]["alias"] == {}


def test_a_new_alias_for_a_group_replaces_its_old_one(identity):
    twin, accessor, first, _, old = identity
    answer = twin.call("POST", "identity/group-alias",
                       body={"name": "operators", "mount_accessor": accessor, "canonical_id": first})
    assert answer.status == 200
    new = answer.json["data"]["id"]
    alias = twin.ok("GET", f"identity/group/id/{first}")["data"]["alias"]
    assert (alias["id"], alias["name"], alias["mount_accessor"], alias["canonical_id"]) == (
        new, "operators", accessor, first)
    assert twin.call("GET", f"identity/group-alias/id/{old}").json == {"errors": []}
    assert twin.ok("GET", f"identity/group-alias/id/{new}")["data"]["name"] == "operators"
    # Sending an alias's own ID with its own values changes nothing.
    same = twin.call("POST", "identity/group-alias",
                     body={"id": new, "name": "operators", "mount_accessor": accessor, "canonical_id": first})
    assert (same.status, same.raw) == (204, b"")
    # Deleting the group deletes its alias; deleting again, or an unknown alias, is no error.
    assert twin.call("DELETE", f"identity/group/id/{first}").status == 204
    assert twin.call("GET", f"identity/group-alias/id/{new}").status == 404
    assert twin.call("DELETE", f"identity/group/id/{first}").status == 204
    assert twin.call("DELETE", "identity/group-alias/id/0000").status == 204


def test_an_alias_without_a_group_gets_a_new_external_one(identity):
    twin, accessor, *_ = identity
    made = twin.ok("POST", "identity/group-alias", body={"name": "loner", "mount_accessor": accessor})["data"]
    group = twin.ok("GET", f"identity/group/id/{made['canonical_id']}")["data"]
    assert (group["type"], group["alias"]["id"]) == ("external", made["id"])


def test_a_group_is_looked_up_by_its_alias_or_its_name(identity):
    twin, accessor, first, second, alias_id = identity
    token_accessor = twin.ok("GET", "sys/auth")["data"]["token/"]["accessor"]
    for query, found in [
            # By alias name and mount together, the name in any case.
            ({"alias_name": "STAFF", "alias_mount_accessor": accessor}, first),
            ({"alias_name": "staff", "alias_mount_accessor": token_accessor}, None),
            ({"alias_name": "nobody", "alias_mount_accessor": accessor}, None),
            ({"alias_id": alias_id}, first),
            ({"name": "SECOND"}, second),
            ({"id": second}, second),
            ({"id": "0000"}, None)]:
        answer = twin.call("POST", "identity/lookup/group", body=query)
        if found is None:
            assert (answer.status, answer.raw) == (204, b""), query
        else:
            assert (answer.status, answer.json["data"]["id"]) == (200, found), query
    for query, error in [
            ({}, "query parameter not supplied"),
            ({"alias_name": "staff"}, "both 'alias_name' and 'alias_mount_accessor' needs to be set"),
            ({"name": "first", "alias_name": "staff", "alias_mount_accessor": accessor},
             "query parameter conflict; please supply distinct set of query parameters")]:
        answer = twin.call("POST", "identity/lookup/group", body=query)
        assert (answer.status, errors(answer)) == (400, [error]), query


# ---- KV: secret/ without a version is version 1 -------------------------------------

@pytest.mark.parametrize("options", [None, {}, {"version": "1"}])
def test_kv_version_1_takes_data_and_metadata_as_part_of_the_key(twin, options):
    twin.enable_kv(options)
    assert twin.ok("GET", "sys/mounts")["data"]["secret/"]["options"] == options
    write = twin.call("POST", "secret/data/x", body={"data": {"A": "1"}, "options": {"cas": 5}})
    assert (write.status, write.raw) == (204, b"")
    read = twin.call("GET", "secret/data/x")
    # The whole body is the value; no metadata, and the mount's default lease.
    assert (read.status, read.json["data"], read.json["lease_duration"]) == (
        200, {"data": {"A": "1"}, "options": {"cas": 5}}, 768 * 3600)
    assert twin.call("GET", "secret/x").json == {"errors": []}
    # This deletes a "metadata/x" that is not there.
    assert twin.call("DELETE", "secret/metadata/x").status == 204
    assert twin.call("GET", "secret/data/x").status == 200
    empty = twin.call("POST", "secret/data/y", body={})
    assert (empty.status, errors(empty)) == (400, ["missing data fields"])
    assert twin.call("GET", "secret/config").json == {"errors": []}


CAS_MISMATCH = ["check-and-set parameter did not match the current version"]


def test_kv_v2_check_and_set_compares_with_the_current_version(twin):
    twin.enable_kv({"version": "2"})

    def write(cas, value):
        return twin.call("POST", "secret/data/x", body={"options": {"cas": cas}, "data": {"A": value}})

    assert (write(1, "1").status, errors(write(1, "1"))) == (400, CAS_MISMATCH)  # nothing stored: version 0
    first = write(0, "1")
    assert first.status == 200
    assert {k: first.json["data"][k] for k in ("custom_metadata", "deletion_time", "destroyed", "version")} == {
        "custom_metadata": None, "deletion_time": "", "destroyed": False, "version": 1}
    assert errors(write(0, "2")) == CAS_MISMATCH
    assert write(1, "2").json["data"]["version"] == 2
    read = twin.ok("GET", "secret/data/x")["data"]
    assert read["data"] == {"A": "2"}
    assert sorted(read["metadata"]) == ["created_time", "custom_metadata", "deletion_time", "destroyed", "version"]
    assert (read["metadata"]["version"], read["metadata"]["deletion_time"]) == (2, "")
    # Deleting the current version keeps its number: a read is a 404 that carries it.
    assert twin.call("DELETE", "secret/data/x").status == 204
    gone = twin.call("GET", "secret/data/x")
    assert (gone.status, gone.json["data"]["data"], gone.json["data"]["metadata"]["version"]) == (404, None, 2)
    assert gone.json["data"]["metadata"]["deletion_time"]
    assert errors(write(0, "3")) == CAS_MISMATCH
    assert write(2, "3").json["data"]["version"] == 3
    # Without metadata the path starts again at 0.
    assert twin.call("DELETE", "secret/metadata/x").status == 204
    assert twin.call("GET", "secret/data/x").json == {"errors": []}
    assert write(0, "4").json["data"]["version"] == 1
    refused = twin.call("POST", "secret/data/y", body={})
    assert (refused.status, errors(refused)) == (400, ["no data provided"])
    assert twin.call("DELETE", "secret/metadata/never").status == 204
    config = twin.ok("GET", "secret/config")["data"]
    assert config == {"cas_required": False, "delete_version_after": "0s", "max_versions": 0,
                      "metadata_cas_required": False}


def test_a_fresh_kv_v2_mount_may_upgrade_for_a_moment(twin):
    if twin.kind == "fake":
        twin.server.kv_upgrade_window = 0.5
    twin.ok("POST", "sys/mounts/secret", body={"type": "kv", "options": {"version": "2"}})
    early = twin.call("POST", "secret/data/x", body={"data": {"A": "1"}})
    assert early.status == 200 or (early.status, errors(early)) == (400, [UPGRADING])
    twin.wait(lambda: twin.call("POST", "secret/data/x", body={"data": {"A": "1"}}).status == 200,
              what="the KV v2 upgrade")
    assert twin.ok("GET", "secret/data/x")["data"]["data"] == {"A": "1"}


# ---- OIDC configuration: rebuilt from each write, checked by the server itself ---------

@pytest.fixture
def oidc(twin):
    twin.enable_oidc()
    provider = StaticProvider()
    yield twin, provider
    provider.stop()


CONFIG_READ = ("oidc_discovery_url", "oidc_client_id", "default_role", "bound_issuer", "oidc_discovery_ca_pem",
               "jwt_supported_algs", "oidc_response_mode", "oidc_response_types", "provider_config",
               "namespace_in_state", "jwks_url", "jwks_ca_pem", "jwt_validation_pubkeys")


def test_an_oidc_config_write_resets_what_it_does_not_send(oidc):
    twin, provider = oidc
    assert twin.call("GET", "auth/oidc/config").json == {"errors": []}
    full = {"oidc_discovery_url": provider.issuer, "oidc_client_id": "keepctl", "oidc_client_secret": "s3cret",
            "default_role": "default", "bound_issuer": provider.issuer, "oidc_discovery_ca_pem": TEST_CA_PEM,
            "jwt_supported_algs": ["RS256"],
            "oidc_response_mode": "form_post", "oidc_response_types": ["code"],
            "provider_config": {"provider": "azure"}, "namespace_in_state": False}
    assert twin.call("POST", "auth/oidc/config", body=full).status == 204
    read = twin.ok("GET", "auth/oidc/config")["data"]
    assert "oidc_client_secret" not in read and read["status"] == "valid"
    assert {k: read[k] for k in CONFIG_READ} == dict(
        {k: v for k, v in full.items() if k != "oidc_client_secret"},
        jwks_url="", jwks_ca_pem="", jwt_validation_pubkeys=[])

    # A write with fewer fields (or empty ones, the same to the server): the
    # rest is gone, namespace_in_state stays.
    assert twin.call("POST", "auth/oidc/config", body={
        "oidc_discovery_url": provider.issuer, "bound_issuer": "", "jwt_supported_algs": [],
        "provider_config": {}}).status == 204
    read = twin.ok("GET", "auth/oidc/config")["data"]
    assert {k: read[k] for k in CONFIG_READ} == {
        "oidc_discovery_url": provider.issuer, "oidc_client_id": "", "default_role": "", "bound_issuer": "",
        "oidc_discovery_ca_pem": "", "jwt_supported_algs": [], "oidc_response_mode": "",
        "oidc_response_types": [], "provider_config": {}, "namespace_in_state": False, "jwks_url": "",
        "jwks_ca_pem": "", "jwt_validation_pubkeys": []}


def test_an_oidc_config_read_hides_the_providers_credentials(oidc, tmp_path):
    twin, provider = oidc
    key = subprocess.run(["openssl", "genrsa", "2048"], capture_output=True, text=True, check=True).stdout
    account = json.dumps({"type": "service_account", "client_email": "keepctl@example.iam.gserviceaccount.com",
                          "private_key": key, "private_key_id": "1", "token_uri": "https://oauth2.googleapis.com/token"})
    settings = {"provider": "gsuite", "gsuite_service_account": account, "gsuite_admin_impersonate": "a@example.org",
                "fetch_groups": True}
    config = {"oidc_discovery_url": provider.issuer, "oidc_client_id": "keepctl", "oidc_client_secret": "s"}
    assert twin.call("POST", "auth/oidc/config", body=dict(config, provider_config=settings)).status == 204
    read = twin.ok("GET", "auth/oidc/config")["data"]["provider_config"]
    assert read == {k: v for k, v in settings.items() if k != "gsuite_service_account"}
    # Writing back what was read lacks the account: refused (where the host
    # has no Google default credentials), and the stored one stays.
    answer = twin.call("POST", "auth/oidc/config", body=dict(config, provider_config=read, default_role="x"))
    assert (answer.status, errors(answer)) == (400, [
        'invalid provider_config: error initializing "gsuite" provider_config: failed to find application default '
        "credentials: google: could not find default credentials. See "
        "https://cloud.google.com/docs/authentication/external/set-up-adc for more information"])
    assert twin.ok("GET", "auth/oidc/config")["data"]["default_role"] == ""
    bad = dict(settings, gsuite_service_account="{}")
    answer = twin.call("POST", "auth/oidc/config", body=dict(config, provider_config=bad))
    assert (answer.status, errors(answer)) == (400, [
        'invalid provider_config: error initializing "gsuite" provider_config: error parsing service account JSON: '
        "google: read JWT from JSON credentials: 'type' field is \"\" (expected \"service_account\")"])


def test_an_oidc_config_write_is_checked_by_the_server_itself(oidc):
    twin, provider = oidc
    issuer = provider.issuer
    closed = f"http://127.0.0.1:{realbao.free_port()}"
    client = {"oidc_client_id": "keepctl", "oidc_client_secret": "s"}
    checking = "error checking oidc discovery URL: "
    # With a client the server builds its provider, and says so.
    provider_error = "error creating provider with given values: NewProvider: unable to create provider: "
    mismatch = "oidc: issuer did not match the issuer returned by provider, expected \"{}\" got \"{}\""
    # Without one it reads the document for its keys alone.
    keys_mismatch = "issuer did not match the returned issuer, expected \"{}\" got \"{}\""
    refused = 'Get "{}/.well-known/openid-configuration": dial tcp {}: connect: connection refused'.format(
        closed, closed[len("http://"):])
    both = "both 'oidc_client_id' and 'oidc_client_secret' must be set for OIDC"
    for url, sent, error in [
            # Why the check failed is in the answer, after the fixed text.
            (closed, {}, checking + refused),
            (closed, client, checking + provider_error + refused),
            # The issuer must be the URL exactly: a trailing slash is another one.
            (issuer + "/", client, checking + provider_error + mismatch.format(issuer + "/", issuer)),
            (issuer + "/", {}, checking + keys_mismatch.format(issuer + "/", issuer)),
            (issuer + "/.well-known/openid-configuration", {}, "'oidc_discovery_url' contains '.well-known' component"),
            (issuer, {"oidc_client_id": "keepctl"}, both),
            (issuer, {"oidc_client_secret": "s"}, both),
            # The client is checked before the document is fetched.
            (closed, {"oidc_client_id": "keepctl"}, both),
            # A CA that is no certificate is refused before any fetch.
            (issuer, {"oidc_discovery_ca_pem": "PEM"}, checking + "could not parse CA PEM value successfully"),
            ("", {}, "exactly one of 'jwt_validation_pubkeys', 'jwks_url', 'jwks_pairs', 'oidc_discovery_url', "
                     "or 'provider_config' must be set")]:
        answer = twin.call("POST", "auth/oidc/config", body=dict(sent, oidc_discovery_url=url))
        assert (answer.status, errors(answer)) == (400, [error]), (url, sent)
        assert twin.call("GET", "auth/oidc/config").json == {"errors": []}, (url, sent)
    # A document that names another issuer.
    provider.issuer = closed
    answer = twin.call("POST", "auth/oidc/config", body={"oidc_discovery_url": issuer})
    assert (answer.status, errors(answer)) == (400, [checking + keys_mismatch.format(issuer, closed)])
    provider.issuer = issuer
    # Without a client: a discovery-only configuration, still checked; then with one.
    for sent in ({}, client):
        answer = twin.call("POST", "auth/oidc/config", body=dict(sent, oidc_discovery_url=issuer))
        assert (answer.status, answer.raw) == (204, b""), sent
        assert twin.ok("GET", "auth/oidc/config")["data"]["oidc_client_id"] == sent.get("oidc_client_id", "")


def test_an_oidc_role_needs_a_user_claim_and_redirect_uris(oidc):
    twin, _ = oidc
    for body, status, error in [
            ({"allowed_redirect_uris": ["http://localhost/cb"]}, 400, "a user claim must be defined on the role"),
            ({"user_claim": "sub"}, 400,
             "'allowed_redirect_uris' must be set if 'role_type' is 'oidc' or unspecified."),
            ({"user_claim": "sub", "role_type": "jwt", "bound_audiences": ["k"]}, 204, None),
            ({"user_claim": "sub", "allowed_redirect_uris": ["http://localhost:8250/cb"], "policies": "b,A"}, 204,
             None)]:
        answer = twin.call("POST", "auth/oidc/role/Default", body=body)
        assert (answer.status, errors(answer)) == (status, [error] if error else None), body
    # The name is stored lower-cased; the policies as a sorted list.
    role = twin.ok("GET", "auth/oidc/role/default")["data"]
    assert {k: role[k] for k in ("role_type", "user_claim", "allowed_redirect_uris", "policies", "token_policies")} == {
        "role_type": "oidc", "user_claim": "sub", "allowed_redirect_uris": ["http://localhost:8250/cb"],
        "policies": ["a", "b"], "token_policies": ["a", "b"]}
    assert twin.call("GET", "auth/oidc/role/other").json == {"errors": []}


# ---- Raft snapshots: a gzip'd tar out, forced back in the background -----------------

SNAPSHOT = "sys/storage/raft/snapshot"
RESTORE = "sys/storage/raft/snapshot-force"


def snapshot_members(data):
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(data))) as tar:
        return {m.name: tar.extractfile(m).read() for m in tar.getmembers()}


def test_a_snapshot_is_a_stored_gzip_of_a_tar(twin):
    answer = twin.call("GET", SNAPSHOT)
    assert (answer.status, answer.headers["content-type"], answer.headers["content-disposition"]) == (
        200, "application/gzip", "attachment")
    assert sorted(snapshot_members(answer.raw)) == ["SHA256SUMS", "SHA256SUMS.sealed", "meta.json", "state.bin"]
    # Since 2.6 the gzip stream is written without compression.
    assert len(answer.raw) > len(gzip.decompress(answer.raw))


def wait_restored(target, source_root):
    target.wait(lambda: target.call("GET", "auth/token/lookup-self", source_root).status in (200, 503),
                what="the restore")


@pytest.mark.parametrize("same_key", [True, False])
def test_a_forced_restore_brings_the_other_clusters_data_and_tokens(servers, same_key):
    source = servers()
    source.enable_kv({"version": "2"})
    source.ok("POST", "secret/data/app/prod", body={"data": {"K": "v1"}})
    snap = source.snapshot()
    target = servers(seal_key_of=source if same_key else None)
    target.enable_kv({"version": "2"})
    target.ok("POST", "secret/data/app/prod", body={"data": {"K": "target"}})
    answer = target.restore(snap)
    assert (answer.status, answer.raw) == (204, b"")
    if not same_key:
        # A node whose static seal key is not the snapshot's cannot read the restored keyring.
        target.wait(lambda: target.call("GET", "sys/seal-status", None).json["sealed"], what="sealing")
        assert target.call("GET", "auth/token/lookup-self", source.root).json == {"errors": ["Vault is sealed"]}
        return
    target.wait(lambda: target.call("GET", "auth/token/lookup-self", source.root).status == 200, what="the restore")
    assert target.call("GET", "sys/seal-status", None).json["sealed"] is False
    assert target.ok("GET", "secret/data/app/prod", source.root)["data"]["data"] == {"K": "v1"}
    # Its own tokens, the one that sent the restore too, are gone.
    assert target.call("GET", "auth/token/lookup-self").json == {"errors": ["permission denied"]}


def changed(data):
    """A valid gzip whose tar no longer matches its SHA256SUMS."""
    inner = bytearray(gzip.decompress(data))
    with tarfile.open(fileobj=io.BytesIO(bytes(inner))) as tar:
        state = tar.getmember("state.bin")
    inner[state.offset_data + state.size // 2] ^= 0x01
    return gzip.compress(bytes(inner))


def test_a_restore_refuses_a_body_that_is_not_its_snapshot(twin):
    twin.enable_kv({"version": "2"})
    twin.ok("POST", "secret/data/keep", body={"data": {"a": "b"}})
    snap = twin.snapshot()
    for name, body, error in [
            ("empty", b"", "failed to decompress snapshot: EOF"),
            ("json", b'{"not": "a snapshot"}', "failed to decompress snapshot: gzip: invalid header"),
            ("cut", snap[: len(snap) // 2],
             "failed to read snapshot file: failed to read or write snapshot data: unexpected EOF"),
            ("changed", changed(snap),
             'failed to read snapshot file: failed checking integrity of snapshot: hash check failed for "state.bin"')]:
        answer = twin.restore(body)
        assert (answer.status, errors(answer)) == (500, [f"1 error occurred:\n\t* {error}\n\n"]), name
    time.sleep(0.5)
    assert twin.ok("GET", "secret/data/keep")["data"]["data"] == {"a": "b"}


def test_snapshots_need_read_and_a_restore_update_on_their_paths(twin):
    snap = twin.snapshot()
    for number, (policy, method, path, allowed) in enumerate([
            ('path "sys/storage/raft/snapshot" { capabilities = ["read"] }', "GET", SNAPSHOT, True),
            ('path "sys/storage/raft/*" { capabilities = ["read", "update"] }', "GET", SNAPSHOT, True),
            ('path "sys/storage/raft/snapshot" { capabilities = ["list"] }', "GET", SNAPSHOT, False),
            # Read on the snapshot does not cover a restore; no sudo is needed for either.
            ('path "sys/storage/raft/snapshot" { capabilities = ["read", "update"] }', "POST", RESTORE, False),
            ('path "sys/*" { capabilities = ["sudo"] }', "GET", SNAPSHOT, False)]):
        twin.policy(f"ops{number}", policy)
        token = twin.token([f"ops{number}"])
        answer = twin.call(method, path, token, raw=snap if method == "POST" else None)
        if allowed:
            assert answer.status == 200, policy
        else:
            assert (answer.status, errors(answer)) == (403, DENIED), policy
