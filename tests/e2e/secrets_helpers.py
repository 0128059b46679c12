"""What the secrets-init tests share: the operator's token, one run on a
pseudo-terminal, and the writes a fake server received."""

import io

import pexpect

import prompts as ask

TOKEN = "s.operator"


class Wizard:
    """One secrets-init run on a pseudo-terminal, with everything it printed."""

    def __init__(self, sandbox, bao, *args, env=None):
        self.child = sandbox.spawn("secrets-init", "--addr", bao.addr, *args, env=env)
        self._log = io.StringIO()
        self.child.logfile_read = self._log

    def answer(self, prompt, text):
        self.child.expect_exact(prompt)
        self.child.sendline(text)
        return self

    def sign_in(self):
        return self.answer(ask.TOKEN, TOKEN)

    def finish(self):
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self

    @property
    def status(self):
        return self.child.exitstatus

    @property
    def output(self):
        return self._log.getvalue().replace("\r\n", "\n")


def writes(bao):
    """(path under secret/, request) of each KV write, in order."""
    return [(r.path[len("/v1/secret/data/"):], r) for r in bao.requests
            if r.method == "POST" and r.path.startswith("/v1/secret/data/")]


def write_env(sandbox, text, name="app.env"):
    path = sandbox.home / name
    path.write_text(text)
    return str(path)
