"""A small fake OpenBao server for end-to-end tests.

It answers the calls keepctl makes the way the OpenBao release keepctl
deploys (openbao-pins.txt, `current`) does with its static seal, including
where that is inconvenient: status codes, `data` envelopes, `{"errors": [...]}`
bodies, 404 `{"errors":[]}` for a path outside `/v1/` (such as `//v1/...`), a
307 to the cleaned path for an unclean one under it (`/v1//x`, `/v1/./x`) and
400 for an encoded "." or ".." step; tokens whose policies decide what they may
create and, once their policies are written, what they may call; identity
group names that ignore case and a group alias per group, found again through
identity/lookup/group; KV version 1 at a `secret/` mounted without a version;
an OIDC configuration rebuilt from each write, whose discovery document the
server fetches itself from its own network (`reachable`); Raft snapshots in
and out. test_twins.py runs the same assertions on it and on the real server.

Two windows the real server has only for a moment are switches, off by
default: a standby node right after init (`standby_after_init`) and a KV v2
mount still upgrading its storage (`kv_upgrade_window`).

Tests read its request log and can override, stall (act, then hold the
answer back) or hang single routes.

Run as a program (for the stand-in `docker compose up -d`):
    python3 fakebao.py --port N [--uninitialized] [--sealed] [--recovery-shares N]
        [--recovery-keys N] [--reachable HOST[:PORT]]... [--standby-after-init S]
        [--kv-upgrade-window S] [--restore-delay S] [--foreign-seal] [--log FILE]
"""

import argparse
import base64
import gzip
import hashlib
import html
import io
import json
import os
import re
import secrets
import ssl
import tarfile
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import urllib.error
import urllib.request
from urllib.parse import unquote, urlsplit

import bao_install

PERMISSION_DENIED = {"errors": ["permission denied"]}
# A known token whose policies do not grant the capability.
ACL_DENIED = {"errors": ["1 error occurred:\n\t* permission denied\n\n"]}
# The release the fake reports unless told another.
CURRENT = bao_install.pins()["current"]
# What the built-in default policy grants every token that has it.
DEFAULT_POLICY = {"auth/token/lookup-self": {"read"}, "auth/token/renew-self": {"update"},
                  "auth/token/revoke-self": {"update"}, "sys/capabilities-self": {"update"}}
# Paths that need sudo on top of their capability (the system backend's root paths).
SUDO_PATTERNS = ("sys/auth/*", "sys/seal", "sys/raw/*", "sys/audit/*", "sys/rotate")
# The engine types a mount or an auth method may name; any other is no plugin.
KNOWN_TYPES = {"kv", "kv-v2", "oidc", "jwt", "userpass", "approle", "token", "cubbyhole", "transit", "pki", "totp"}
# What a write to auth/oidc/config takes; anything else is ignored.
OIDC_CONFIG_FIELDS = {
    "oidc_discovery_url", "oidc_discovery_ca_pem", "oidc_client_id", "oidc_client_secret",
    "oidc_response_mode", "oidc_response_types", "jwks_url", "jwks_ca_pem", "jwt_validation_pubkeys",
    "jwt_supported_algs", "bound_issuer", "default_role", "provider_config", "namespace_in_state",
}
SEALED = {"errors": ["Vault is sealed"]}


class Request:
    """One logged request."""

    def __init__(self, method, path, query, headers, body, raw=b""):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body
        self.raw = raw  # the body's bytes as sent (a snapshot is not text)

    @property
    def json(self):
        try:
            return json.loads(self.body) if self.body else None
        except ValueError:
            return None

    def as_dict(self):
        return {"method": self.method, "path": self.path, "query": self.query,
                "headers": self.headers, "body": self.body}

    def __repr__(self):
        return f"<{self.method} {self.path}{'?' + self.query if self.query else ''}>"


def clean_path(path):
    """The path as OpenBao's request multiplexer cleans it: repeated slashes
    collapsed, "." and ".." resolved (never above the root), a trailing slash
    kept when the path had one."""
    segments = []
    for segment in path.split("/"):
        if segment in ("", "."):
            continue
        if segment == "..":
            if segments:
                segments.pop()
            continue
        segments.append(segment)
    cleaned = "/" + "/".join(segments)
    if path.endswith("/") and cleaned != "/":
        cleaned += "/"
    return cleaned


def request_target(http):
    """The request target exactly as the client sent it. The standard handler
    rewrites a leading "//" to "/" in http.path, which would hide the paths
    that OpenBao refuses; the request line keeps it."""
    words = http.requestline.split()
    return words[1] if len(words) >= 2 else http.path


def _default_mounts():
    return {
        "cubbyhole/": {"type": "cubbyhole", "accessor": "cubbyhole_5f1e2c3d", "options": None},
        "identity/": {"type": "identity", "accessor": "identity_9a8b7c6d", "options": None},
        "sys/": {"type": "system", "accessor": "system_1b2c3d4e", "options": None},
    }


class Download:
    """A body sent as a file (a snapshot), not as JSON."""

    def __init__(self, data, content_type="application/gzip"):
        self.data = data
        self.content_type = content_type


# What a Raft snapshot carries of the server: everything a restore brings back.
SNAPSHOT_STATE = ("initialized", "sealed", "recovery_shares", "recovery_threshold", "cluster_name", "tokens",
                  "mounts", "auth_mounts", "kv", "kv_versions", "kv_deleted", "policies", "oidc_config",
                  "oidc_namespace_in_state", "oidc_roles", "groups", "group_aliases")


class FakeBao:
    """The server state plus the HTTP listener that serves it."""

    def __init__(self, initialized=True, sealed=False, recovery_shares=5, recovery_threshold=None,
                 recovery_keys=None, log_file=None):
        self.initialized = initialized
        # An uninitialized server also reports itself sealed.
        self.sealed = sealed or not initialized
        self.version = CURRENT
        self.cluster_name = "vault-cluster-6f1d2a9b"
        # The recovery configuration of an initialized server (init sets it
        # from its request). A static seal reports recovery_seal whatever it is.
        self.recovery_shares = recovery_shares if initialized else 0
        if recovery_threshold is None:
            recovery_threshold = min(3, recovery_shares)
        self.recovery_threshold = recovery_threshold if initialized else 0
        # None: init answers with as many keys as it was asked for. A number
        # makes it answer with that many whatever was asked: a broken answer
        # (a proxy's, one meant for another request), never OpenBao's own.
        self.recovery_keys = recovery_keys
        # Hosts the server's own network reaches ("host" or "host:port"), for
        # the fetches it makes itself; None: every host. A provider on the
        # operator's loopback is out of reach from inside a container.
        self.reachable = None
        # Seconds after init in which the node is still a standby (0: none).
        self.standby_after_init = 0
        # Seconds after a KV v2 mount is enabled in which it still upgrades
        # its storage (0: none).
        self.kv_upgrade_window = 0
        self._active_at = 0.0
        self._kv_ready_at = 0.0
        self.tokens = {}
        self.mounts = _default_mounts()
        self.auth_mounts = {}
        self.kv = {}
        self.kv_versions = {}
        # KV v2 paths whose current version is deleted (soft): read as 404
        # with its metadata; the version number stays for check-and-set.
        self.kv_deleted = set()
        self.policies = {}
        # The OIDC configuration as the last accepted write sent it: a field
        # it did not send is reset, so it is absent here, and so is one sent
        # empty (the server stores the same either way).
        self.oidc_config = None
        # The one setting a write without it keeps.
        self.oidc_namespace_in_state = True
        self.oidc_roles = {}
        self.groups = {}
        self.group_aliases = {}
        # Seconds between a snapshot-force answer and the restored state.
        self.restore_delay = 0.3
        # The seal key differs from the one of the snapshots it is given.
        self.foreign_seal = False
        self.restores = 0
        self.requests = []
        self.log_file = log_file
        self._overrides = {}
        self._faults = []
        self._hangs = set()
        self._stalls = {}
        self._redirects = {}
        self._routes = []
        self._lock = threading.Lock()
        self._release = threading.Event()
        self._server = None
        self._thread = None
        if initialized:
            self._set_up_initialized()

    # ---- state helpers -------------------------------------------------

    def _set_up_initialized(self):
        self.tokens.setdefault("root-token", {"policies": ["root"], "ttl": 0})
        self.auth_mounts.setdefault("token/", {"type": "token", "accessor": "auth_token_3c4d5e6f"})

    def add_token(self, token, policies, ttl, identity_policies=(), parent=None):
        """A token with its own policies, a TTL in seconds (0: it never
        expires), the policies its entity's groups give it, and the token
        that made it (None: an orphan)."""
        self.tokens[token] = {"policies": list(policies), "ttl": int(ttl),
                              "identity_policies": list(identity_policies), "parent": parent}

    def fail(self, method, path, status, body, times=None, skip=0):
        """Answer method+path (exact path, query ignored) with status and body from now on,
        or, with times, that many times after letting `skip` matching requests through."""
        if times is None and not skip:
            self._overrides[(method.upper(), path)] = (status, body)
            return
        self._add_fault(method, path, ("fail", status, body), times, skip)

    def drop(self, method, path, times=None, skip=0, handled=True):
        """Close the connection of method+path without an answer (times and skip as in fail).
        With handled the server has acted on the request first: only the answer is lost."""
        self._add_fault(method, path, ("drop", handled), times, skip)

    def _add_fault(self, method, path, action, times, skip):
        with self._lock:
            self._faults.append({"key": (method.upper(), path), "action": action,
                                 "times": times, "skip": skip})

    def _take_fault(self, key):
        """The action of the first armed fault for key, counting it down; None when none fires."""
        with self._lock:
            for fault in self._faults:
                if fault["key"] != key:
                    continue
                if fault["skip"]:
                    fault["skip"] -= 1
                    return None
                if fault["times"] is not None:
                    fault["times"] -= 1
                    if fault["times"] <= 0:
                        self._faults.remove(fault)
                return fault["action"]
        return None

    def clear_failures(self):
        """Ends every override, fault and stall (an answer held back stays so)."""
        self._overrides.clear()
        self._stalls.clear()
        with self._lock:
            self._faults.clear()

    def hang(self, method, path):
        """Accept method+path and never answer (until the server stops)."""
        self._hangs.add((method.upper(), path))

    def stall(self, method, path):
        """Act on method+path at once but hold the answer back until the
        returned event is set; never answer if the server stops first."""
        released = threading.Event()
        self._stalls[(method.upper(), path)] = released
        return released

    def redirect(self, method, path, status, location):
        """Answer method+path with a redirect status (any of 301, 302, 303, 307,
        308, for any method: a proxy in front of the server may) and a
        Location header, without acting on the request."""
        self._redirects[(method.upper(), path)] = (status, location)

    def route(self, method, path_prefix, handler):
        """Serve requests whose path starts with path_prefix with handler(request) -> (status, body)."""
        self._routes.append((method.upper(), path_prefix, handler))

    def requests_to(self, method, path):
        return [r for r in self.requests if r.method == method.upper() and r.path == path]

    # ---- lifecycle -----------------------------------------------------

    def start(self, port=0, host="127.0.0.1"):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                fake._handle(self)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_LIST = _serve

        self._server = ThreadingHTTPServer((host, port), Handler)
        self._server.daemon_threads = True
        # A short poll keeps stop() quick: shutdown waits for the next poll.
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._release.set()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def addr(self):
        return f"http://127.0.0.1:{self.port}"

    # ---- request handling ----------------------------------------------

    def _handle(self, http):
        path, _, query = request_target(http).partition("?")
        length = int(http.headers.get("Content-Length") or 0)
        raw = http.rfile.read(length) if length else b""
        body = raw.decode("utf-8", "replace")
        headers = {k.lower(): v for k, v in http.headers.items()}
        request = Request(http.command, path, query, headers, body, raw)
        with self._lock:
            self.requests.append(request)
            if self.log_file:
                with open(self.log_file, "a", encoding="utf-8") as log:
                    log.write(json.dumps(request.as_dict()) + "\n")

        # OpenBao's outer handler: only paths under /v1/ reach the API, and
        # "//v1/..." is not one of them.
        if not path.startswith("/v1/"):
            self._respond(http, 404, {"errors": []})
            return
        # Its request multiplexer then answers an unclean path with a redirect
        # to the cleaned one (307 since 2.6, 301 before), whatever the method,
        # and does not run the request. It cleans the path as sent: an encoded
        # dot ("%2E") is no path step for it, but the API refuses one.
        cleaned = clean_path(path)
        if cleaned != path:
            self._send_redirect(http, 307 if self.since(2, 6) else 301, cleaned + ("?" + query if query else ""))
            return
        if any(unquote(step) in (".", "..") for step in path.split("/")):
            self._respond(http, 400, {"errors": ["relative paths not supported"]})
            return

        key = (request.method, request.path)
        if key in self._hangs:
            self._release.wait()
            return
        if key in self._redirects:
            status, location = self._redirects[key]
            self._send_redirect(http, status, location)
            return
        fault = self._take_fault(key)
        if fault and fault[0] == "drop":
            if fault[1]:
                self._dispatch(request)
            # Nothing is written: the client sees the connection close.
            http.close_connection = True
            return
        if fault:
            status, payload = fault[1], fault[2]
        elif key in self._overrides:
            status, payload = self._overrides[key]
        else:
            status, payload = self._dispatch(request)
        stall = self._stalls.get(key)
        if stall is not None:
            while not stall.wait(0.05):
                if self._release.is_set():
                    http.close_connection = True
                    return
        self._respond(http, status, payload)

    @staticmethod
    def _send_redirect(http, status, location):
        # As OpenBao's HTTP library sends one: a short page for a GET only.
        text = http.responses.get(status, ("Redirect",))[0]
        page = f'<a href="{html.escape(location)}">{text}</a>.\n\n'.encode() if http.command == "GET" else b""
        http.send_response(status)
        http.send_header("Location", location)
        if page:
            http.send_header("Content-Type", "text/html; charset=utf-8")
        http.send_header("Content-Length", str(len(page)))
        http.end_headers()
        if page:
            http.wfile.write(page)

    @staticmethod
    def _respond(http, status, payload):
        if isinstance(payload, Download):
            http.send_response(status)
            http.send_header("Content-Type", payload.content_type)
            http.send_header("Content-Disposition", "attachment")
            http.send_header("Content-Length", str(len(payload.data)))
            http.end_headers()
            http.wfile.write(payload.data)
            return
        if payload is None:
            data = b""
        elif isinstance(payload, (bytes, bytearray)):
            data = bytes(payload)
        elif isinstance(payload, str):
            data = payload.encode()
        else:
            data = json.dumps(payload, separators=(",", ":")).encode()
        http.send_response(status)
        if data:
            http.send_header("Content-Type", "application/json")
        http.send_header("Content-Length", str(len(data)))
        http.end_headers()
        if data:
            http.wfile.write(data)

    def _dispatch(self, request):
        for method, prefix, handler in self._routes:
            if request.method == method and request.path.startswith(prefix):
                return handler(request)
        path, method = request.path, request.method
        if path == "/v1/sys/health" and method == "GET":
            return self._health()
        if path == "/v1/sys/seal-status" and method == "GET":
            return 200, self._seal_status()
        if path == "/v1/sys/init":
            if method == "GET":
                return 200, {"initialized": self.initialized}
            if method in ("POST", "PUT"):
                return self._init(request)

        # Everything below needs an unsealed server and a known token.
        if not self.initialized or self.sealed:
            return 503, SEALED
        # A standby node forwards to the active one, and there is none yet.
        if self._standby():
            return 500, {"errors": ["local node not active but active cluster node not found"]}
        token = request.headers.get("x-vault-token", "")
        info = self.tokens.get(token)
        if info is None:
            return 403, PERMISSION_DENIED
        if self._acl_applies(info) and not self._permits(request, info):
            return 403, ACL_DENIED
        return self._authenticated(request, token, info)

    def _authenticated(self, request, token, info):
        path, method = request.path, request.method
        if path == "/v1/auth/token/lookup-self" and method == "GET":
            ttl = info["ttl"]
            expire = None if ttl == 0 else time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + ttl))
            data = {"accessor": "acc-" + token[-6:], "display_name": "token", "policies": info["policies"],
                    "ttl": ttl, "creation_ttl": ttl, "expire_time": expire, "explicit_max_ttl": 0, "id": token,
                    "meta": None, "num_uses": 0, "orphan": info.get("parent") is None, "path": "auth/token/create",
                    "type": "service", "entity_id": ""}
            # Policies from the token's entity come apart, and only when it has some.
            if info.get("identity_policies"):
                data["identity_policies"] = info["identity_policies"]
            return 200, self._envelope(data)
        if path == "/v1/auth/token/revoke-self" and method == "POST":
            self._revoke(token)
            return 204, None
        if path == "/v1/sys/mounts" and method == "GET":
            return 200, self._table(self.mounts)
        if path == "/v1/sys/auth" and method == "GET":
            return 200, self._table(self.auth_mounts)
        if path.startswith("/v1/sys/mounts/") and method in ("POST", "PUT"):
            return self._enable_mount(request)
        if path.startswith("/v1/sys/auth/") and method in ("POST", "PUT"):
            return self._mount(self.auth_mounts, path[len("/v1/sys/auth/"):], request, "auth_")
        if path.startswith("/v1/sys/policies/acl/") and method in ("POST", "PUT"):
            self.policies[path.rsplit("/", 1)[1]] = (request.json or {}).get("policy", "")
            return 204, None
        if path.startswith("/v1/sys/policies/acl/") and method == "GET":
            name = unquote(path.rsplit("/", 1)[1])
            if name not in self.policies:
                return 404, {"errors": []}
            return 200, self._envelope({"name": name, "policy": self.policies[name]})
        if path == "/v1/sys/seal" and method in ("POST", "PUT"):
            if not self._has_sudo(info):
                return 403, ACL_DENIED
            self.sealed = True
            return 204, None
        if path == "/v1/auth/token/create" and method in ("POST", "PUT"):
            return self._create_token(request, info)
        if path == "/v1/sys/storage/raft/snapshot" and method == "GET":
            if not self._allows(info, "sys/storage/raft/snapshot", "read"):
                return 403, ACL_DENIED
            return 200, Download(self.snapshot())
        if path == "/v1/sys/storage/raft/snapshot-force" and method in ("POST", "PUT"):
            if not self._allows(info, "sys/storage/raft/snapshot-force", "update"):
                return 403, ACL_DENIED
            return self._restore(request.raw)
        if path == "/v1/auth/token/revoke" and method in ("POST", "PUT"):
            self._revoke((request.json or {}).get("token", ""))
            return 204, None
        if path.startswith("/v1/auth/oidc/") and "oidc/" in self.auth_mounts:
            return self._oidc(request)
        if path.startswith("/v1/identity/"):
            return self._identity(request)
        if path.startswith("/v1/secret/"):
            return self._kv(request)
        return 404, {"errors": [f'no handler for route "{path[len("/v1/"):]}". route entry not found.']}

    def _standby(self):
        return time.monotonic() < self._active_at

    def since(self, major, minor):
        """Whether the reported release is major.minor or later."""
        try:
            return tuple(int(part) for part in self.version.split(".")[:2]) >= (major, minor)
        except ValueError:
            return True

    def _health(self):
        # Only an active node is no standby: sealed and uninitialized ones are.
        active = self.initialized and not self.sealed and not self._standby()
        body = {"initialized": self.initialized, "sealed": self.sealed, "standby": not active,
                "replication_performance_mode": "primary" if active else "unknown",
                "replication_dr_mode": "disabled" if active else "unknown", "server_time_utc": int(time.time()),
                "version": self.version}
        if not self.initialized:
            return 501, body
        if self.sealed:
            return 503, body
        if not active:
            return 429, body
        body.update({"cluster_name": self.cluster_name, "cluster_id": "2f6c1d0e-1111-2222-3333-444455556666"})
        return 200, body

    def _seal_status(self):
        body = {"type": "static", "initialized": self.initialized, "sealed": self.sealed,
                "t": self.recovery_threshold, "n": self.recovery_shares, "progress": 0, "nonce": "",
                "version": self.version, "migration": False,
                "recovery_seal": True, "recovery_seal_type": "shamir", "storage_type": "raft"}
        # Since 2.6 the release is dated by its commit.
        body["commit_date" if self.since(2, 6) else "build_date"] = "2026-10-26T20:32:27Z"
        if self.initialized and not self.sealed:
            body.update({"cluster_name": self.cluster_name, "cluster_id": "2f6c1d0e-1111-2222-3333-444455556666"})
        return body

    def _init(self, request):
        if self.initialized:
            return 400, {"errors": ["Vault is already initialized"]}
        params = request.json or {}
        if any(k in params for k in ("secret_shares", "secret_threshold")):
            return 400, {"errors": ["parameters secret_shares,secret_threshold not applicable to seal type static"]}
        shares = int(params.get("recovery_shares") or 0)
        threshold = int(params.get("recovery_threshold") or 0)
        count = shares if self.recovery_keys is None else self.recovery_keys
        keys = [secrets.token_bytes(33) for _ in range(count)]
        root = "s." + secrets.token_urlsafe(18)
        self.initialized = True
        # The static seal unseals the node before the answer goes out.
        self.sealed = False
        self.recovery_shares, self.recovery_threshold = shares, threshold
        self._active_at = time.monotonic() + self.standby_after_init
        self.add_token(root, ["root"], 0)
        self._set_up_initialized()
        self.root_token = root
        return 200, {"keys": [], "keys_base64": [],
                     "recovery_keys": [k.hex() for k in keys],
                     "recovery_keys_base64": [base64.b64encode(k).decode() for k in keys],
                     "root_token": root}

    @staticmethod
    def _envelope(data):
        return {"request_id": str(uuid.uuid4()), "lease_id": "", "renewable": False, "lease_duration": 0,
                "data": data, "wrap_info": None, "warnings": None, "auth": None}

    def _table(self, table):
        # The real server lists mounts both at the top level and under data.
        body = self._envelope(dict(table))
        body.update(table)
        return body

    @staticmethod
    def _mount(table, name, request, accessor_prefix):
        name = name.strip("/") + "/"
        if name in table:
            return 400, {"errors": [f"path is already in use at {name}"]}
        params = request.json or {}
        kind = params.get("type", "")
        if kind not in KNOWN_TYPES:
            return 400, {"errors": [f"plugin not found in the catalog: {kind}"]}
        table[name] = {"type": kind, "accessor": f"{accessor_prefix}{kind}_{secrets.token_hex(4)}",
                       "options": params.get("options")}
        return 204, None

    def _enable_mount(self, request):
        status, body = self._mount(self.mounts, request.path[len("/v1/sys/mounts/"):], request, "")
        if status == 204 and request.path.rstrip("/").endswith("/secret") and self.kv_version() == 2:
            # The new mount upgrades its storage in the background first.
            self._kv_ready_at = time.monotonic() + self.kv_upgrade_window
        return status, body

    # ---- tokens, OIDC auth method and identity groups -------------------

    def _revoke(self, token):
        """Revokes token and, with it, every token it made that is not an orphan."""
        if self.tokens.pop(token, None) is None:
            return
        for child in [t for t, i in self.tokens.items() if i.get("parent") == token]:
            self._revoke(child)

    def _acl_applies(self, info):
        """Whether the token's policies are checked on every request: a token
        without root whose every policy has been written here. A token whose
        policies no test wrote (most tests give a token only a policy name)
        is let through, but for the snapshot endpoints."""
        names = [n for n in list(info["policies"]) + list(info.get("identity_policies", [])) if n != "default"]
        return "root" not in info["policies"] and all(n in self.policies for n in names)

    def _rules(self, info):
        """{path pattern: capabilities} of the token's policies, merged."""
        rule = re.compile(r'path\s+"([^"]*)"\s*\{[^}]*capabilities\s*=\s*\[([^\]]*)\]')
        merged = {}
        names = list(info["policies"]) + list(info.get("identity_policies", []))
        if "default" in names:
            for pattern, caps in DEFAULT_POLICY.items():
                merged.setdefault(pattern, set()).update(caps)
        for name in names:
            for pattern, caps in rule.findall(self.policies.get(name, "")):
                merged.setdefault(pattern, set()).update(re.findall(r'"([^"]*)"', caps))
        return merged

    @staticmethod
    def _matches(pattern, path):
        """A policy path: `+` stands for one segment, a trailing `*` for any rest."""
        glob = pattern.endswith("*")
        body = pattern[:-1] if glob else pattern
        expression = "/".join("[^/]+" if part == "+" else re.escape(part) for part in body.split("/"))
        return re.fullmatch(expression + (".*" if glob else ""), path) is not None

    def _capabilities(self, info, path):
        """What the token may do on path: the most specific matching pattern
        decides (an exact one first, else the longest), deny overrides."""
        found = [(pattern, caps) for pattern, caps in self._rules(info).items() if self._matches(pattern, path)]
        if not found:
            return set()
        _, caps = max(found, key=lambda item: ("*" not in item[0] and "+" not in item[0], len(item[0])))
        return set() if "deny" in caps else caps

    def _allows(self, info, path, capability):
        """Whether the token's policies grant capability on path (root does everything)."""
        return "root" in info["policies"] or capability in self._capabilities(info, path)

    def _permits(self, request, info):
        path = request.path[len("/v1/"):]
        caps = self._capabilities(info, path)
        if any(self._matches(pattern, path) for pattern in SUDO_PATTERNS) and "sudo" not in caps:
            return False
        if request.method == "GET":
            return ("list" if "list=true" in request.query else "read") in caps
        if request.method == "LIST":
            return "list" in caps
        if request.method == "DELETE":
            return "delete" in caps
        if request.method in ("POST", "PUT") and path.startswith("secret/") and "secret/" in self.mounts:
            # A KV write creates a key that is not there and updates one that is.
            key = path[len("secret/"):] if self.kv_version() == 1 else path[len("secret/data/"):]
            return ("update" if key in self.kv else "create") in caps
        return bool({"create", "update"} & caps)

    # ---- Raft snapshots ------------------------------------------------

    def snapshot(self):
        """The state as OpenBao's snapshot holds it: a gzip'd tar of
        meta.json, state.bin, SHA256SUMS and SHA256SUMS.sealed."""
        state = {}
        for name in SNAPSHOT_STATE:
            value = getattr(self, name)
            state[name] = sorted(value) if isinstance(value, set) else value
        files = {"meta.json": json.dumps({"ID": "2-17-" + uuid.uuid4().hex[:8], "Index": 17, "Term": 2,
                                          "Version": 1}).encode(),
                 "state.bin": json.dumps(state).encode()}
        sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files.items()).encode()
        files["SHA256SUMS"] = sums
        files["SHA256SUMS.sealed"] = hashlib.sha256(b"sealed:" + sums).hexdigest().encode()
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w") as tar:
            for name, data in files.items():
                entry = tarfile.TarInfo(name)
                entry.size, entry.mtime, entry.mode = len(data), int(time.time()), 0o600
                tar.addfile(entry, io.BytesIO(data))
        # Since 2.6 the gzip stream is written without compression.
        return gzip.compress(out.getvalue(), compresslevel=0 if self.since(2, 6) else 9, mtime=0)

    @staticmethod
    def _read_snapshot(raw):
        """The state in a snapshot body, or the error the server answers."""
        if not raw:
            return None, "failed to decompress snapshot: EOF"
        if raw[:2] != b"\x1f\x8b":
            return None, "failed to decompress snapshot: gzip: invalid header"
        reading = "failed to read snapshot file: "
        try:
            archive = gzip.decompress(raw)
        except (OSError, EOFError):
            return None, reading + "failed to read or write snapshot data: unexpected EOF"
        integrity = reading + "failed checking integrity of snapshot"
        try:
            with tarfile.open(fileobj=io.BytesIO(archive), mode="r:") as tar:
                files = {m.name: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
            sums = dict(reversed(line.split("  ", 1)) for line in files["SHA256SUMS"].decode().splitlines())
        except (OSError, EOFError, KeyError, ValueError, tarfile.TarError, UnicodeDecodeError):
            return None, integrity
        for name in ("meta.json", "state.bin"):
            if sums.get(name) != hashlib.sha256(files.get(name, b"")).hexdigest():
                return None, f'{integrity}: hash check failed for "{name}"'
        try:
            return json.loads(files["state.bin"]), None
        except ValueError:
            return None, integrity

    def _restore(self, raw):
        state, error = self._read_snapshot(raw)
        if error:
            return 500, {"errors": [f"1 error occurred:\n\t* {error}\n\n"]}

        # The answer goes out at once; the node swaps its data a moment later.
        def swap():
            time.sleep(self.restore_delay)
            with self._lock:
                for name, value in state.items():
                    setattr(self, name, set(value) if name == "kv_deleted" else value)
                # A node whose static seal key is not the snapshot's cannot
                # read the restored keyring and seals itself.
                if self.foreign_seal:
                    self.sealed = True
                self.restores += 1

        threading.Thread(target=swap, daemon=True).start()
        return 204, None

    def _has_sudo(self, info):
        # Enough for the tokens tests make: a stored policy granting sudo anywhere.
        return "root" in info["policies"] or any(
            "sudo" in self.policies.get(name, "") for name in info["policies"])

    @staticmethod
    def _seconds(value):
        """A TTL as the API takes it: seconds, or a duration such as "1h30m"."""
        if isinstance(value, (int, float)):
            return int(value)
        text, total, number = str(value).strip(), 0, ""
        if text.isdigit():
            return int(text)
        for char in text:
            if char.isdigit():
                number += char
            elif char in "hms" and number:
                total += int(number) * {"h": 3600, "m": 60, "s": 1}[char]
                number = ""
            else:
                raise ValueError(text)
        if number:
            raise ValueError(text)
        return total

    def _create_token(self, request, info):
        params = request.json or {}
        if params.get("no_parent") and not self._has_sudo(info):
            return 400, {"errors": ["root or sudo privileges required to create orphan token"]}
        policies = self._policy_list(params.get("policies")) or list(info["policies"])
        parent_is_root = "root" in info["policies"]
        # The subset rule comes first: a non-root caller asking for root hears it.
        if not parent_is_root and not set(policies) - {"default"} <= set(info["policies"]):
            return 400, {"errors": ["child policies must be subset of parent"]}
        if "root" in policies and not parent_is_root:
            return 400, {"errors": ["root tokens may not be created without parent token being root"]}
        try:
            ttl = self._seconds(params.get("ttl") or 0)
        except ValueError:
            return 400, {"errors": ["error parsing ttl"]}
        if "root" not in policies and not params.get("no_default_policy"):
            policies = sorted(set(policies) | {"default"})
        if ttl == 0 and "root" not in policies:
            # The system's default lease (768h) for a token that is not a root token.
            ttl = 768 * 3600
        if ttl == 0 and info["ttl"] != 0:
            return 400, {"errors": ["expiring root tokens cannot create non-expiring root tokens"]}
        token = "s." + secrets.token_urlsafe(18)
        orphan = bool(params.get("no_parent"))
        self.add_token(token, policies, ttl, parent=None if orphan else request.headers.get("x-vault-token"))
        return 200, {"request_id": str(uuid.uuid4()), "lease_id": "", "renewable": False, "lease_duration": 0,
                     "data": None, "wrap_info": None, "warnings": None,
                     "auth": {"client_token": token, "accessor": secrets.token_urlsafe(12), "policies": policies,
                              "token_policies": policies, "metadata": None, "lease_duration": ttl,
                              "renewable": ttl != 0, "entity_id": "", "token_type": "service", "orphan": orphan}}

    def reaches(self, url):
        """Whether the server's own network reaches the host of url."""
        if self.reachable is None:
            return True
        parts = urlsplit(url)
        try:
            port = parts.port or (443 if parts.scheme == "https" else 80)
        except ValueError:
            return False
        host = parts.hostname or ""
        return host in self.reachable or f"{host}:{port}" in self.reachable

    def _discovery_error(self, discovery_url, with_client):
        """What the real server does on config write: fetch the document from
        its own network and compare its issuer with the URL. None when that
        works, else why not, as the server words it: with a client it builds
        an OIDC provider, without one it reads the document for its keys."""
        url = discovery_url.rstrip("/") + "/.well-known/openid-configuration"
        prefix = ("error creating provider with given values: NewProvider: unable to create provider: "
                  if with_client else "")
        parts = urlsplit(url)
        try:
            where = f"{parts.hostname}:{parts.port or (443 if parts.scheme == 'https' else 80)}"
        except ValueError:
            where = parts.netloc
        # Out of its reach, the host is the container's own loopback.
        refused = f'Get "{url}": dial tcp {where}: connect: connection refused'
        if not self.reaches(url):
            return prefix + refused
        try:
            with urllib.request.urlopen(url, timeout=10) as answer:
                document = json.loads(answer.read().decode("utf-8"))
        except urllib.error.HTTPError as error:
            return prefix + f"{error.code} {error.reason}: {error.read().decode('utf-8', 'replace')}"
        except urllib.error.URLError as error:
            if isinstance(error.reason, ConnectionRefusedError):
                return prefix + refused
            return prefix + f'Get "{url}": {error.reason}'
        except (ValueError, OSError) as error:
            return prefix + f"oidc: failed to decode provider discovery object: {error}"
        issuer = document.get("issuer") if isinstance(document, dict) else None
        if issuer == discovery_url:
            return None
        if with_client:
            return prefix + f'oidc: issuer did not match the issuer returned by provider, expected "{discovery_url}" got "{issuer}"'
        return f'issuer did not match the returned issuer, expected "{discovery_url}" got "{issuer}"'

    def _write_oidc_config(self, params):
        # A new configuration from this request alone: what it does not send
        # is reset, but namespace_in_state keeps its stored value.
        config = {k: v for k, v in params.items()
                  if k in OIDC_CONFIG_FIELDS and k != "namespace_in_state" and v not in ("", [], {}, None)}
        discovery = config.get("oidc_discovery_url", "")
        if ".well-known/openid-configuration" in discovery:
            return 400, {"errors": ["'oidc_discovery_url' contains '.well-known' component"]}
        methods = [k for k in ("oidc_discovery_url", "jwks_url", "jwt_validation_pubkeys") if config.get(k)]
        if len(methods) != 1:
            return 400, {"errors": ["exactly one of 'jwt_validation_pubkeys', 'jwks_url', 'jwks_pairs', "
                                    "'oidc_discovery_url', or 'provider_config' must be set"]}
        if bool(config.get("oidc_client_id")) != bool(config.get("oidc_client_secret")):
            return 400, {"errors": ["both 'oidc_client_id' and 'oidc_client_secret' must be set for OIDC"]}
        refused = self._provider_config_error(config.get("provider_config") or {})
        if refused:
            return 400, {"errors": [f'invalid provider_config: error initializing "gsuite" provider_config: {refused}']}
        warnings = None
        if config.get("oidc_discovery_ca_pem") and not self._parses_as_certificates(config["oidc_discovery_ca_pem"]):
            return 400, {"errors": ["error checking oidc discovery URL: could not parse CA PEM value successfully"]}
        # With or without a client, the server checks the document itself
        # and wants its issuer to be the URL exactly; why it failed follows
        # the fixed text.
        failed = self._discovery_error(discovery, bool(config.get("oidc_client_id"))) if discovery else None
        if failed:
            if not params.get("skip_jwks_validation"):
                return 400, {"errors": ["error checking oidc discovery URL: " + failed]}
            warnings = ["error checking oidc discovery URL"]
        if "namespace_in_state" in params:
            self.oidc_namespace_in_state = bool(params["namespace_in_state"])
        self.oidc_config = config
        if warnings:
            body = self._envelope(None)
            body["warnings"] = warnings
            return 200, body
        return 204, None

    @staticmethod
    def _provider_config_error(settings):
        """Why the server cannot set up a gsuite provider, or None. Without a
        service account it looks for Google's default credentials, which a
        test host has none of."""
        if settings.get("provider") != "gsuite":
            return None
        account = settings.get("gsuite_service_account")
        if not account:
            return ("failed to find application default credentials: google: could not find default credentials. "
                    "See https://cloud.google.com/docs/authentication/external/set-up-adc for more information")
        try:
            kind = (json.loads(account) or {}).get("type", "")
        except (ValueError, AttributeError):
            kind = ""
        if kind != "service_account":
            return ("error parsing service account JSON: google: read JWT from JSON credentials: "
                    f"'type' field is \"{kind}\" (expected \"service_account\")")
        return None

    @staticmethod
    def _parses_as_certificates(pem):
        try:
            ssl.create_default_context(cadata=pem)
            return True
        except (ssl.SSLError, ValueError):
            return False

    def _read_oidc_config(self):
        if self.oidc_config is None:
            return 404, {"errors": []}
        c = self.oidc_config
        # The provider's credentials stay on the server too.
        provider = {k: v for k, v in (c.get("provider_config") or {}).items() if k != "gsuite_service_account"}
        # Every stored field but the client secret.
        return 200, self._envelope({
            "oidc_discovery_url": c.get("oidc_discovery_url", ""), "oidc_client_id": c.get("oidc_client_id", ""),
            "oidc_discovery_ca_pem": c.get("oidc_discovery_ca_pem", ""),
            "oidc_response_mode": c.get("oidc_response_mode", ""),
            "oidc_response_types": self._string_list(c.get("oidc_response_types")),
            "default_role": c.get("default_role", ""), "jwks_url": c.get("jwks_url", ""),
            "jwks_ca_pem": c.get("jwks_ca_pem", ""),
            "jwt_validation_pubkeys": self._string_list(c.get("jwt_validation_pubkeys")),
            "jwt_supported_algs": self._string_list(c.get("jwt_supported_algs")),
            "bound_issuer": c.get("bound_issuer", ""), "provider_config": provider,
            "namespace_in_state": self.oidc_namespace_in_state, "status": "valid"})

    @staticmethod
    def _string_list(raw):
        if isinstance(raw, str):
            return [p.strip() for p in raw.split(",") if p.strip()]
        return list(raw or [])

    def _oidc(self, request):
        path, method = request.path, request.method
        if path == "/v1/auth/oidc/config":
            if method in ("POST", "PUT"):
                return self._write_oidc_config(request.json or {})
            if method == "GET":
                return self._read_oidc_config()
        if path.startswith("/v1/auth/oidc/role/") and method == "GET":
            params = self.oidc_roles.get(unquote(path.rsplit("/", 1)[1]).lower())
            if params is None:
                return 404, {"errors": []}
            policies = self._policy_list(params.get("policies")) or None
            return 200, self._envelope({
                "role_type": params.get("role_type", "oidc"), "user_claim": params.get("user_claim", ""),
                "groups_claim": params.get("groups_claim", ""),
                "allowed_redirect_uris": self._string_list(params.get("allowed_redirect_uris")) or None,
                "policies": policies, "token_policies": policies})
        if path.startswith("/v1/auth/oidc/role/") and method in ("POST", "PUT"):
            params = request.json or {}
            if not params.get("user_claim"):
                return 400, {"errors": ["a user claim must be defined on the role"]}
            if params.get("role_type", "oidc") == "oidc" and not params.get("allowed_redirect_uris"):
                return 400, {"errors": ["'allowed_redirect_uris' must be set if 'role_type' is 'oidc' or unspecified."]}
            # Role names are stored lower-cased.
            self.oidc_roles[unquote(path.rsplit("/", 1)[1]).lower()] = params
            return 204, None
        return 404, {"errors": [f'no handler for route "{path[len("/v1/"):]}". route entry not found.']}

    @staticmethod
    def _policy_list(raw):
        if isinstance(raw, str):
            raw = raw.split(",")
        return sorted({p.strip().lower() for p in (raw or []) if p.strip()})

    def _group_view(self, group):
        alias = {}
        for alias_id, entry in self.group_aliases.items():
            if entry["canonical_id"] == group["id"]:
                alias = {"id": alias_id, "name": entry["name"], "mount_accessor": entry["mount_accessor"],
                         "canonical_id": group["id"], "metadata": None}
                break
        return self._envelope({"id": group["id"], "name": group["name"], "type": group["type"],
                               "policies": group["policies"], "alias": alias, "member_entity_ids": None,
                               "metadata": None})

    def group_named(self, name):
        """The group called name, whatever the case of either."""
        for group in self.groups.values():
            if group["name"].lower() == str(name).lower():
                return group
        return None

    def _accessors(self):
        return {m["accessor"] for table in (self.mounts, self.auth_mounts) for m in table.values()}

    def _write_group(self, params):
        name = params.get("name") or ""
        group = self.groups.get(params.get("id", "")) or (self.group_named(name) if name else None)
        policies = self._policy_list(params.get("policies")) if "policies" in params else None
        if policies and "root" in policies:
            return 400, {"errors": ["policies cannot contain root"]}
        kind = params.get("type")
        if kind is not None and kind not in ("internal", "external"):
            return 400, {"errors": [f'invalid group type "{kind}"']}
        if group is not None:
            # An existing name updates that group, sent fields only, and
            # answers without a body; its type stays what it was.
            if kind is not None and kind != group["type"]:
                return 400, {"errors": ["group type cannot be changed"]}
            if name:
                group["name"] = name
            if policies is not None:
                group["policies"] = policies
            return 204, None
        group_id = str(uuid.uuid4())
        # A group never given policies reads them as null.
        self.groups[group_id] = {"id": group_id, "name": name or "group_" + str(uuid.uuid4()),
                                 "type": kind or "internal", "policies": policies}
        return 200, self._envelope({"id": group_id, "name": self.groups[group_id]["name"]})

    def _write_group_alias(self, params):
        alias_id = params.get("id")
        if alias_id and alias_id not in self.group_aliases:
            return 400, {"errors": ["invalid group alias ID"]}
        accessor = params.get("mount_accessor") or ""
        if not accessor:
            return 400, {"errors": ["missing mount_accessor"]}
        if accessor not in self._accessors():
            return 400, {"errors": [f'invalid mount accessor "{accessor}"']}
        name = params.get("name") or ""
        if not name:
            return 400, {"errors": ["missing alias name"]}
        for other_id, entry in self.group_aliases.items():
            if (other_id != alias_id and entry["mount_accessor"] == accessor
                    and entry["name"].lower() == name.lower()):
                return 400, {"errors": ["combination of mount and group alias name is already in use"]}
        canonical = params.get("canonical_id") or ""
        if canonical:
            group = self.groups.get(canonical)
            if group is None:
                return 400, {"errors": ["invalid group ID given in 'canonical_id'"]}
            if group["type"] != "external":
                return 400, {"errors": ["alias can't be set on an internal group"]}
        elif alias_id:
            group = self.groups[self.group_aliases[alias_id]["canonical_id"]]
        else:
            # An alias without a group gets a new external one.
            group_id = str(uuid.uuid4())
            group = self.groups[group_id] = {"id": group_id, "name": "group_" + group_id, "type": "external",
                                             "policies": None}
        entry = {"name": name, "mount_accessor": accessor, "canonical_id": group["id"]}
        if alias_id:
            self.group_aliases[alias_id] = entry
            return 204, None
        # A group has one alias: a new one replaces the old.
        for old in [a for a, e in self.group_aliases.items() if e["canonical_id"] == group["id"]]:
            del self.group_aliases[old]
        alias_id = str(uuid.uuid4())
        self.group_aliases[alias_id] = entry
        return 200, self._envelope({"id": alias_id, "canonical_id": group["id"]})

    def _lookup_group(self, params):
        """identity/lookup/group: one group by id, name, alias id, or alias
        name and mount together; 204 when there is none."""
        given = [key for key in ("id", "name", "alias_id", "alias_name", "alias_mount_accessor") if key in params]
        alias_name = params.get("alias_name") or ""
        accessor = params.get("alias_mount_accessor") or ""
        if not given:
            return 400, {"errors": ["query parameter not supplied"]}
        if len(given) != 1 and not (len(given) == 2 and alias_name and accessor):
            return 400, {"errors": ["query parameter conflict; please supply distinct set of query parameters"]}
        if len(given) == 1 and (alias_name or accessor):
            return 400, {"errors": ["both 'alias_name' and 'alias_mount_accessor' needs to be set"]}
        group = None
        if params.get("id"):
            group = self.groups.get(params["id"])
        elif params.get("name"):
            group = self.group_named(params["name"])
        elif params.get("alias_id"):
            entry = self.group_aliases.get(params["alias_id"])
            group = self.groups.get(entry["canonical_id"]) if entry else None
        elif alias_name and accessor:
            # Alias names on one mount ignore case, as group names do.
            for entry in self.group_aliases.values():
                if entry["mount_accessor"] == accessor and entry["name"].lower() == alias_name.lower():
                    group = self.groups.get(entry["canonical_id"])
                    break
        return (200, self._group_view(group)) if group else (204, None)

    def _identity(self, request):
        path, method = request.path, request.method
        if path == "/v1/identity/lookup/group" and method in ("POST", "PUT"):
            return self._lookup_group(request.json or {})
        if path == "/v1/identity/group" and method in ("POST", "PUT"):
            return self._write_group(request.json or {})
        if path == "/v1/identity/group-alias" and method in ("POST", "PUT"):
            return self._write_group_alias(request.json or {})
        if path == "/v1/identity/group/id" and method == "GET" and "list=true" in request.query:
            if not self.groups:
                return 404, {"errors": []}
            return 200, self._envelope({"keys": list(self.groups), "key_info": {}})
        if path.startswith("/v1/identity/group/id/"):
            group_id = unquote(path[len("/v1/identity/group/id/"):])
            if method == "GET":
                group = self.groups.get(group_id)
                return (200, self._group_view(group)) if group else (404, {"errors": []})
            if method == "DELETE":
                if self.groups.pop(group_id, None):
                    for alias_id in [a for a, e in self.group_aliases.items() if e["canonical_id"] == group_id]:
                        del self.group_aliases[alias_id]
                return 204, None
        if path.startswith("/v1/identity/group/name/") and method == "GET":
            group = self.group_named(unquote(path[len("/v1/identity/group/name/"):]))
            return (200, self._group_view(group)) if group else (404, {"errors": []})
        if path.startswith("/v1/identity/group-alias/id/") and method == "GET":
            alias_id = unquote(path[len("/v1/identity/group-alias/id/"):])
            entry = self.group_aliases.get(alias_id)
            if entry is None:
                return 404, {"errors": []}
            return 200, self._envelope(dict(entry, id=alias_id, metadata=None))
        if path.startswith("/v1/identity/group-alias/id/") and method == "DELETE":
            self.group_aliases.pop(unquote(path[len("/v1/identity/group-alias/id/"):]), None)
            return 204, None
        return 405, {"errors": ["unsupported operation"]}

    def kv_version(self):
        """The KV version of the secret/ mount: without a version it is 1."""
        options = (self.mounts.get("secret/") or {}).get("options") or {}
        return 2 if str(options.get("version", "1")) == "2" else 1

    def _kv(self, request):
        if "secret/" not in self.mounts:
            return 404, {"errors": [f'no handler for route "{request.path[len("/v1/"):]}". route entry not found.']}
        rest = unquote(request.path[len("/v1/secret/"):])
        if self.kv_version() == 1:
            return self._kv1(request, rest)
        if time.monotonic() < self._kv_ready_at:
            return 400, {"errors": ["Upgrading from non-versioned to versioned data. This backend will be "
                                    "unavailable for a brief period and will resume service shortly."]}
        if rest == "config" and request.method == "GET":
            # The engine's settings, at their defaults: nothing here changes them.
            return 200, self._envelope({"cas_required": False, "delete_version_after": "0s", "max_versions": 0,
                                        "metadata_cas_required": False})
        kind, _, path = rest.partition("/")
        if kind == "data" and request.method in ("POST", "PUT"):
            params = request.json or {}
            data = params.get("data")
            if not isinstance(data, dict):
                return 400, {"errors": ["no data provided"]}
            cas = (params.get("options") or {}).get("cas")
            if cas is not None and int(cas) != self.kv_versions.get(path, 0):
                return 400, {"errors": ["check-and-set parameter did not match the current version"]}
            self.kv[path] = data
            self.kv_versions[path] = self.kv_versions.get(path, 0) + 1
            self.kv_deleted.discard(path)
            return 200, self._envelope({"created_time": time.strftime("%Y-%m-%dT%H:%M:%S.000000000Z", time.gmtime()),
                                        "custom_metadata": None, "deletion_time": "", "destroyed": False,
                                        "version": self.kv_versions[path]})
        if kind == "data" and request.method == "GET":
            if path not in self.kv:
                return 404, {"errors": []}
            metadata = {"version": self.kv_versions[path], "created_time": "2025-11-20T10:00:00.000000000Z",
                        "deletion_time": "", "destroyed": False, "custom_metadata": None}
            if path in self.kv_deleted:
                # The real answer keeps the envelope, with no data and the metadata.
                metadata["deletion_time"] = "2025-11-20T11:00:00.000000000Z"
                return 404, self._envelope({"data": None, "metadata": metadata})
            return 200, self._envelope({"data": self.kv[path], "metadata": metadata})
        if kind == "data" and request.method == "DELETE":
            if path in self.kv:
                self.kv_deleted.add(path)
            return 204, None
        if kind == "metadata" and request.method == "DELETE":
            self.kv.pop(path, None)
            self.kv_versions.pop(path, None)
            self.kv_deleted.discard(path)
            return 204, None
        return 405, {"errors": ["unsupported operation"]}

    def _kv1(self, request, key):
        # Version 1 knows no data/ or metadata/: they are part of the key.
        if request.method in ("POST", "PUT"):
            body = request.json
            if not isinstance(body, dict) or not body:
                return 400, {"errors": ["missing data fields"]}
            self.kv[key] = body
            return 204, None
        if request.method == "GET":
            if key not in self.kv:
                return 404, {"errors": []}
            answer = self._envelope(self.kv[key])
            answer["lease_duration"] = 2764800
            return 200, answer
        if request.method == "DELETE":
            self.kv.pop(key, None)
            return 204, None
        return 405, {"errors": ["unsupported operation"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--uninitialized", action="store_true")
    parser.add_argument("--sealed", action="store_true")
    parser.add_argument("--recovery-shares", type=int, default=5,
                        help="recovery shares of a server already initialized (0: none)")
    parser.add_argument("--recovery-keys", type=int,
                        help="keys in init's answer whatever was asked (a broken answer)")
    parser.add_argument("--reachable", action="append",
                        help="a HOST or HOST:PORT the server's own network reaches (default: all)")
    parser.add_argument("--standby-after-init", type=float, default=0)
    parser.add_argument("--kv-upgrade-window", type=float, default=0)
    parser.add_argument("--restore-delay", type=float, default=0.3,
                        help="seconds between a snapshot-force answer and the restored state")
    parser.add_argument("--foreign-seal", action="store_true",
                        help="seal itself after a restore, as a node with another static key does")
    parser.add_argument("--log")
    parser.add_argument("--version", default=CURRENT, help="the version the server reports")
    args = parser.parse_args()
    fake = FakeBao(initialized=not args.uninitialized, sealed=args.sealed, recovery_shares=args.recovery_shares,
                   recovery_keys=args.recovery_keys, log_file=args.log)
    if args.reachable is not None:
        fake.reachable = set(args.reachable)
    fake.standby_after_init = args.standby_after_init
    fake.kv_upgrade_window = args.kv_upgrade_window
    fake.version = args.version
    fake.restore_delay = args.restore_delay
    fake.foreign_seal = args.foreign_seal
    fake.start(port=args.port, host=args.host)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        fake.stop()


if __name__ == "__main__":
    os.environ.setdefault("PYTHONUNBUFFERED", "1")
    main()
