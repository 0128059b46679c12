"""Prompts and one-time delivery on a real pseudo-terminal, through a small
driver program that runs one operation the way keepctl does."""

import io
import os
import re
import signal
from pathlib import Path

import pexpect
import pyte
import pytest

from conftest import DRIVERS

DRIVER = str(Path(DRIVERS) / "prompt_driver")
SHOWN_VALUE = "drv-shown-once-5e1f"  # the value the driver's display mode shows

# Runs the driver under a shell that survives the driver's signals, then
# reports its exit status and the terminal's modes from the same terminal.
THEN_STTY = 'trap : INT TERM HUP; "$0" "$@"; echo "STATUS:$?"; /bin/stty -a'


def spawn_then_stty(sandbox, *args):
    return sandbox.spawn("-c", THEN_STTY, DRIVER, *args, program="/bin/bash")


def finish(child):
    """Waits for the shell to end; returns everything printed since the last match."""
    child.expect(pexpect.EOF)
    return child.before


def echo_is_on(stty_output):
    flags = set(re.split(r"[\s;]+", stty_output))
    assert "echo" in flags or "-echo" in flags, stty_output
    return "echo" in flags


def driver_pid(child):
    child.expect(r"PID:(\d+)")
    return int(child.match.group(1))


def test_hidden_answer_is_not_echoed_and_echo_comes_back(sandbox):
    child = spawn_then_stty(sandbox, "hidden", "Token: ")
    driver_pid(child)
    child.expect_exact("Token: ")
    child.send("  Typed-Hidden-42 \r")
    child.expect(r"HIDDEN-HEX:([0-9a-f]*)")
    shown = child.before
    assert bytes.fromhex(child.match.group(1)).decode() == "  Typed-Hidden-42 "
    # Nothing typed shows, and the prompt's line was ended for the next output.
    assert "Typed-Hidden" not in shown
    assert shown == "\r\n"
    child.expect(r"STATUS:(\d+)")
    assert child.match.group(1) == "0"
    assert echo_is_on(finish(child))


def kill_with(sig):
    def send(child, pid):
        os.kill(pid, sig)
    return send


@pytest.mark.parametrize("interrupt, status", [
    (lambda child, pid: child.send("\x03"), 128 + signal.SIGINT),
    (kill_with(signal.SIGTERM), 128 + signal.SIGTERM),
    (kill_with(signal.SIGHUP), 128 + signal.SIGHUP),
], ids=["ctrl-c", "sigterm", "sighup"])
def test_signal_at_hidden_prompt_restores_echo_and_ends_the_driver(sandbox, interrupt, status):
    child = spawn_then_stty(sandbox, "hidden", "Root token: ")
    pid = driver_pid(child)
    child.expect_exact("Root token: ")
    interrupt(child, pid)
    child.expect(r"STATUS:(\d+)")
    # Ended by the signal itself, after ending the prompt's line.
    assert int(child.match.group(1)) == status
    assert child.before.startswith("\r\n")
    assert "HIDDEN-" not in child.before
    assert echo_is_on(finish(child))


def test_suspend_at_hidden_prompt_gives_echo_back_and_hides_again_on_resume(sandbox):
    # An interactive shell with job control, so Ctrl-Z stops the driver.
    child = sandbox.spawn("--norc", "--noprofile", "-i", program="/bin/bash", env={"PS1": "SHELL> "})
    child.expect_exact("SHELL> ")
    child.sendline(f"{DRIVER} hidden 'Token: '")
    # The driver's prompt, not the echo of the command line that names it.
    child.expect(r"PID:\d+\r\nToken: ")
    child.send("\x1a")
    child.expect_exact("SHELL> ")
    child.sendline("/bin/stty -a")
    child.expect_exact("SHELL> ")
    assert echo_is_on(child.before)
    child.sendline("fg")
    child.expect(r"prompt_driver hidden 'Token: '\r\n")
    child.send("after-resume-77\r")
    child.expect(r"HIDDEN-HEX:([0-9a-f]*)")
    assert bytes.fromhex(child.match.group(1)).decode() == "after-resume-77"
    assert "after-resume" not in child.before
    child.expect_exact("SHELL> ")
    child.sendline("/bin/stty -a; exit")
    assert echo_is_on(finish(child))


@pytest.mark.parametrize("piped", ["answer-from-pipe\n", None], ids=["pipe", "devnull"])
def test_hidden_prompt_without_terminal_fails_and_ends_the_line(sandbox, piped):
    result = sandbox.run("hidden", "  Client secret: ", input=piped, program=DRIVER)
    assert result.returncode == 1
    body = result.stdout.split("\n", 1)[1]
    assert body == "  Client secret: \nHIDDEN-ERROR:inappropriate ioctl for device\n"


def test_visible_and_hidden_prompts_share_the_terminal_in_turn(sandbox):
    child = sandbox.spawn("mixed", program=DRIVER)
    child.expect_exact("Visible: ")
    child.send("  shown words \r")
    child.expect_exact("Hidden: ")
    visible_part = child.before
    assert "  shown words " in visible_part  # visible answers are echoed
    assert 'LINE:"shown words"' in visible_part
    child.send(" hush-hush \r")
    child.expect_exact("Again: ")
    hidden_part = child.before
    child.send("last\r")
    child.expect(pexpect.EOF)
    out = child.before
    assert "hush-hush" not in hidden_part + out
    assert re.search(r"HIDDEN-HEX:([0-9a-f]+)", hidden_part).group(1) == b" hush-hush ".hex()
    assert 'LINE:"last"' in out


def test_piped_lines_reach_successive_prompts(sandbox):
    result = sandbox.run("line", "A: ", "B: ", "C: ", input="first\r\n  second\t\nthird", program=DRIVER)
    assert result.returncode == 0
    assert result.stdout.split("\n", 1)[1] == 'A: LINE:"first"\nB: LINE:"second"\nC: LINE:"third"\n'


# End of input is no answer: piped or typed (Ctrl-D), a question that meets it
# fails naming the question, and a default is never taken for it.
@pytest.mark.parametrize("args, piped, expected", [
    (["line", "A: ", "Port [8200]: "], "first\n", 'A: LINE:"first"\nPort [8200]: \n'
     'LINE-ERROR:no answer to "Port": end of input\n'),
    (["line", "Name: "], "", 'Name: \nLINE-ERROR:no answer to "Name": end of input\n'),
    (["confirm", "y", "Initialize the vault now? [Y/n] "], "",
     'Initialize the vault now? [Y/n] \nCONFIRM-ERROR:no answer to "Initialize the vault now?": end of input\n'),
    (["confirm", "y", "Go? [Y/n] "], "\n", "Go? [Y/n] CONFIRM:yes\n"),
], ids=["line-after-an-answer", "line-at-once", "confirm", "empty-line-takes-the-default"])
def test_end_of_input_is_no_answer(sandbox, args, piped, expected):
    result = sandbox.run(*args, input=piped, program=DRIVER)
    assert result.stdout.split("\n", 1)[1] == expected
    assert result.returncode == (0 if "ERROR" not in expected else 1)


@pytest.mark.parametrize("mode", ["line", "confirm"])
def test_end_of_input_typed_at_a_terminal_is_no_answer(sandbox, mode):
    args = ["line", "Site URL [https://x.test]: "] if mode == "line" else ["confirm", "y", "Rotate? [Y/n] "]
    child = sandbox.spawn(*args, program=DRIVER)
    child.expect_exact(args[-1])
    child.sendeof()
    child.expect(r"(LINE|CONFIRM)-ERROR:(.*)\r\n")
    question = "Site URL" if mode == "line" else "Rotate?"
    assert child.match.group(2) == f'no answer to "{question}": end of input'
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 1


def core_limits(pid):
    for line in Path(f"/proc/{pid}/limits").read_text().splitlines():
        if line.startswith("Max core file size"):
            return line.split()[4:6]
    raise AssertionError("no core file size limit listed")


@pytest.mark.parametrize("who", ["driver", "keepctl"])
def test_core_files_are_off_after_start_up(sandbox, who):
    # Guards in case the menu's default step ever runs.
    for program in ("docker", "sudo"):
        sandbox.add_stub(program, exit_code=1)
    if who == "driver":
        child = sandbox.spawn("line", "Ready: ", program=DRIVER)
        child.expect_exact("Ready: ")
    else:
        child = sandbox.spawn()
        child.expect(r"Choose \[\d+\]: ")
    try:
        assert core_limits(child.pid) == ["0", "0"]
    finally:
        child.close(force=True)


# ---- one-time display ---------------------------------------------------------

def screen_after(child, rows, cols):
    screen = pyte.Screen(cols, rows)
    stream = pyte.Stream(screen)
    stream.feed(child.logfile_read.getvalue())
    return [line.rstrip() for line in screen.display]


def run_display(sandbox, delivery, env=None, rows=30, cols=100):
    child = sandbox.spawn("display", "Client secret", delivery, program=DRIVER, env=env, rows=rows, cols=cols)
    child.logfile_read = io.StringIO()
    child.expect_exact("Saved? [y/N] ")
    shown = child.before
    child.send("y\r")
    child.expect(r"DISPLAYED-LINES:(\d+)")
    lines = int(child.match.group(1))
    child.expect(pexpect.EOF)
    return shown, lines, screen_after(child, rows, cols)


def test_terminal_display_is_erased_down_to_the_line_above_it(sandbox):
    shown, lines, screen = run_display(sandbox, "terminal")
    assert lines == 4
    rule = "  " + "\u2500" * 40
    assert shown.split("ABOVE-THE-DISPLAY\r\n", 1)[1] == (
        f"  Client secret:\r\n{rule}\r\n  {SHOWN_VALUE}\r\n{rule}\r\n  ")
    # The display and the answered prompt are gone; the line above stays.
    assert screen[1:4] == ["ABOVE-THE-DISPLAY", "DISPLAYED-LINES:4", ""]
    assert not any(SHOWN_VALUE in line or "\u2500" in line for line in screen)


CLIPBOARD_CASES = {
    # stand-ins (name: exit status) -> the one run, its arguments, lines shown
    "xclip-before-xsel": ({"xsel": 0, "xclip": 0}, "xclip", ["-selection", "clipboard"], 2),
    "xsel-alone": ({"xsel": 0}, "xsel", ["--clipboard", "--input"], 2),
    "pbcopy-alone": ({"pbcopy": 0}, "pbcopy", [], 2),
    "wl-copy-fails-no-next-try": ({"wl-copy": 1, "xclip": 0}, "wl-copy", [], 5),
    "none-on-path": ({}, None, None, 5),
}


@pytest.mark.parametrize("case", CLIPBOARD_CASES.values(), ids=CLIPBOARD_CASES.keys())
def test_clipboard_delivery_through_the_first_program_found(sandbox, case):
    stubs, used, args, expected_lines = case
    for name, status in stubs.items():
        sandbox.add_stub(name, exit_code=status)
    # Only the stand-ins: the host's own clipboard programs stay out of reach.
    shown, lines, screen = run_display(sandbox, "clipboard", env={"PATH": str(sandbox.bin)})

    assert lines == expected_lines
    for name in stubs:
        calls = sandbox.stub_calls(name)
        if name == used:
            assert calls == [{"argv": args, "stdin": SHOWN_VALUE, "cwd": str(sandbox.home)}]
        else:
            assert calls == []
    if expected_lines == 2:
        assert "  Client secret copied to clipboard.\r\n" in shown
        assert "  Paste it now, then copy something else to clear.\r\n" in shown
        assert SHOWN_VALUE not in shown
    else:
        assert "  Clipboard unavailable \u2014 falling back to terminal display.\r\n  Client secret:\r\n" in shown
        assert f"  {SHOWN_VALUE}\r\n" in shown
    assert screen[1:3] == ["ABOVE-THE-DISPLAY", f"DISPLAYED-LINES:{expected_lines}"]
    assert not any(SHOWN_VALUE in line for line in screen)
