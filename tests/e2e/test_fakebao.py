"""The test server itself, spoken to over HTTP, where it goes beyond the real
server: its switches (a standby moment, a KV upgrade window, hosts out of the
container's reach, a stalled answer, a slow restore) and the program the
stand-in docker starts. Every behaviour the real server shows too is asserted
once for both in test_twins.py."""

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


# ---- KV v2: a fresh mount upgrades for a moment, on a switch --------------------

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
    assert config[1]["data"] == {"cas_required": False, "delete_version_after": "0s", "max_versions": 0,
                                 "metadata_cas_required": False}


# ---- OIDC configuration: rebuilt from each write, checked by the server ------

@pytest.fixture
def oidc(fakebao):
    fakebao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": OIDC_ACCESSOR}
    provider = StaticProvider()
    yield fakebao, provider
    provider.stop()


@pytest.mark.parametrize("client, cause", [
    ({}, ""),
    ({"oidc_client_id": "keepctl", "oidc_client_secret": "s"},
     "error creating provider with given values: NewProvider: unable to create provider: "),
])
def test_a_provider_out_of_the_servers_reach_fails_its_check(oidc, client, cause):
    # The provider listens on the operator's loopback, out of the container's
    # reach: there, that address is the container itself.
    bao, provider = oidc
    bao.reachable = {"idp.internal"}
    answer = call(bao, "POST", "/v1/auth/oidc/config", dict(client, oidc_discovery_url=provider.issuer))
    where = provider.issuer[len("http://"):]
    assert (answer[0], errors(answer)) == (400, [
        f'error checking oidc discovery URL: {cause}Get "{provider.issuer}/.well-known/openid-configuration": '
        f"dial tcp {where}: connect: connection refused"])
    assert bao.oidc_config is None


def test_the_reachable_hosts_can_name_a_host_and_port(fakebao):
    port = fakebao.port
    fakebao.reachable = {f"127.0.0.1:{port}"}
    assert fakebao.reaches(f"http://127.0.0.1:{port}/x")
    assert not fakebao.reaches(f"http://127.0.0.1:{port + 1}/x")
    assert not fakebao.reaches("http://localhost/x")
    fakebao.reachable = {"localhost"}
    assert fakebao.reaches("http://localhost:1/x") and fakebao.reaches("https://localhost/x")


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


# ---- an older release, as the stand-in docker starts one for an upgrade ----------

@pytest.mark.parametrize("version, date_field, redirect, compressed", [
    # What 2.5 did, as read from its source (the pins hold no 2.5 to run).
    ("2.5.1", "build_date", 301, True),
    ("2.6.1", "commit_date", 307, False),
])
def test_the_fake_answers_as_the_release_it_reports(fakebao, version, date_field, redirect, compressed):
    import gzip
    fakebao.version = version
    status = call(fakebao, "GET", "/v1/sys/seal-status", token=None)[1]
    assert status["version"] == version and date_field in status
    assert {"build_date", "commit_date"} - {date_field} & set(status) == set()
    assert raw_call(fakebao, "GET", "/v1//sys/health")[0] == redirect
    snap = raw_call(fakebao, "GET", SNAPSHOT)[2]
    assert (len(snap) < len(gzip.decompress(snap))) == compressed
