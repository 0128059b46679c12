"""A simulated Docker host for the deploy and init tests: a stand-in `docker`
whose `compose up -d` starts a fake OpenBao, a recording `sudo`, and a screen
renderer for what the pseudo-terminal showed."""

import json
import os
import signal
import socket
import time
from pathlib import Path

import pexpect
import pyte

HERE = Path(__file__).resolve().parent
DOCKER_STUB = HERE / "stubs" / "docker"
FAKEBAO = HERE / "fakebao.py"
ROWS, COLS = 50, 200
# The host checks deploy runs before it writes anything, in order.
PREFLIGHT = [["version"], ["compose", "version"], ["network", "inspect", "docker-shared"]]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def finish(child):
    """Waits for a keepctl process to end; its exit status."""
    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus


class DockerHost:
    """The stand-ins installed into one sandbox, and what they recorded."""

    def __init__(self, sandbox):
        self.sandbox = sandbox
        self.state_dir = sandbox.root / "docker-host"
        self.state_dir.mkdir()
        sandbox.add_program("docker", DOCKER_STUB.read_text())
        sandbox.add_stub("sudo")
        sandbox.env["KEEPCTL_DOCKER_STUB"] = str(self.state_dir)
        sandbox.env["KEEPCTL_FAKEBAO"] = str(FAKEBAO)

    def set(self, name, value):
        (self.state_dir / name).write_text(f"{value}\n")

    def docker_calls(self):
        return self._jsonl("docker.jsonl")

    def stack_calls(self):
        """The calls after the host checks: those that act on the stack."""
        return [c for c in self.docker_calls() if c["argv"] not in PREFLIGHT]

    def docker_envs(self):
        """The environment of each docker call, in call order."""
        return self._jsonl("docker.env.jsonl")

    def requests(self):
        return self._jsonl("requests.jsonl")

    def sudo_calls(self):
        return self.sandbox.stub_calls("sudo")

    def _jsonl(self, name):
        path = self.state_dir / name
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]

    def real(self):
        """`compose up -d` runs the real OpenBao server from the stack's files."""
        self.set("server", "real")
        return self

    def server_log(self, container):
        """What the real server of `container` wrote: (standard output, standard error)."""
        folder = self.state_dir / "run" / container
        return tuple((folder / name).read_text(errors="replace") if (folder / name).exists() else ""
                     for name in ("stdout", "stderr"))

    def containers(self):
        path = self.state_dir / "containers.json"
        return json.loads(path.read_text()) if path.exists() else {}

    def stop_servers(self):
        """Stops the servers that compose started, by their recorded ids, and
        waits for them: a real one still writing its data folder would race
        the removal of the test's files."""
        pids = self.state_dir / "pids"
        if not pids.exists():
            return
        started = [int(line) for line in pids.read_text().split()]
        for pid in started:
            try:
                os.killpg(pid, signal.SIGTERM)
            except (ProcessLookupError, PermissionError):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 15
        for pid in started:
            while time.monotonic() < deadline and Path(f"/proc/{pid}").exists():
                stat = Path(f"/proc/{pid}/stat").read_text() if Path(f"/proc/{pid}/stat").exists() else ""
                if not stat or stat.rsplit(")", 1)[1].split()[0] == "Z":
                    break
                time.sleep(0.05)


class Driven:
    """What every test does with a keepctl process on a pseudo-terminal (`self.child`):
    answer a prompt, wait for a text, wait for the end and take its exit status."""

    def answer(self, prompt, text):
        self.child.expect_exact(prompt)
        self.child.sendline(text)
        return self

    def expect(self, text):
        self.child.expect_exact(text)
        return self

    def finish(self):
        return finish(self.child)


class Screen:
    """Everything a pseudo-terminal received, rendered as a terminal shows it."""

    def __init__(self):
        self.raw = []

    def write(self, text):
        self.raw.append(text)

    def flush(self):
        pass

    def text(self):
        return "".join(self.raw)

    def lines(self):
        screen = pyte.Screen(COLS, ROWS)
        stream = pyte.ByteStream(screen)
        stream.feed(self.text().encode("utf-8"))
        return [line.rstrip() for line in screen.display]

    def shows(self, needle):
        return any(needle in line for line in self.lines())


def attach_screen(child):
    screen = Screen()
    child.logfile_read = screen
    return screen
