"""The test server itself, spoken to over HTTP: it must answer as OpenBao
2.5.1 does with its static seal, where that suits keepctl and where it does
not, or the other end-to-end tests prove nothing about the real server.
(How it answers unclean paths is in test_requests.py.)"""

import http.client
import json
import socket
import subprocess
import threading
import time
from pathlib import Path
from types import SimpleNamespace

import pytest

from oidc_helpers import StaticProvider

ROOT = "root-token"
OIDC_ACCESSOR = "auth_oidc_1a2b3c4d"
UPGRADING = ("Upgrading from non-versioned to versioned data. This backend will be unavailable for a brief "
             "period and will resume service shortly.")
NOT_ACTIVE = "local node not active but active cluster node not found"


def call(bao, method, path, body=None, token=ROOT):
    """(status, decoded body or None) of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", bao.port, timeout=15)
    data = json.dumps(body).encode() if body is not None else b""
    headers = {"Content-Length": str(len(data))}
    if token:
        headers["X-Vault-Token"] = token
    connection.request(method, path, body=data, headers=headers)
    answer = connection.getresponse()
    raw = answer.read()
    connection.close()
    return answer.status, (json.loads(raw) if raw else None)


def errors(answer):
    return answer[1]["errors"] if answer[1] else None


# ---- identity groups: names ignore case, a create updates ---------------------

@pytest.mark.parametrize("second, status, name, kind, policies", [
    # Another case of the same name is the same group: updated, no body.
    ({"name": "ADMINS", "type": "external", "policies": ["b"]}, 204, "ADMINS", "external", ["b"]),
    # Without a type the group keeps its own.
    ({"name": "admins", "policies": ["c", "C", "a"]}, 204, "admins", "external", ["a", "c"]),
    # Without policies it keeps its policies.
    ({"name": "Admins"}, 204, "Admins", "external", ["a"]),
    # A type that differs is refused, and nothing changes.
    ({"name": "admins", "type": "internal", "policies": ["z"]}, 400, "Admins", "external", ["a"]),
])
def test_a_create_for_an_existing_group_name_updates_it(fakebao, second, status, name, kind, policies):
    created = call(fakebao, "POST", "/v1/identity/group", {"name": "Admins", "type": "external", "policies": ["a"]})
    assert created[0] == 200 and created[1]["data"]["name"] == "Admins"
    group_id = created[1]["data"]["id"]

    answer = call(fakebao, "POST", "/v1/identity/group", second)
    assert answer[0] == status
    if status == 204:
        assert answer[1] is None
    else:
        assert errors(answer) == ["group type cannot be changed"]
    assert list(fakebao.groups) == [group_id]
    for lookup in ("admins", "ADMINS", name):
        read = call(fakebao, "GET", f"/v1/identity/group/name/{lookup}")
        assert read[0] == 200
        assert {k: read[1]["data"][k] for k in ("id", "name", "type", "policies")} == {
            "id": group_id, "name": name, "type": kind, "policies": policies}


# ---- group aliases: one name per mount, one alias per group -------------------

def external_group(bao, name):
    return call(bao, "POST", "/v1/identity/group", {"name": name, "type": "external"})[1]["data"]["id"]


@pytest.fixture
def identity(fakebao):
    fakebao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": OIDC_ACCESSOR}
    first, second = external_group(fakebao, "first"), external_group(fakebao, "second")
    answer = call(fakebao, "POST", "/v1/identity/group-alias",
                  {"name": "staff", "mount_accessor": OIDC_ACCESSOR, "canonical_id": first})
    assert answer[0] == 200 and answer[1]["data"]["canonical_id"] == first
    return fakebao, first, second, answer[1]["data"]["id"]


@pytest.mark.parametrize("group, alias, error", [
    # The name is taken on this mount, by another group or by the same one,
    # whatever the case.
    ("second", {"name": "staff"}, "combination of mount and group alias name is already in use"),
    ("first", {"name": "STAFF"}, "combination of mount and group alias name is already in use"),
    ("second", {"name": "other", "mount_accessor": "auth_oidc_00000000"},
     'invalid mount accessor "auth_oidc_00000000"'),
    ("second", {"name": "other", "mount_accessor": ""}, "missing mount_accessor"),
    ("missing", {"name": "other"}, "invalid group ID given in 'canonical_id'"),
])
def test_a_group_alias_the_server_refuses(identity, group, alias, error):
    bao, first, second, alias_id = identity
    canonical = {"first": first, "second": second, "missing": "0000"}[group]
    answer = call(bao, "POST", "/v1/identity/group-alias",
                  dict({"mount_accessor": OIDC_ACCESSOR, "canonical_id": canonical}, **alias))
    assert (answer[0], errors(answer)) == (400, [error])
    assert list(bao.group_aliases) == [alias_id]


def test_a_new_alias_for_a_group_replaces_its_old_one(identity):
    bao, first, _, old = identity
    answer = call(bao, "POST", "/v1/identity/group-alias",
                  {"name": "operators", "mount_accessor": OIDC_ACCESSOR, "canonical_id": first})
    assert answer[0] == 200
    new = answer[1]["data"]["id"]
    assert list(bao.group_aliases) == [new]
    alias = call(bao, "GET", f"/v1/identity/group/id/{first}")[1]["data"]["alias"]
    assert (alias["id"], alias["name"]) == (new, "operators")
    # Sending an alias's own ID with its own values changes nothing.
    same = call(bao, "POST", "/v1/identity/group-alias",
                {"id": new, "name": "operators", "mount_accessor": OIDC_ACCESSOR, "canonical_id": first})
    assert same == (204, None) and list(bao.group_aliases) == [new]


@pytest.mark.parametrize("query, found", [
    # By alias name and mount together, the name in any case.
    ({"alias_name": "STAFF", "alias_mount_accessor": OIDC_ACCESSOR}, "first"),
    ({"alias_name": "staff", "alias_mount_accessor": "auth_token_3c4d5e6f"}, None),
    ({"alias_name": "nobody", "alias_mount_accessor": OIDC_ACCESSOR}, None),
    ({"name": "SECOND"}, "second"),
    ({"id": "second"}, "second"),
])
def test_a_group_is_looked_up_by_its_alias_or_its_name(identity, query, found):
    bao, first, second, _ = identity
    ids = {"first": first, "second": second}
    if "id" in query:
        query = {"id": ids[query["id"]]}
    answer = call(bao, "POST", "/v1/identity/lookup/group", query)
    if found is None:
        assert answer == (204, None)
    else:
        assert answer[0] == 200 and answer[1]["data"]["id"] == ids[found]
        assert answer[1]["data"]["name"] == found


@pytest.mark.parametrize("query, error", [
    ({}, "query parameter not supplied"),
    ({"alias_name": "staff"}, "both 'alias_name' and 'alias_mount_accessor' needs to be set"),
    ({"name": "first", "alias_name": "staff", "alias_mount_accessor": OIDC_ACCESSOR},
     "query parameter conflict; please supply distinct set of query parameters"),
])
def test_a_group_lookup_needs_one_way_to_find_it(identity, query, error):
    answer = call(identity[0], "POST", "/v1/identity/lookup/group", query)
    assert (answer[0], errors(answer)) == (400, [error])


# ---- seal status: recovery_seal belongs to the seal type ----------------------

@pytest.mark.parametrize("shares, threshold", [(5, 3), (1, 1), (0, 0)])
def test_a_static_seal_reports_a_recovery_seal_whatever_its_shares(fakebao_factory, shares, threshold):
    # Initialized by keepctl's request, and found initialized.
    fresh = fakebao_factory(initialized=False)
    assert call(fresh, "GET", "/v1/sys/seal-status", token=None)[1]["recovery_seal"] is True
    answer = call(fresh, "POST", "/v1/sys/init", {"recovery_shares": shares, "recovery_threshold": threshold},
                  token=None)
    assert answer[0] == 200
    assert len(answer[1]["recovery_keys"]) == len(answer[1]["recovery_keys_base64"]) == shares
    found = fakebao_factory(recovery_shares=shares, recovery_threshold=threshold)
    for bao in (fresh, found):
        status = call(bao, "GET", "/v1/sys/seal-status", token=None)[1]
        assert (status["type"], status["recovery_seal"], status["n"], status["t"]) == (
            "static", True, shares, threshold)


def test_the_program_starts_a_server_initialized_with_0_recovery_shares():
    # What the stand-in `docker compose up -d` starts for a server initialized outside keepctl.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(["/usr/bin/python3", str(Path(__file__).with_name("fakebao.py")), "--port", str(port),
                               "--recovery-shares", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                break
            except OSError:
                assert time.monotonic() < deadline, "the server never listened"
                time.sleep(0.05)
        status = call(SimpleNamespace(port=port), "GET", "/v1/sys/seal-status", token=None)[1]
        assert (status["initialized"], status["sealed"], status["recovery_seal"], status["n"], status["t"]) == (
            True, False, True, 0, 0)
    finally:
        server.terminate()
        server.wait(timeout=10)


# ---- KV: secret/ without a version is version 1 ---------------------------------

@pytest.mark.parametrize("options, write, stored", [
    (None, 204, {"data/x": {"data": {"A": "1"}}}),
    ({}, 204, {"data/x": {"data": {"A": "1"}}}),
    ({"version": "1"}, 204, {"data/x": {"data": {"A": "1"}}}),
    # Version 2 for contrast: the delete removes the key.
    ({"version": "2"}, 200, {}),
])
def test_kv_version_1_takes_data_and_metadata_as_part_of_the_key(fakebao, options, write, stored):
    assert call(fakebao, "POST", "/v1/sys/mounts/secret", {"type": "kv", "options": options}) == (204, None)
    answer = call(fakebao, "POST", "/v1/secret/data/x", {"data": {"A": "1"}})
    assert answer[0] == write
    if write == 204:
        assert answer[1] is None
        read = call(fakebao, "GET", "/v1/secret/data/x")
        assert read[0] == 200 and read[1]["data"] == {"data": {"A": "1"}}
        assert call(fakebao, "GET", "/v1/secret/x")[0] == 404
    # On version 1 this deletes a "metadata/x" that is not there.
    assert call(fakebao, "DELETE", "/v1/secret/metadata/x") == (204, None)
    assert fakebao.kv == stored


CAS_MISMATCH = {"errors": ["check-and-set parameter did not match the current version"]}


def kv_v2(fakebao):
    assert call(fakebao, "POST", "/v1/sys/mounts/secret", {"type": "kv", "options": {"version": "2"}})[0] == 204


def test_kv_v2_check_and_set_compares_with_the_current_version(fakebao):
    kv_v2(fakebao)
    write = lambda cas, value: call(fakebao, "POST", "/v1/secret/data/x", {"options": {"cas": cas}, "data": {"A": value}})
    assert write(1, "1") == (400, CAS_MISMATCH)  # nothing stored: the version is 0
    answer = write(0, "1")
    assert answer[0] == 200 and answer[1]["data"]["version"] == 1
    assert write(0, "2") == (400, CAS_MISMATCH)
    assert write(1, "2")[1]["data"]["version"] == 2
    read = call(fakebao, "GET", "/v1/secret/data/x")
    assert read[0] == 200 and read[1]["data"]["data"] == {"A": "2"} and read[1]["data"]["metadata"]["version"] == 2
    # Deleting the current version keeps its number: a read is a 404 that carries it.
    assert call(fakebao, "DELETE", "/v1/secret/data/x") == (204, None)
    read = call(fakebao, "GET", "/v1/secret/data/x")
    assert read[0] == 404 and read[1]["data"]["data"] is None and read[1]["data"]["metadata"]["version"] == 2
    assert write(0, "3") == (400, CAS_MISMATCH)
    assert write(2, "3")[1]["data"]["version"] == 3
    # Without metadata the path starts again at 0.
    assert call(fakebao, "DELETE", "/v1/secret/metadata/x") == (204, None)
    assert call(fakebao, "GET", "/v1/secret/data/x") == (404, {"errors": []})
    assert write(0, "4")[1]["data"]["version"] == 1


def test_a_fresh_kv_v2_mount_upgrades_for_a_moment_on_a_switch(fakebao):
    fakebao.kv_upgrade_window = 0.5
    assert call(fakebao, "POST", "/v1/sys/mounts/secret", {"type": "kv", "options": {"version": "2"}})[0] == 204
    assert call(fakebao, "POST", "/v1/secret/data/x", {"data": {"A": "1"}}) == (400, {"errors": [UPGRADING]})
    # Every path of the engine waits for the upgrade, its settings too.
    assert call(fakebao, "GET", "/v1/secret/config") == (400, {"errors": [UPGRADING]})
    time.sleep(0.6)
    assert call(fakebao, "POST", "/v1/secret/data/x", {"data": {"A": "1"}})[0] == 200
    assert fakebao.kv == {"x": {"A": "1"}}
    config = call(fakebao, "GET", "/v1/secret/config")
    assert config[0] == 200
    assert config[1]["data"] == {"cas_required": False, "delete_version_after": "0s", "max_versions": 0}


# ---- OIDC configuration: rebuilt from each write, checked by the server ------

@pytest.fixture
def oidc(fakebao):
    fakebao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": OIDC_ACCESSOR}
    provider = StaticProvider()
    yield fakebao, provider
    provider.stop()


def test_an_oidc_config_write_resets_what_it_does_not_send(oidc):
    bao, provider = oidc
    full = {"oidc_discovery_url": provider.issuer, "oidc_client_id": "keepctl", "oidc_client_secret": "s3cret",
            "default_role": "default", "bound_issuer": provider.issuer, "oidc_discovery_ca_pem": "PEM",
            "jwt_supported_algs": ["RS256"], "oidc_response_mode": "form_post", "oidc_response_types": ["code"],
            "provider_config": {"provider": "azure"}, "namespace_in_state": False}
    assert call(bao, "POST", "/v1/auth/oidc/config", full) == (204, None)
    read = call(bao, "GET", "/v1/auth/oidc/config")[1]["data"]
    assert "oidc_client_secret" not in read
    assert {k: read[k] for k in full if k != "oidc_client_secret"} == {
        k: v for k, v in full.items() if k != "oidc_client_secret"}

    # A write with fewer fields (or empty ones, the same to the server): the
    # rest is gone, namespace_in_state stays.
    assert call(bao, "POST", "/v1/auth/oidc/config", {"oidc_discovery_url": provider.issuer, "bound_issuer": "",
                                                      "jwt_supported_algs": [], "provider_config": {}}) == (204, None)
    read = call(bao, "GET", "/v1/auth/oidc/config")[1]["data"]
    assert (read["oidc_client_id"], read["default_role"], read["bound_issuer"], read["oidc_discovery_ca_pem"],
            read["jwt_supported_algs"], read["oidc_response_mode"], read["provider_config"],
            read["namespace_in_state"]) == ("", "", "", "", [], "", {}, False)
    assert bao.oidc_config == {"oidc_discovery_url": provider.issuer}


@pytest.mark.parametrize("case, client, error", [
    ("matching", {"oidc_client_id": "keepctl", "oidc_client_secret": "s"}, None),
    # No client at all: a discovery-only configuration, still checked.
    ("matching", {}, None),
    ("unreachable", {}, "error checking oidc discovery URL"),
    ("unreachable", {"oidc_client_id": "keepctl", "oidc_client_secret": "s"}, "error checking oidc discovery URL"),
    # The issuer must be the URL exactly: a trailing slash is another one.
    ("slash", {"oidc_client_id": "keepctl", "oidc_client_secret": "s"}, "error checking oidc discovery URL"),
    ("other-issuer", {}, "error checking oidc discovery URL"),
    ("well-known", {}, "'oidc_discovery_url' contains '.well-known' component"),
    ("matching", {"oidc_client_id": "keepctl"}, "both 'oidc_client_id' and 'oidc_client_secret' must be set for OIDC"),
    ("matching", {"oidc_client_secret": "s"}, "both 'oidc_client_id' and 'oidc_client_secret' must be set for OIDC"),
    # The client is checked before the document is fetched.
    ("unreachable", {"oidc_client_id": "keepctl"},
     "both 'oidc_client_id' and 'oidc_client_secret' must be set for OIDC"),
])
def test_an_oidc_config_write_is_checked_by_the_server_itself(oidc, case, client, error):
    bao, provider = oidc
    url = provider.issuer
    if case == "unreachable":
        # The provider listens on the operator's loopback, out of the container's reach.
        bao.reachable = {"idp.internal"}
    elif case == "slash":
        url += "/"
    elif case == "other-issuer":
        provider.issuer = "http://127.0.0.1:9"
    elif case == "well-known":
        url += "/.well-known/openid-configuration"
    answer = call(bao, "POST", "/v1/auth/oidc/config", dict(client, oidc_discovery_url=url))
    if error:
        assert (answer[0], errors(answer)) == (400, [error])
        assert bao.oidc_config is None
    else:
        assert answer == (204, None)
        assert bao.oidc_config == dict(client, oidc_discovery_url=url)


def test_the_reachable_hosts_can_name_a_host_and_port(fakebao):
    port = fakebao.port
    fakebao.reachable = {f"127.0.0.1:{port}"}
    assert fakebao.reaches(f"http://127.0.0.1:{port}/x")
    assert not fakebao.reaches(f"http://127.0.0.1:{port + 1}/x")
    assert not fakebao.reaches("http://localhost/x")
    fakebao.reachable = {"localhost"}
    assert fakebao.reaches("http://localhost:1/x") and fakebao.reaches("https://localhost/x")


# ---- tokens: what a token may create ---------------------------------------------

ROOT_CREATE = {"policies": ["root"], "no_parent": True, "display_name": "root"}


@pytest.mark.parametrize("caller, ttl, body, error", [
    (["root"], 0, ROOT_CREATE, None),
    (["root"], 0, {"policies": ["root"]}, None),
    (["admin"], 3600, {"policies": ["root"]}, "root tokens may not be created without parent token being root"),
    (["admin"], 3600, {"policies": ["admin"], "no_parent": True},
     "root or sudo privileges required to create orphan token"),
    (["admin"], 3600, {"policies": ["other"]}, "child policies must be subset of parent"),
    (["admin"], 3600, {"policies": ["admin"]}, None),
    # An expiring root token: a root token it makes must expire too.
    (["root"], 600, ROOT_CREATE, "expiring root tokens cannot create non-expiring root tokens"),
    (["root"], 600, dict(ROOT_CREATE, ttl="5m"), None),
])
def test_a_token_creates_only_what_its_policies_allow(fakebao, caller, ttl, body, error):
    fakebao.add_token("s.caller", caller, ttl)
    before = set(fakebao.tokens)
    answer = call(fakebao, "POST", "/v1/auth/token/create", body, token="s.caller")
    if error:
        assert (answer[0], errors(answer)) == (400, [error])
        assert set(fakebao.tokens) == before
        return
    assert answer[0] == 200
    created = answer[1]["auth"]["client_token"]
    assert fakebao.tokens[created]["policies"] == (["root"] if "root" in body["policies"] else ["admin", "default"])
    # Revoking the caller takes the tokens it made along, not its orphans.
    assert call(fakebao, "POST", "/v1/auth/token/revoke", {"token": "s.caller"})[0] == 204
    assert (created in fakebao.tokens) == bool(body.get("no_parent"))


@pytest.mark.parametrize("ttl, identity, expected", [
    (0, [], {"ttl": 0, "expire_time": None, "policies": ["root"]}),
    (3600, ["admin"], {"ttl": 3600, "policies": ["default"], "identity_policies": ["admin"]}),
])
def test_lookup_self_reports_expiry_and_identity_policies_apart(fakebao, ttl, identity, expected):
    fakebao.add_token("s.me", ["root"] if ttl == 0 else ["default"], ttl, identity_policies=identity)
    data = call(fakebao, "GET", "/v1/auth/token/lookup-self", token="s.me")[1]["data"]
    assert {k: data.get(k) for k in expected} == expected
    assert ("identity_policies" in data) == bool(identity)
    if ttl:
        assert data["expire_time"]


# ---- right after init: a standby node for a moment, on a switch ------------------

def test_right_after_init_the_node_is_a_standby_for_a_moment(fakebao_factory):
    bao = fakebao_factory(initialized=False)
    bao.standby_after_init = 0.5
    answer = call(bao, "POST", "/v1/sys/init", {"recovery_shares": 5, "recovery_threshold": 3}, token=None)
    root = answer[1]["root_token"]
    assert call(bao, "GET", "/v1/sys/mounts", token=root) == (500, {"errors": [NOT_ACTIVE]})
    assert call(bao, "POST", "/v1/sys/mounts/secret", {"type": "kv"}, token=root)[0] == 500
    health = call(bao, "GET", "/v1/sys/health", token=None)
    assert (health[0], health[1]["standby"], health[1]["sealed"]) == (429, True, False)
    assert call(bao, "GET", "/v1/sys/seal-status", token=None)[0] == 200
    time.sleep(0.6)
    assert call(bao, "GET", "/v1/sys/mounts", token=root)[0] == 200
    assert call(bao, "GET", "/v1/sys/health", token=None)[0] == 200
    # Off by default.
    quick = fakebao_factory(initialized=False)
    root = call(quick, "POST", "/v1/sys/init", {"recovery_shares": 5, "recovery_threshold": 3}, token=None)[1]
    assert call(quick, "GET", "/v1/sys/mounts", token=root["root_token"])[0] == 200


# ---- a stalled answer: the server acts, the answer waits --------------------------

def test_a_stalled_request_is_carried_out_before_its_answer_is_let_go(fakebao_factory):
    bao = fakebao_factory(initialized=False)
    released = bao.stall("POST", "/v1/sys/init")
    answers = []
    caller = threading.Thread(target=lambda: answers.append(
        call(bao, "POST", "/v1/sys/init", {"recovery_shares": 5, "recovery_threshold": 3}, token=None)))
    caller.start()
    deadline = time.monotonic() + 5
    while not bao.initialized and time.monotonic() < deadline:
        time.sleep(0.02)
    # Carried out, not yet answered.
    assert bao.initialized and not answers
    released.set()
    caller.join(5)
    assert answers[0][0] == 200 and answers[0][1]["root_token"] == bao.root_token
    # Stopped before it is let go: the connection closes without an answer.
    held = bao.stall("POST", "/v1/auth/token/create")
    failures = []

    def create():
        try:
            call(bao, "POST", "/v1/auth/token/create", {"policies": ["root"]}, token=bao.root_token)
        except (http.client.HTTPException, OSError) as error:
            failures.append(error)

    caller = threading.Thread(target=create)
    caller.start()
    while len(bao.tokens) < 3 and time.monotonic() < deadline:
        time.sleep(0.02)
    bao.stop()
    caller.join(5)
    assert failures and not held.is_set()


# ---- Raft snapshots: a gzip'd tar out, restored in the background ------------------

def raw_call(bao, method, path, body=b"", token=ROOT):
    """(status, content type, body bytes) of one request with a raw body."""
    connection = http.client.HTTPConnection("127.0.0.1", bao.port, timeout=15)
    connection.request(method, path, body=body, headers={"Content-Length": str(len(body)), "X-Vault-Token": token})
    answer = connection.getresponse()
    data = answer.read()
    connection.close()
    return answer.status, answer.getheader("Content-Type"), data


SNAPSHOT = "/v1/sys/storage/raft/snapshot"
RESTORE = "/v1/sys/storage/raft/snapshot-force"


def test_a_snapshot_is_a_gzipped_tar_that_restores_the_state_a_moment_later(fakebao_factory):
    import gzip
    import io
    import tarfile
    source = fakebao_factory()
    source.kv["app/prod"] = {"K": "v1"}
    source.add_token("s.old", ["root"], 0)
    status, kind, snap = raw_call(source, "GET", SNAPSHOT)
    assert (status, kind) == (200, "application/gzip")
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(snap))) as tar:
        assert sorted(tar.getnames()) == ["SHA256SUMS", "SHA256SUMS.sealed", "meta.json", "state.bin"]

    target = fakebao_factory()
    target.restore_delay = 0.5
    target.add_token("s.temp", ["root"], 0)
    assert raw_call(target, "POST", RESTORE, snap, token="s.temp")[:1] == (204,)
    # Answered at once: the old state still serves for a moment.
    assert "s.temp" in target.tokens and "app/prod" not in target.kv
    deadline = time.monotonic() + 5
    while target.restores == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert target.kv["app/prod"] == {"K": "v1"}
    assert "s.old" in target.tokens and "s.temp" not in target.tokens
    assert call(target, "GET", "/v1/auth/token/lookup-self", token="s.temp")[0] == 403


def cut(data):
    return data[: len(data) // 2]


def changed(data):
    import gzip
    # A valid gzip whose tar no longer matches its SHA256SUMS.
    inner = bytearray(gzip.decompress(data))
    at = inner.find(b'"kv"')
    inner[at + 1] = ord("K")
    return gzip.compress(bytes(inner))


@pytest.mark.parametrize("body, error", [
    (lambda snap: b"", "failed to decompress snapshot: gzip: invalid header"),
    (lambda snap: b'{"not": "a snapshot"}', "failed to decompress snapshot: gzip: invalid header"),
    (cut, "failed checking integrity of snapshot"),
    (changed, "failed checking integrity of snapshot"),
])
def test_a_restore_refuses_a_body_that_is_not_its_snapshot(fakebao, body, error):
    fakebao.kv["keep"] = {"a": "b"}
    snap = raw_call(fakebao, "GET", SNAPSHOT)[2]
    status, _, data = raw_call(fakebao, "POST", RESTORE, body(snap))
    assert status == 500
    assert json.loads(data)["errors"] == ["failed to read snapshot file: " + error]
    time.sleep(fakebao.restore_delay + 0.2)
    assert fakebao.restores == 0 and fakebao.kv["keep"] == {"a": "b"}


@pytest.mark.parametrize("policy, method, path, allowed", [
    ('path "sys/storage/raft/snapshot" { capabilities = ["read"] }', "GET", SNAPSHOT, True),
    ('path "sys/storage/raft/*" { capabilities = ["read", "update"] }', "GET", SNAPSHOT, True),
    ('path "sys/storage/raft/snapshot" { capabilities = ["list"] }', "GET", SNAPSHOT, False),
    ('path "sys/storage/raft/snapshot-force" { capabilities = ["update"] }', "POST", RESTORE, True),
    # Read on the snapshot does not cover a restore; no sudo is needed for either.
    ('path "sys/storage/raft/snapshot" { capabilities = ["read", "update"] }', "POST", RESTORE, False),
    ('path "sys/*" { capabilities = ["sudo"] }', "GET", SNAPSHOT, False),
])
def test_snapshots_need_read_and_a_restore_update_on_their_paths(fakebao, policy, method, path, allowed):
    fakebao.policies["ops"] = policy
    fakebao.add_token("s.ops", ["default", "ops"], 3600)
    body = raw_call(fakebao, "GET", SNAPSHOT)[2] if method == "POST" else b""
    status = raw_call(fakebao, method, path, body, token="s.ops")[0]
    assert status == ((200 if method == "GET" else 204) if allowed else 403)


def test_a_node_with_another_seal_key_seals_itself_after_a_restore(fakebao_factory):
    source = fakebao_factory()
    snap = raw_call(source, "GET", SNAPSHOT)[2]
    target = fakebao_factory()
    target.foreign_seal = True
    assert raw_call(target, "POST", RESTORE, snap)[0] == 204
    deadline = time.monotonic() + 5
    while target.restores == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert call(target, "GET", "/v1/sys/seal-status", token=None)[1]["sealed"] is True
    assert call(target, "GET", "/v1/auth/token/lookup-self")[0] == 503
