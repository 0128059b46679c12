"""Identity providers on loopback for the OIDC tests: the real `oidc-provider`
npm package, a tiny static discovery document, and a provider that moved."""

import json
import os
import shutil
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


from deploy_helpers import COLS, ROWS, Driven, attach_screen
from provider_install import install, provider_dir
import prompts as ask

# The admin policy setup-oidc writes, byte for byte.
ADMIN_POLICY = 'path "*" {\n  capabilities = ["create", "read", "update", "delete", "list", "sudo"]\n}'


class RealProvider:
    """`node provider.mjs`: an OpenID provider whose issuer is http://127.0.0.1:<port>.

    Its one client is `client_id`/`client_secret` with `redirect_uris`; each
    login of `accounts` ({"login": ["group", ...]}) signs in with those groups,
    any other login with none. restart() brings it back on the same port, so
    under the same issuer, with another client secret."""

    def __init__(self, client_id="keepctl-test", client_secret="unused",
                 redirect_uris=("http://localhost:8250/oidc/callback",), accounts=None, port=0):
        # Under ctest the install was made before any test; this only checks it.
        self.folder = install(provider_dir())
        self.client_id, self.client_secret = client_id, client_secret
        self.redirect_uris, self.accounts = list(redirect_uris), dict(accounts or {})
        self.process = None
        self._start(port)

    def _start(self, port):
        env = dict(os.environ, OIDC_PORT=str(port), OIDC_CLIENT_ID=self.client_id,
                   OIDC_CLIENT_SECRET=self.client_secret, OIDC_REDIRECT_URIS=",".join(self.redirect_uris),
                   OIDC_ACCOUNTS=json.dumps(self.accounts))
        self.process = subprocess.Popen([shutil.which("node") or "node", "provider.mjs"], cwd=self.folder, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening "):
            self.stop()
            raise RuntimeError(f"oidc-provider did not start: {line!r}")
        self.port = int(line.split()[1])
        self.issuer = f"http://127.0.0.1:{self.port}"

    def restart(self, client_secret):
        """The same provider, on the same port, whose client now takes `client_secret`."""
        self.stop()
        self.client_secret = client_secret
        self._start(self.port)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


# A self-signed CA certificate (P-256, valid until 2126) for settings that
# must hold a certificate the server can parse; nothing is signed with it.
TEST_CA_PEM = """-----BEGIN CERTIFICATE-----
MIIBezCCASGgAwIBAgIUD2644yVme58QmiXR9wX8caci3A4wCgYIKoZIzj0EAwIw
EjEQMA4GA1UEAwwHdGVzdC1jYTAgFw0yNzAxMDQxMTEyMDNaGA8yMTI2MTIxMTEx
MTIwM1owEjEQMA4GA1UEAwwHdGVzdC1jYTBZMBMGByqGSM49AgEGCCqGSM49AwEH
A0IABKRkR8kdrFcS4WdRdo1MMQHuxY1PF36gvZJkampWuY1Aq7G6u9nJmq5RfhQj
pSIXruK1y7BnyNLvb3Hyev79keSjUzBRMB0GA1UdDgQWBBT+zPKqxyoEUq2dxoCY
xxY21+Q7PjAfBgNVHSMEGDAWgBT+zPKqxyoEUq2dxoCYxxY21+Q7PjAPBgNVHRMB
Af8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIFb6iqyEmBtfcuSlBpFxonEbB54T
UXaqLp0/Ge+ceKghAiEAnLuhrpYb6JPaf7VXlSzauN2zEnZdkAMx+Rqe+BcgOzE=
-----END CERTIFICATE-----
"""


class StaticProvider:
    """Serves one discovery document naming itself as issuer (or `issuer` when given)."""

    def __init__(self, issuer=None):
        provider = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path != "/.well-known/openid-configuration":
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = json.dumps({"issuer": provider.issuer, "authorization_endpoint": provider.issuer + "/auth"}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.issuer = issuer or f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class RedirectingProvider:
    """Answers every request with a 302 to the same path under `target`, as a
    provider that moved does; `url` is where it listens."""

    def __init__(self, target):
        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(302)
                self.send_header("Location", target + self.path)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def rotate_root(child):
    """Answers yes to the offer to rotate the root token; an offer to revoke
    it instead fails at once rather than at a timeout."""
    offered = child.expect_exact([ask.ROTATE_ROOT, ask.REVOKE_ROOT])
    assert offered == 0, "revocation offered on a server without recovery keys"
    child.sendline("y")


def no_recovery_keys(bao):
    """Makes the fake server one initialized with 0 recovery shares: without
    recovery keys, the root token is to be rotated, not revoked. Its static
    seal still reports recovery_seal; only n and t say there are none."""
    bao.recovery_shares = bao.recovery_threshold = 0


def assert_configured(bao, issuer, group="platform admins"):
    """OIDC set up on the fake server: the provider, the admin policy, one role, the group bound once."""
    assert bao.oidc_config["oidc_discovery_url"] == issuer
    assert bao.policies["admin"] == ADMIN_POLICY
    assert set(bao.oidc_roles) == {"default"}
    names = [g["name"] for g in bao.groups.values()]
    assert names.count(group) == 1
    assert [a["name"] for a in bao.group_aliases.values()].count(group) == 1


class Run(Driven):
    """One keepctl run on a pseudo-terminal, with its rendered screen."""

    def __init__(self, sandbox, *args, env=None, cwd=None):
        self.child = sandbox.spawn(*args, rows=ROWS, cols=COLS, env=env, cwd=cwd, timeout=30)
        self.screen = attach_screen(self.child)

    @property
    def output(self):
        return self.screen.text().replace("\r\n", "\n")
