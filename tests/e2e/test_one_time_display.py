"""One-time secrets (init's credentials, a new root token, a new OIDC client
secret) reach only a terminal and are really erased there: on narrow and
short terminals, with standard output piped away, with no terminal at all,
and when a signal ends the wait for the operator's answer."""

import os
import re
import signal
import subprocess
from pathlib import Path

import pexpect
import pyte
import pytest

from conftest import KEEPCTL
from oidc_helpers import no_recovery_keys, rotate_root
import prompts as ask

INIT_UNSAVED = "\nAborting. The keys above are still in your terminal scrollback.\nSave them before closing this terminal!\n"


class Terminal:
    """A pseudo-terminal's screen with scrollback, as an emulator shows it."""

    def __init__(self, cols, rows):
        self.screen = pyte.HistoryScreen(cols, rows, history=10000)
        self.stream = pyte.Stream(self.screen)
        self.raw = []

    def write(self, text):
        self.raw.append(text)
        self.stream.feed(text)

    def flush(self):
        pass

    def rows(self):
        """Scrollback first, then the screen: every row a person could scroll to."""
        cols = self.screen.columns
        history = ["".join(line[x].data for x in range(cols)) for line in self.screen.history.top]
        return history + list(self.screen.display)

    def text(self):
        # Wrapped rows are joined back, so a secret cut at the margin is found whole.
        return "".join(self.rows())

    def transcript(self):
        return "".join(self.raw).replace("\r\n", "\n")


def spawn(sandbox, args, cols, rows, program=KEEPCTL):
    child = pexpect.spawn(program, list(args), cwd=str(sandbox.home), env=sandbox._env(None), encoding="utf-8",
                          codec_errors="replace", dimensions=(rows, cols), timeout=30)
    terminal = Terminal(cols, rows)
    child.logfile_read = terminal
    return child, terminal


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    return child


def pieces(secret, size=8):
    return {secret[i:i + size] for i in range(0, max(1, len(secret) - size + 1))}


def shows_any(terminal_text, secrets):
    """True when any 8-character piece of any secret is on the screen or in the scrollback."""
    return any(piece in terminal_text for secret in secrets for piece in pieces(secret))


def credentials_of(transcript):
    token = re.search(r"Root Token: (\S+)", transcript).group(1)
    keys = re.findall(r"║    Key \d: (\S+)", transcript)
    return [token, *keys]


@pytest.fixture
def uninitialized(fakebao_factory):
    return fakebao_factory(initialized=False)


# ---- narrow and short terminals ---------------------------------------------------


SIZES = [pytest.param(50, 50, id="50-columns"), pytest.param(80, 14, id="14-rows"),
         pytest.param(40, 12, id="40x12")]


@pytest.mark.parametrize("cols,rows", SIZES)
def test_init_credentials_leave_neither_screen_nor_scrollback(sandbox, uninitialized, cols, rows):
    child, terminal = spawn(sandbox, ["init", "--addr", uninitialized.addr], cols, rows)
    child.expect_exact("[y/N] ")
    secrets = credentials_of(terminal.transcript())
    assert len(secrets) == 6
    assert all(shows_any(terminal.text(), [s]) for s in secrets)
    child.sendline("y")
    child.expect_exact(ask.CONFIGURE_OIDC_NOW)
    assert not shows_any(terminal.text(), secrets), "\n".join(terminal.rows())
    # Nothing of the erased part stays anywhere, its title row included.
    assert "SAVE THESE NOW" not in terminal.text()
    assert any("[credentials cleared from terminal]" in row for row in terminal.rows())
    child.sendline("n")
    assert finish(child).exitstatus == 0


def at_the_root_token_question(sandbox, fakebao, idp, cols, rows):
    """setup-oidc run up to the question after the new root token is shown."""
    no_recovery_keys(fakebao)
    child, terminal = spawn(sandbox, ["setup-oidc", "--addr", fakebao.addr, "--discovery-url", idp.issuer,
                                      "--client-id", "keepctl", "--admin-group", "ops"], cols, rows)
    for prompt, answer in [(ask.ROOT_TOKEN, "root-token"), (ask.CLIENT_SECRET, "s3cret"),
                           (ask.CONTINUE, "y"), (ask.REMOVE_EXAMPLES, "")]:
        child.expect_exact(prompt)
        child.sendline(answer)
    rotate_root(child)
    child.expect_exact(ask.SAVED_NEW_ROOT)
    return child, terminal


@pytest.mark.parametrize("cols,rows", SIZES)
def test_new_root_token_leaves_neither_screen_nor_scrollback(sandbox, fakebao, idp, cols, rows):
    child, terminal = at_the_root_token_question(sandbox, fakebao, idp, cols, rows)
    token = re.search(r"New Root Token: (\S+)", terminal.transcript()).group(1)
    assert shows_any(terminal.text(), [token])
    child.sendline("y")
    child.expect_exact(ask.SECRETS_NOW)
    assert not shows_any(terminal.text(), [token]), "\n".join(terminal.rows())
    assert "SAVE THIS NOW" not in terminal.text()
    assert any("[new token cleared from terminal]" in row for row in terminal.rows())
    child.sendline("n")
    assert finish(child).exitstatus == 0


@pytest.mark.parametrize("cols,rows", SIZES)
def test_new_client_secret_leaves_neither_screen_nor_scrollback(sandbox, oidc_configured, cols, rows):
    child, terminal = spawn(sandbox, ["rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false"], cols, rows)
    child.expect_exact(ask.OPENBAO_TOKEN)
    child.sendline("s.admin")
    child.expect_exact(ask.DONE_PASTING)
    secret = oidc_configured.oidc_config["oidc_client_secret"]
    assert shows_any(terminal.text(), [secret])
    child.sendline("done")
    assert finish(child).exitstatus == 0
    assert not shows_any(terminal.text(), [secret]), "\n".join(terminal.rows())
    assert "New OIDC client secret:" not in terminal.text()
    assert any("[secret cleared from terminal]" in row for row in terminal.rows())


# End of input (Ctrl-D) at a saved-question is no answer: nothing is erased or
# claimed to be, the warning stays, and the run fails naming the question.
def test_end_of_input_at_the_init_question_erases_nothing(sandbox, uninitialized):
    child, terminal = spawn(sandbox, ["init", "--addr", uninitialized.addr], 80, 40)
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)
    secrets = credentials_of(terminal.transcript())
    child.sendeof()
    assert finish(child).exitstatus == 1
    assert all(shows_any(terminal.text(), [s]) for s in secrets)
    transcript = terminal.transcript()
    assert "cleared" not in transcript and "\x1b[A" not in transcript
    assert INIT_UNSAVED in transcript
    assert ('Error: no answer to "Have you saved the recovery keys and root token?": end of input\n'
            in transcript)
    assert ("POST", "/v1/sys/mounts/secret") not in [(r.method, r.path) for r in uninitialized.requests]


def test_end_of_input_at_the_client_secret_question_erases_nothing(sandbox, oidc_configured):
    child, terminal = spawn(sandbox, ["rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false"], 200, 40)
    child.expect_exact(ask.OPENBAO_TOKEN)
    child.sendline("s.admin")
    child.expect_exact(ask.DONE_PASTING)
    child.sendeof()
    assert finish(child).exitstatus == 1
    secret = oidc_configured.oidc_config["oidc_client_secret"]
    assert shows_any(terminal.text(), [secret])
    transcript = terminal.transcript()
    assert "cleared" not in transcript and "\x1b[A" not in transcript
    assert "\n  The secret is still in your terminal scrollback.\n" in transcript
    assert 'Error: no answer to "Type \'done\' after pasting the secret": end of input\n' in transcript


# A terminal that cannot move its cursor cannot erase: nothing may claim it did.
NOT_CLEARED = ("  [the screen could not be cleared: this terminal cannot move its cursor.\n"
               "   Clear the screen and its scrollback yourself now.]\n")


def test_dumb_terminal_keeps_init_credentials_and_says_so(sandbox, uninitialized):
    sandbox.env["TERM"] = "dumb"
    child, terminal = spawn(sandbox, ["init", "--addr", uninitialized.addr], 80, 40)
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)
    child.sendline("y")
    child.expect_exact(ask.CONFIGURE_OIDC_NOW)
    child.sendline("n")
    assert finish(child).exitstatus == 0
    transcript = terminal.transcript()
    assert "[credentials cleared from terminal]" not in transcript and "\x1b[" not in transcript
    assert NOT_CLEARED in transcript


def test_dumb_terminal_keeps_the_client_secret_and_says_so(sandbox, oidc_configured):
    sandbox.env["TERM"] = "dumb"
    child, terminal = spawn(sandbox, ["rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false"], 200, 40)
    child.expect_exact(ask.OPENBAO_TOKEN)
    child.sendline("s.admin")
    child.expect_exact(ask.DONE_PASTING)
    child.sendline("done")
    assert finish(child).exitstatus == 0
    transcript = terminal.transcript()
    assert "[secret cleared from terminal]" not in transcript and "\x1b[" not in transcript
    assert NOT_CLEARED in transcript


# ---- standard output piped away ---------------------------------------------------


def piped(sandbox, args, out, env=""):
    """keepctl on a pseudo-terminal (its controlling terminal), standard output into a pipe to a file."""
    command = env + " ".join(f"'{a}'" for a in [KEEPCTL, *args]) + f" | cat > '{out}'"
    return spawn(sandbox, ["-c", command], 80, 40, program="/bin/sh")


def test_piped_init_shows_credentials_on_the_terminal_only(sandbox, uninitialized):
    out = sandbox.root / "init.log"
    child, terminal = piped(sandbox, ["init", "--addr", uninitialized.addr], out)
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)
    secrets = credentials_of(terminal.transcript())
    child.sendline("y")
    child.expect_exact("[credentials cleared from terminal]")
    child.expect_exact(ask.CONFIGURE_OIDC_NOW)  # asked on the terminal, not into the pipe
    child.sendline("n")
    assert finish(child).exitstatus == 0
    assert not shows_any(terminal.text(), secrets)
    log = out.read_text()
    assert not shows_any(log, secrets)
    assert "\x1b" not in log and "cleared" not in log
    assert "  [credentials shown on the terminal only, not written to standard output]\n" in log
    assert "Initialization complete!" in log
    assert ask.CONFIGURE_OIDC_NOW.strip() not in log


# Standard output piped away and a terminal present: the questions, the
# hidden token prompt included, are asked on the terminal, not into the pipe.
def test_piped_rotation_asks_on_the_terminal(sandbox, oidc_configured):
    out = sandbox.root / "rotate.log"
    child, terminal = piped(sandbox, ["rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false"], out)
    child.expect_exact(ask.OPENBAO_TOKEN)
    child.sendline("s.admin")
    child.expect_exact(ask.DONE_PASTING)
    child.sendline("done")
    assert finish(child).exitstatus == 0
    log = out.read_text()
    assert ask.OPENBAO_TOKEN.strip() not in log and ask.DONE_PASTING.strip() not in log
    assert "s.admin" not in log and "s.admin" not in terminal.transcript()
    assert "  OIDC secret rotated in OpenBao.\n" in log


def test_piped_rotation_shows_the_secret_on_the_terminal_only(sandbox, oidc_configured):
    out = sandbox.root / "rotate.log"
    # The token prompt would go to the pipe: the token comes from the environment.
    child, terminal = piped(sandbox, ["rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false"], out,
                            env="BAO_TOKEN=s.admin ")
    child.expect_exact(ask.DONE_PASTING)
    secret = oidc_configured.oidc_config["oidc_client_secret"]
    assert shows_any(terminal.text(), [secret])
    child.sendline("done")
    assert finish(child).exitstatus == 0
    assert not shows_any(terminal.text(), [secret])
    log = out.read_text()
    assert not shows_any(log, [secret])
    assert "cleared" not in log and "\x1b" not in log
    assert "  OIDC secret rotated in OpenBao.\n  [new OIDC client secret shown on the terminal only" in log


def no_terminal(sandbox, *args, input=None, env=None):
    """keepctl in a new session (no controlling terminal), standard output and error into pipes."""
    return subprocess.run([KEEPCTL, *args], input=input, stdin=None if input is not None else subprocess.DEVNULL,
                          capture_output=True, text=True, env=sandbox._env(env), cwd=sandbox.home, timeout=30,
                          start_new_session=True)


WAY_OUT = "run this in a terminal, or pass --credentials-to-stdout to write them to standard output"


def test_without_any_terminal_init_refuses_before_changing_the_server(sandbox, uninitialized):
    result = no_terminal(sandbox, "init", "--addr", uninitialized.addr, input="y\nn\n")
    assert result.returncode == 1
    assert result.stderr.startswith(f"Error: no terminal to show the credentials on: {WAY_OUT}\n"), result.stderr
    assert "Root Token" not in result.stdout
    # Only reads: the release check's seal status, then init's own check.
    assert [(r.method, r.path) for r in uninitialized.requests] == [("GET", "/v1/sys/seal-status"),
                                                                     ("GET", "/v1/sys/init")]


def test_without_any_terminal_the_flag_sends_credentials_out_with_a_warning(sandbox, uninitialized):
    result = no_terminal(sandbox, "init", "--addr", uninitialized.addr, "--credentials-to-stdout", input="y\nn\n")
    assert result.returncode == 0, result.stderr
    secrets = credentials_of(result.stdout)
    assert len(secrets) == 6  # the caller chose to have them there
    assert "cleared" not in result.stdout and "\x1b" not in result.stdout
    assert result.stderr == ("  Warning: no terminal to show the credentials on: they go to standard output and "
                             "cannot be erased from it.\n")
    assert "Initialization complete!" in result.stdout


def test_without_any_terminal_rotate_oidc_refuses_before_changing_the_secret(sandbox, oidc_configured):
    before = dict(oidc_configured.oidc_config)
    result = no_terminal(sandbox, "rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false",
                         env={"BAO_TOKEN": "s.admin"})
    assert result.returncode == 1
    assert result.stderr.startswith(f"Error: no terminal to show the new OIDC client secret on: {WAY_OUT}\n")
    assert oidc_configured.oidc_config == before
    assert not [r for r in oidc_configured.requests if r.method != "GET"]
    # With the flag, the secret goes to standard output, and the done-question is answered there.
    result = no_terminal(sandbox, "rotate-oidc", "--addr", oidc_configured.addr, "--clipboard=false",
                         "--credentials-to-stdout", input="done\n", env={"BAO_TOKEN": "s.admin"})
    assert result.returncode == 0, result.stderr
    assert oidc_configured.oidc_config["oidc_client_secret"] in result.stdout


# ---- signals at the question -------------------------------------------------------


def send(child, sig):
    if sig == signal.SIGINT:
        child.sendintr()  # Ctrl-C on the terminal
    else:
        os.kill(child.pid, sig)


SIGNALS = [pytest.param(s, id=s.name) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]


@pytest.mark.parametrize("sig", SIGNALS)
def test_signal_at_the_init_question_warns_and_ends_by_it(sandbox, uninitialized, sig):
    child, terminal = spawn(sandbox, ["init", "--addr", uninitialized.addr], 80, 40)
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)
    send(child, sig)
    child.expect_exact("Save them before closing this terminal!")
    finish(child)
    assert child.signalstatus == sig, (child.exitstatus, child.signalstatus)
    assert INIT_UNSAVED in terminal.transcript().replace("^C", "")
    assert ("POST", "/v1/sys/mounts/secret") not in [(r.method, r.path) for r in uninitialized.requests]


@pytest.mark.parametrize("sig", SIGNALS)
def test_signal_at_the_root_token_question_warns_and_ends_by_it(sandbox, fakebao, idp, sig):
    child, terminal = at_the_root_token_question(sandbox, fakebao, idp, 80, 40)
    send(child, sig)
    child.expect_exact("  Old root token is still active (not revoked).")
    finish(child)
    assert child.signalstatus == sig
    assert ("\n  The token is still in your terminal scrollback.\n  Save it before closing this terminal!\n"
            "  Old root token is still active (not revoked).\n") in terminal.transcript()
    assert "root-token" in fakebao.tokens  # not revoked


@pytest.mark.parametrize("sig", SIGNALS)
def test_signal_at_the_client_secret_question_warns_and_keeps_echo(sandbox, oidc_configured, sig):
    # Under a shell that reports the terminal's mode once keepctl has ended.
    command = f"'{KEEPCTL}' rotate-oidc --addr {oidc_configured.addr} --clipboard=false; echo \"ENDED $?\"; stty -a"
    child, terminal = spawn(sandbox, ["-c", command], 200, 40, program="/bin/sh")
    child.expect_exact(ask.OPENBAO_TOKEN)
    child.sendline("s.admin")
    child.expect_exact(ask.DONE_PASTING)
    # To keepctl alone: Ctrl-C would end the shell as well.
    keepctl = int(Path(f"/proc/{child.pid}/task/{child.pid}/children").read_text().split()[0])
    os.kill(keepctl, sig)
    child.expect_exact("  Clear it once it is in your identity provider!")
    child.expect(r"ENDED (\d+)")
    assert int(child.match.group(1)) == 128 + sig
    child.expect(pexpect.EOF)
    modes = terminal.transcript().split("ENDED")[1]
    assert re.search(r"(?<![-\w])echo(?![\w])", modes), modes
    assert "\n  The secret is still in your terminal scrollback.\n" in terminal.transcript()
