"""Shared fixtures: an isolated home per test, recording stand-in programs,
fake OpenBao servers and identity providers on loopback."""

import fcntl
import hashlib
import json
import os
import select
import shutil
import subprocess
import sys
import termios
import textwrap
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pexpect
import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from fakebao import FakeBao  # noqa: E402
from oidc_helpers import RealProvider, StaticProvider  # noqa: E402
from secrets_helpers import TOKEN  # noqa: E402
from realbao import CURRENT, RealBao  # noqa: E402
from deploy_helpers import DockerHost  # noqa: E402

REPO = HERE.parent.parent
KEEPCTL = os.environ.get("KEEPCTL_BIN") or str(REPO / "build" / "keepctl")
DRIVERS = os.environ.get("KEEPCTL_DRIVERS") or str(REPO / "build" / "tests" / "drivers")
PYTHON = "/usr/bin/python3"

# keepctl's bounds on waits for parties that may never answer, in seconds, as
# it has them by default, and the short ones every run here gets instead
# through KEEPCTL_TIMEOUTS. One test per bound runs with DEFAULT_BOUNDS_ENV
# and proves the default; every other wait is a short one.
DEFAULT_BOUNDS = {"discovery": 30, "clipboard": 10, "status-probe": 3, "menu-probe": 2, "signal-hold": 10,
                  "group-list": 15, "server-ready": 30}
SHORT_BOUNDS = {"discovery": 3, "clipboard": 3, "status-probe": 1, "menu-probe": 1, "signal-hold": 2,
                "group-list": 2, "server-ready": 3}
DEFAULT_BOUNDS_ENV = {"KEEPCTL_TIMEOUTS": None}
# How far past its bound a wait may end: start-up and the steps around it.
ROUGHLY = 2

# A stand-in program: records argv, stdin and cwd as one JSON line (and its
# environment as one line of <log>.env), prints the configured output and
# exits with the configured status.
STUB_TEMPLATE = textwrap.dedent("""\
    #!{python}
    import json, os, sys
    data = sys.stdin.read() if not sys.stdin.isatty() else ""
    with open({log!r}, "a", encoding="utf-8") as log:
        log.write(json.dumps({{"argv": sys.argv[1:], "stdin": data, "cwd": os.getcwd()}}) + "\\n")
    with open({log!r} + ".env", "a", encoding="utf-8") as log:
        log.write(json.dumps(dict(os.environ)) + "\\n")
    sys.stdout.write({stdout!r})
    plan = {plan!r}
    if plan:
        # One step per call (the last repeats): an exit status, or "hang" to
        # stay until whoever started it is gone.
        with open({log!r}, encoding="utf-8") as log:
            step = plan[min(sum(1 for _ in log), len(plan)) - 1]
        if step == "hang":
            import time
            parent = os.getppid()
            while os.getppid() == parent:
                time.sleep(0.1)
        sys.exit(0 if step == "hang" else int(step))
    sys.exit({exit_code})
""")


class Sandbox:
    """A private home, configuration folder and PATH for one test."""

    def __init__(self, root: Path):
        self.root = root
        self.home = root / "home"
        self.config_home = root / "config"
        self.bin = root / "bin"
        self.logs = root / "stub-logs"
        for folder in (self.home, self.config_home, self.bin, self.logs):
            folder.mkdir(parents=True, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("BAO_ADDR", "BAO_TOKEN")}
        env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "PATH": f"{self.bin}:/usr/bin:/bin",
            "TERM": "xterm",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "KEEPCTL_TIMEOUTS": ",".join(f"{key}={seconds}s" for key, seconds in SHORT_BOUNDS.items()),
        })
        self.env = env

    # ---- running keepctl ------------------------------------------------

    def _env(self, extra):
        env = dict(self.env)
        if extra:
            for key, value in extra.items():
                if value is None:
                    env.pop(key, None)
                else:
                    env[key] = value
        return env

    def run(self, *args, input=None, cwd=None, env=None, timeout=30, program=None):
        """Runs keepctl with args; stdin from `input` or /dev/null."""
        return subprocess.run(
            [program or KEEPCTL, *args],
            input=input,
            stdin=None if input is not None else subprocess.DEVNULL,
            capture_output=True,
            text=True,
            cwd=cwd or self.home,
            env=self._env(env),
            timeout=timeout,
        )

    def run_typed(self, *args, input="", cwd=None, env=None, timeout=30):
        """Runs keepctl with its answers typed ahead on a terminal: standard input, and the
        controlling terminal of a new session; standard output and error go into pipes.
        The result's .terminal is what the terminal showed (questions, echoed answers)."""
        master, slave = os.openpty()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        try:
            os.write(master, input.encode())
            result = subprocess.run([KEEPCTL, *args], stdin=slave, capture_output=True, text=True,
                                    cwd=cwd or self.home, env=self._env(env), timeout=timeout,
                                    preexec_fn=take_terminal)
            shown = b""
            while select.select([master], [], [], 0.1)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            result.terminal = shown.decode(errors="replace").replace("\r\n", "\n")
            return result
        finally:
            os.close(slave)
            os.close(master)

    def spawn(self, *args, cwd=None, env=None, rows=50, cols=200, program=None, timeout=15):
        """Starts keepctl on a pseudo-terminal."""
        child = pexpect.spawn(
            program or KEEPCTL,
            list(args),
            cwd=str(cwd or self.home),
            env=self._env(env),
            encoding="utf-8",
            codec_errors="replace",
            dimensions=(rows, cols),
            timeout=timeout,
        )
        # pexpect pauses 50 ms before every send, for programs that switch echo
        # off only after showing a password prompt. keepctl and its drivers
        # switch it off before, and the tests answer a prompt only once it
        # shows, so for them the pause only slows every answer. Shells keep it:
        # their line editing and job control settle after the prompt.
        if Path(program or KEEPCTL).name not in ("bash", "sh"):
            child.delaybeforesend = None
        return child

    # ---- configuration and stacks ---------------------------------------

    @property
    def config_path(self) -> Path:
        return self.config_home / "keepctl" / "config.yaml"

    def write_config(self, values: dict):
        self.config_path.parent.mkdir(parents=True, exist_ok=True)
        lines = [f"{key}: {json.dumps(str(value))}" for key, value in values.items()]
        self.config_path.write_text("\n".join(lines) + "\n" if lines else "{}\n")

    def read_config(self) -> dict:
        if not self.config_path.exists():
            return {}
        result = {}
        for line in self.config_path.read_text().splitlines():
            if ":" not in line or line.strip() in ("{}", ""):
                continue
            key, _, value = line.partition(":")
            value = value.strip()
            if value.startswith('"') or value.startswith("'"):
                value = value[1:-1]
            result[key.strip()] = value
        return result

    def make_stack(self, stacks_dir, name, port, site_url=None, image=None):
        folder = Path(stacks_dir) / ("openbao" if not name else f"openbao-{name}")
        (folder / "config").mkdir(parents=True, exist_ok=True)
        (folder / "docker-compose.yml").write_text(
            "services:\n  openbao:\n" + (f"    image: {image}\n" if image else "") + "    ports:\n"
            + (f"      - {port}:8200\n" if port else ""))
        if site_url is not None:
            (folder / "config" / "bao.hcl").write_text(f'api_addr     = "{site_url}"\n')
        return folder

    def cache_token(self, addr, token, expires_in=3600):
        """Writes a token cache entry the way keepctl stores it; returns its path."""
        folder = self.config_home / "keepctl" / "tokens"
        folder.mkdir(parents=True, exist_ok=True, mode=0o700)
        expires = datetime.now(timezone.utc) + timedelta(seconds=expires_in)
        entry = {"token": token, "expires": expires.strftime("%Y-%m-%dT%H:%M:%SZ"), "addr": addr}
        path = folder / (hashlib.sha256(addr.encode()).digest()[:8].hex() + ".json")
        path.write_text(json.dumps(entry, separators=(",", ":")))
        path.chmod(0o600)
        return path

    # ---- stand-in programs ----------------------------------------------

    def add_stub(self, name, exit_code=0, stdout="", plan=None):
        """`plan`, when given, decides each call in turn: an exit status, or "hang"."""
        path = self.bin / name
        path.write_text(STUB_TEMPLATE.format(python=PYTHON, log=str(self.logs / f"{name}.jsonl"),
                                             stdout=stdout, exit_code=int(exit_code),
                                             plan=list(plan) if plan else None))
        path.chmod(0o755)
        return path

    def add_program(self, name, text):
        """Installs an arbitrary executable script as `name`."""
        path = self.bin / name
        path.write_text(text)
        path.chmod(0o755)
        return path

    def stub_envs(self, name):
        """The environment of each call of the stand-in, in call order."""
        log = self.logs / f"{name}.jsonl.env"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines() if line.strip()]

    def stub_calls(self, name):
        log = self.logs / f"{name}.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines() if line.strip()]


@pytest.fixture
def sandbox(tmp_path):
    return Sandbox(tmp_path)


@pytest.fixture
def host(sandbox):
    """The sandbox as a Docker host: the stand-in docker (and sudo), the
    servers its `compose up` started stopped after the test. A file that needs
    more of it (the real server, a stack in use) overrides this fixture,
    asking for it by the same name."""
    docker_host = DockerHost(sandbox)
    yield docker_host
    docker_host.stop_servers()


@pytest.fixture
def fakebao_factory():
    servers = []

    def make(**kwargs):
        server = FakeBao(**kwargs).start()
        servers.append(server)
        return server

    yield make
    for server in servers:
        server.stop()


@pytest.fixture
def fakebao(fakebao_factory):
    return fakebao_factory()


@pytest.fixture
def bao(fakebao):
    """A fake server ready for secrets-init: KV v2 at secret/ and TOKEN with the admin policy."""
    fakebao.mounts["secret/"] = {"type": "kv", "accessor": "kv_0a1b2c3d", "options": {"version": "2"}}
    fakebao.add_token(TOKEN, ["admin"], 3600)
    return fakebao


@pytest.fixture
def oidc_configured(fakebao, idp):
    """A fake server whose OIDC setup is done, for rotate-oidc: s.admin may rotate."""
    fakebao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    fakebao.oidc_config = {"oidc_discovery_url": idp.issuer, "oidc_client_id": "keepctl",
                           "oidc_client_secret": "old", "default_role": "default"}
    fakebao.oidc_roles["default"] = {"role_type": "oidc", "user_claim": "sub", "groups_claim": "groups",
                                     "policies": "default", "allowed_redirect_uris": [f"{fakebao.addr}/callback"]}
    fakebao.add_token("s.admin", ["admin"], 3600)
    return fakebao


@pytest.fixture
def real_bao_factory(tmp_path):
    """Makes real OpenBao servers (uninitialized, started), stopped after the test."""
    servers = []

    def make(version=CURRENT, **kwargs):
        server = RealBao(tmp_path / f"real-bao-{len(servers)}", version, **kwargs)
        servers.append(server)
        return server.start()

    yield make
    for server in servers:
        server.stop()


@pytest.fixture
def real_bao(real_bao_factory):
    """A real OpenBao server of the current pin, initialized (5 recovery shares, 3 needed),
    with KV v2 at secret/."""
    server = real_bao_factory()
    server.init()
    server.enable_kv()
    return server


@pytest.fixture
def idp():
    """A static discovery document on loopback."""
    provider = StaticProvider()
    yield provider
    provider.stop()


@pytest.fixture(scope="session")
def real_provider():
    """The real oidc-provider package on loopback, one for the whole run."""
    provider = RealProvider()
    yield provider
    provider.stop()


@pytest.fixture
def keepctl_bin():
    return KEEPCTL


@pytest.fixture
def drivers_dir():
    return Path(DRIVERS)


def which(program):
    return shutil.which(program)
