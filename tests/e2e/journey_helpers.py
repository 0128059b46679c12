"""What the whole-journey tests share: one keepctl process on a pseudo-terminal
rendered by a terminal emulator with scrollback, and the checks made on a
process or a host once a run is over."""

import json
import os
import urllib.request

import pyte

from deploy_helpers import COLS, ROWS, Driven
import prompts as ask


class Terminal:
    """A terminal emulator with scrollback, fed with everything the pseudo-terminal printed."""

    def __init__(self, rows):
        self.raw = []
        self.screen = pyte.HistoryScreen(COLS, rows, history=100000)
        self.stream = pyte.Stream(self.screen)

    def write(self, text):
        self.raw.append(text)
        self.stream.feed(text)

    def flush(self):
        pass

    def transcript(self):
        return "".join(self.raw).replace("\r\n", "\n")

    def lines(self):
        """Scrollback then the visible screen, as rendered."""
        def render(line):
            return "".join(line[x].data for x in range(COLS)).rstrip()
        return [render(line) for line in self.screen.history.top] + [line.rstrip() for line in self.screen.display]

    def text(self):
        return "\n".join(self.lines())

    def scrollback(self):
        return "\n".join(self.lines()[:len(self.screen.history.top)])


class Session(Driven):
    """One keepctl process on a pseudo-terminal, rendered into a Terminal."""

    def __init__(self, sandbox, *args, cwd, rows=ROWS, program=None, env=None):
        self.child = sandbox.spawn(*args, cwd=cwd, env=env, rows=rows, cols=COLS, timeout=60, program=program)
        self.terminal = Terminal(rows)
        self.child.logfile_read = self.terminal


def core_protection(pid):
    """The core-file limit and, where it can be seen, the dumpable flag of a waiting process."""
    limits = open(f"/proc/{pid}/limits", encoding="utf-8").read()
    core = next(line for line in limits.splitlines() if line.startswith("Max core file size"))
    assert core.split()[4:6] == ["0", "0"], core
    # A process that is not dumpable has its /proc entries owned by root; only
    # visible when the test itself does not run as root.
    if os.geteuid() != 0:
        assert os.stat(f"/proc/{pid}/status").st_uid == 0


def mint_operator_token(addr, root):
    """What signing in through the web UI gives the operator: a token of its own with the admin policy."""
    request = urllib.request.Request(addr + "/v1/auth/token/create", method="POST",
                                     data=json.dumps({"policies": ["admin"], "no_parent": True}).encode(),
                                     headers={"X-Vault-Token": root, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())["auth"]["client_token"]


def files_under(*roots):
    for root in roots:
        for path in root.rglob("*"):
            if path.is_file() and not path.is_symlink():
                yield path


def configure_oidc_and_import(run, provider, port, root, client_secret, env_file):
    """Answers the OIDC setup from its discovery URL on, and the secrets-init it hands
    over to, as an operator who signs in through the web UI while "Continue?" waits:
    admin group bound, examples removed, root token revoked, env_file imported into
    project shop, prod. Returns the operator's own token."""
    run.answer(ask.DISCOVERY_URL, provider.issuer).answer(ask.CLIENT_ID, "keepctl")
    run.answer(ask.CLIENT_SECRET, client_secret)
    run.answer(ask.ADMIN_GROUP, "platform admins")
    run.expect(ask.CONTINUE)
    operator = mint_operator_token(f"http://127.0.0.1:{port}", root)
    run.child.sendline("")
    run.answer(ask.REMOVE_EXAMPLES, "y")
    run.answer(ask.REVOKE_ROOT, "y")
    run.answer(ask.CONFIRM_REVOKE, "y")
    run.answer(ask.SECRETS_NOW, "").answer(ask.TOKEN, operator)
    run.answer(ask.ORGANIZATION, "").answer(ask.PROJECT, "shop")
    run.answer(ask.ENVIRONMENTS, "prod")
    run.answer(ask.IMPORT_METHOD, "").answer(ask.ENV_FILE, str(env_file))
    run.answer(ask.WRITE, "")
    return operator


def operator_host(sandbox, env_values):
    """The sandbox as an operator's host: a work folder, a private TMPDIR, a recording
    clipboard program, and a .env file of env_values kept outside all of them (so the
    audit can look through those). Returns (work, tmp, env_file)."""
    work = sandbox.root / "work"
    tmp = sandbox.root / "tmp"
    inputs = sandbox.root / "inputs"
    for folder in (work, tmp, inputs):
        folder.mkdir()
    sandbox.env["TMPDIR"] = str(tmp)
    sandbox.add_stub("wl-copy")
    env_file = inputs / "shop.env"
    env_file.write_text("".join(f"{k}={v}\n" for k, v in env_values.items()))
    return work, tmp, env_file
