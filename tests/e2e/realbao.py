"""The real OpenBao server, as the tests run it: the pinned `bao` binary
(bao_install.py) as a plain process on 127.0.0.1, with Raft storage and the
static seal a keepctl stack uses.

`RealBao` is a server of the test's own, for the tests that talk to OpenBao
directly or through keepctl's --addr. `StackServer` runs a stack folder's own
files, for the stand-in `docker compose up -d`."""

import base64
import json
import os
import secrets
import shutil
import socket
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path

import bao_install

CURRENT = bao_install.pins()["current"]
OLDEST = bao_install.pins()["oldest"]


def free_port():
    return free_ports(1)[0]


def free_ports(count):
    """`count` different loopback ports that were free a moment ago: all are
    held open until every one is chosen, so none is handed out twice."""
    held = []
    try:
        for _ in range(count):
            held.append(socket.socket(socket.AF_INET, socket.SOCK_STREAM))
            held[-1].bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def request(addr, method, path, token=None, body=None, raw=None, timeout=30):
    """One API call: (status, decoded JSON body or None, raw bytes).
    `path` is under /v1/; `body` is sent as JSON, `raw` as it is."""
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    call = urllib.request.Request(f"{addr}/v1/{path}", data=data, method=method)
    if token:
        call.add_header("X-Vault-Token", token)
    try:
        with urllib.request.urlopen(call, timeout=timeout) as answer:
            status, payload = answer.status, answer.read()
    except urllib.error.HTTPError as refused:
        status, payload = refused.code, refused.read()
    try:
        decoded = json.loads(payload) if payload else None
    except ValueError:
        decoded = None
    return status, decoded, payload


def wait_until(check, seconds=30, what="the server"):
    """Calls check() until it returns something true; that value."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = check()
            if last:
                return last
        except OSError as error:
            last = error
        time.sleep(0.05)
    raise TimeoutError(f"{what} did not get there in {seconds} s (last: {last!r})")


def server_config(port, data, key_file, cluster_port, api_addr=None, node_id="node-1", key_id="test-key-1",
                  extra=""):
    """A bao.hcl for one node on 127.0.0.1:port."""
    return f'''ui = true

listener "tcp" {{
  address         = "127.0.0.1:{port}"
  cluster_address = "127.0.0.1:{cluster_port}"
  tls_disable     = true
}}

storage "raft" {{
  path    = "{data}"
  node_id = "{node_id}"
  performance_multiplier = 1
}}

api_addr     = "{api_addr or f"http://127.0.0.1:{port}"}"
cluster_addr = "http://127.0.0.1:{cluster_port}"

seal "static" {{
  current_key_id = "{key_id}"
  current_key    = "file://{key_file}"
}}
{extra}'''


class RealBao:
    """One real server in `root`, stopped by stop(). Uninitialized until init()."""

    def __init__(self, root, version=CURRENT, extra_config=""):
        self.root = Path(root)
        self.version = version
        self.binary = bao_install.install(version)
        self.extra_config = extra_config
        self.data = self.root / "data"
        self.key_file = self.root / "unseal.key"
        self.config = self.root / "bao.hcl"
        self.log = self.root / "server.log"
        self.process = None
        self.root_token = None
        self.recovery_keys = []
        self.data.mkdir(parents=True, exist_ok=True)
        self.key_file.write_bytes(secrets.token_bytes(32))
        self.key_file.chmod(0o600)
        self.started = False
        self._choose_ports()

    def _choose_ports(self):
        self.port, self.cluster_port = free_ports(2)
        self.addr = f"http://127.0.0.1:{self.port}"
        self.config.write_text(server_config(self.port, self.data, self.key_file, self.cluster_port,
                                             extra=self.extra_config))

    def start(self):
        # Another test's server may take a chosen port before this one binds
        # it; before the first start the ports are still free to change.
        for attempt in range(5):
            with open(self.log, "ab") as log:
                self.process = subprocess.Popen([str(self.binary), "server", f"-config={self.config}"],
                                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                start_new_session=True)
            try:
                wait_until(lambda: self._answers(), 30, f"OpenBao {self.version} on {self.addr}")
                break
            except RuntimeError:
                if self.started or attempt == 4 or "address already in use" not in self.log_text():
                    raise
                self.log.unlink()
                self._choose_ports()
        self.started = True
        return self

    def _answers(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"bao server exited ({self.process.returncode}):\n{self.log_text()}")
        try:
            return self.health()[0] != 0
        except OSError:
            return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def restart(self):
        self.stop()
        return self.start()

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    # ---- talking to it ----------------------------------------------------

    def call(self, method, path, token=None, body=None, raw=None):
        """(status, JSON body) of one call; token None sends none, "root" the root token."""
        if token == "root":
            token = self.root_token
        status, decoded, _ = request(self.addr, method, path, token, body, raw)
        return status, decoded

    def health(self):
        status, body, _ = request(self.addr, "GET", "sys/health", timeout=5)
        return status, body

    def init(self, shares=5, threshold=3):
        """Initializes the server and waits until it is active; its answer."""
        status, body = self.call("POST", "sys/init", body={"recovery_shares": shares,
                                                           "recovery_threshold": threshold})
        assert status == 200, (status, body)
        self.root_token = body["root_token"]
        self.recovery_keys = body["recovery_keys"]
        self.wait_active()
        return body

    def wait_active(self, seconds=30):
        wait_until(lambda: self.health()[0] == 200, seconds, f"OpenBao on {self.addr} becoming active")
        # The active node serves sys/health before its mount table; a read of
        # the token store proves the rest is there too.
        if self.root_token:
            wait_until(lambda: self.call("GET", "auth/token/lookup-self", "root")[0] == 200, seconds,
                       "the token store")

    def enable_kv(self, version="2"):
        """secret/ as KV `version`, serving requests once this returns."""
        options = {"version": version} if version else {}
        status, body = self.call("POST", "sys/mounts/secret", "root", {"type": "kv", "options": options})
        assert status == 204, (status, body)
        if version == "2":
            wait_until(lambda: self.call("GET", "secret/config", "root")[0] == 200, 30, "KV v2 upgrade")

    def token(self, policies, ttl="1h"):
        """A new token with `policies`, made with the root token."""
        status, body = self.call("POST", "auth/token/create", "root",
                                 {"policies": list(policies), "ttl": ttl, "no_default_policy": False})
        assert status == 200, (status, body)
        return body["auth"]["client_token"]

    def cli(self, *args, token="root", input=None, check=True):
        """Runs the pinned `bao` command line against this server."""
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.root), "BAO_ADDR": self.addr,
               "BAO_TOKEN": self.root_token if token == "root" else (token or "")}
        done = subprocess.run([str(self.binary), *args], input=input, capture_output=True, text=True, env=env,
                              timeout=60)
        if check and done.returncode != 0:
            raise AssertionError(f"bao {' '.join(args)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        return done

    def kv_get(self, path, token="root"):
        """`bao kv get -format=json secret/<path>`'s data, as the CLI reads it."""
        done = self.cli("kv", "get", "-format=json", f"secret/{path}", token=token)
        return json.loads(done.stdout)["data"]["data"]


def recovery_key_bytes(body):
    """The recovery shares of an init answer, as bytes."""
    return [base64.b64decode(key) for key in body["recovery_keys_base64"]]


def copy_binary_path(version):
    """The pinned binary of `version`, or None when no pin names it."""
    if version not in bao_install.pins().values():
        return None
    return bao_install.install(version)


def have_mount_namespaces():
    """True where a private mount namespace can be made: as root, with unshare."""
    return os.geteuid() == 0 and shutil.which("unshare") is not None and shutil.which("setpriv") is not None
