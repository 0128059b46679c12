"""The built binary is hardened, an installation lists every file it puts down,
the manual page renders cleanly and tells what help tells, and the Debian
package unpacks into a working keepctl.

Runs against the build named by KEEPCTL_BIN and KEEPCTL_BUILD_DIR.
"""

import contextlib
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

BIN = os.environ["KEEPCTL_BIN"]
BUILD_DIR = Path(os.environ["KEEPCTL_BUILD_DIR"])
MAN_PAGE = BUILD_DIR / "man" / "keepctl.1"
REPO = Path(__file__).resolve().parents[2]


def readelf(*args, binary=BIN):
    return subprocess.run(["readelf", "-W", *args, str(binary)], capture_output=True, check=True).stdout \
        .decode("utf-8", errors="replace")


def make(*args, destdir):
    """`make ARGS` in the checkout against this build, outside any make that runs the tests."""
    # Nothing of the make that runs the tests: its settings (CMAKE_ARGS among
    # them) would configure the build again under the running tests.
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "CMAKE_ARGS")}
    env["DESTDIR"] = str(destdir)
    return subprocess.run(["make", "--no-print-directory", "-C", str(REPO), f"BUILD={BUILD_DIR}", "CMAKE_ARGS=", *args],
                          env=env, capture_output=True, text=True)


@pytest.mark.skipif(os.environ.get("KEEPCTL_HARDEN", "ON").upper() in ("OFF", "0", "FALSE", "NO"),
                    reason="built with KEEPCTL_HARDEN=OFF")
def test_hardening_is_visible_in_the_binary():
    header = readelf("--file-header")
    assert any(line.split()[:2] == ["Type:", "DYN"] for line in header.splitlines()), "not a PIE:\n" + header

    dynamic = readelf("--dynamic")
    bind_now = [line for line in dynamic.splitlines() if "(BIND_NOW)" in line or
                ("(FLAGS" in line and " NOW" in line)]
    assert bind_now, "symbols are bound lazily (no -z now):\n" + dynamic

    segments = readelf("--segments")
    assert "GNU_RELRO" in segments, "no RELRO segment:\n" + segments

    names = set(re.findall(r"(?<!\w)(__\w+)", readelf("--dyn-syms")))
    assert "__stack_chk_fail" in names, "no stack protector"
    assert any(name.startswith("__") and name.endswith("_chk") and name != "__stack_chk_fail" for name in names), \
        "no fortified calls (__*_chk)"

    # Checked standard containers leave their failure message in the binary.
    assert "Assertion '%s' failed." in readelf("--string-dump=.rodata"), "no -D_GLIBCXX_ASSERTIONS"

    # The compiler records its code-generation switches in the debug
    # information of each unit it compiled; every unit of our own (the only
    # ones in strict C++23) must carry the hardening ones.
    producers = [line for line in readelf("--debug-dump=info").splitlines() if "DW_AT_producer" in line]
    ours = [line for line in producers if "-std=c++23" in line]
    assert ours, "no compile unit of keepctl's own in the debug information"
    for switch in ("-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection"):
        missing = [line for line in ours if switch not in line]
        assert not missing, f"compiled without {switch}:\n" + "\n".join(missing[:3])


@contextlib.contextmanager
def manifest_kept(tmp_path):
    """Puts back the build's install_manifest.txt, which every install rewrites."""
    manifest = BUILD_DIR / "install_manifest.txt"
    saved = tmp_path / "saved_manifest.txt"
    if manifest.exists():
        shutil.copy2(manifest, saved)
    try:
        yield manifest
    finally:
        if saved.exists():
            shutil.copy2(saved, manifest)
        else:
            manifest.unlink(missing_ok=True)


def completion_script(shell):
    return subprocess.run([BIN, "completion", shell], capture_output=True, text=True, check=True).stdout


EXPECTED_INSTALL = {
    "/usr/local/bin/keepctl": None,
    "/usr/local/share/bash-completion/completions/keepctl": "bash",
    "/usr/local/share/zsh/site-functions/_keepctl": "zsh",
    "/usr/local/share/fish/vendor_completions.d/keepctl.fish": "fish",
    "/usr/local/share/man/man1/keepctl.1": "man",
}


def test_install_puts_down_a_stripped_binary_and_uninstall_removes_it_all(tmp_path):
    destdir = tmp_path / "root"
    with manifest_kept(tmp_path) as manifest:
        result = make("install", "PREFIX=/usr/local", destdir=destdir)
        assert result.returncode == 0, result.stdout + result.stderr
        listed = manifest.read_text().split()

        # The manifest names the files as installed, without DESTDIR.
        assert sorted(listed) == sorted(EXPECTED_INSTALL)
        for path, shell in EXPECTED_INSTALL.items():
            installed = Path(str(destdir) + path)
            assert installed.is_file(), path
            if shell == "man":
                assert installed.read_bytes() == MAN_PAGE.read_bytes(), path
            elif shell:
                script = completion_script(shell)
                assert installed.read_text() == script, path
                assert script, path

        binary = destdir / "usr/local/bin/keepctl"
        sections = readelf("--section-headers", binary=binary)
        assert ".symtab" not in sections and ".debug_info" not in sections, sections
        ran = subprocess.run([str(binary), "--version"], capture_output=True, text=True)
        assert ran.returncode == 0 and ran.stdout.startswith("keepctl version "), ran

        # Something of the operator's own beside our files stays.
        own = destdir / "usr/local/share/man/man1/other.1"
        own.write_text("not ours\n")
        result = make("uninstall", destdir=destdir)
        assert result.returncode == 0, result.stdout + result.stderr
        assert sorted(line.removeprefix("Removed " + str(destdir)) for line in result.stdout.splitlines()) \
            == sorted(EXPECTED_INSTALL)
        left = [path for path in destdir.rglob("*") if not path.is_dir()]
        assert left == [own]

        manifest.unlink()
        result = make("uninstall", destdir=destdir)
        assert result.returncode != 0 and "install_manifest.txt is missing" in result.stderr


def render(page, *options):
    """groff's text of the page, without bold or underline, and its warnings."""
    return subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-P-cbou", *options, str(page)],
                          capture_output=True, text=True)


def test_manpage_renders_without_warnings():
    for width in ([], ["-rLL=60n"], ["-rLL=200n"]):
        result = render(MAN_PAGE, *width)
        assert result.returncode == 0 and result.stderr == "", (width, result.stderr)
        assert "EXIT STATUS" in result.stdout
    if shutil.which("man"):
        result = subprocess.run(["man", "--warnings", "-l", str(MAN_PAGE)], capture_output=True, text=True,
                                env={**os.environ, "MANPAGER": "cat", "MANWIDTH": "80"})
        assert result.returncode == 0 and result.stderr == "", result.stderr
    # Every line that starts a request names a man(7) macro or a plain roff one.
    known = {"TH", "SH", "SS", "PP", "TP", "RS", "RE", "nf", "fi", "\\\""}
    for line in MAN_PAGE.read_text(encoding="ascii").splitlines():
        if line.startswith((".", "'")):
            assert line[1:].split(" ")[0] in known, line


def help_of(*words):
    return subprocess.run([BIN, *words, "--help"], capture_output=True, text=True, check=True).stdout


def listed_commands():
    """The command names the root's help lists under its command sections."""
    names, in_list = [], False
    for line in help_of().splitlines():
        if line.endswith("Commands:"):
            in_list = True
        elif not line.strip():
            in_list = False
        elif in_list and line.startswith("  "):
            names.append(line.split()[0])
    return names


def flag_rows(help_text):
    """(names, help) of each row under "Flags:", e.g. ("-h, --help", "help for deploy")."""
    rows, in_flags = [], False
    for line in help_text.splitlines():
        if line == "Flags:":
            in_flags = True
        elif in_flags and line.startswith("  "):
            names, _, text = line.strip().partition("   ")
            rows.append((names.strip(), text.strip()))
        else:
            in_flags = False
    return rows


def test_manpage_lists_what_help_lists():
    # A wide line keeps groff from breaking or hyphenating words.
    result = render(MAN_PAGE, "-rLL=1000n")
    text = " ".join(result.stdout.split())
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS"):
        assert f"\n{heading}\n" in result.stdout, heading
    assert "keepctl - Hardened OpenBao deployment and management CLI" in text
    commands = listed_commands()
    assert {"deploy", "init", "setup-oidc", "secrets-init", "status", "rotate-oidc", "upgrade", "remove", "logs",
            "backup", "restore", "recover-root", "completion", "help"} == set(commands)
    for words in [[]] + [[name] for name in commands]:
        help_text = help_of(*words)
        usage = help_text.split("Usage:\n", 1)[1].splitlines()[0].strip()
        assert usage in text, usage
        rows = flag_rows(help_text)
        assert rows, words
        for names, flag_help in rows:
            shown = names.split(", ")[-1].split()[0]  # "--addr" of "--addr string"
            assert shown in text and flag_help in text, (words, names, flag_help)
            assert f"{names} {flag_help}" in text, (words, names, flag_help)
    for variable in ("XDG_CONFIG_HOME", "BAO_ADDR", "BAO_TOKEN"):
        assert variable in text
    assert "keepctl/config.yaml" in text and "keepctl/tokens/" in text


def test_deb_unpacks_into_a_working_keepctl(tmp_path):
    out = tmp_path / "out"
    with manifest_kept(tmp_path):
        result = subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD_DIR / "CPackConfig.cmake"),
                                 "-B", str(out)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    debs = list(out.glob("keepctl_*.deb"))
    assert len(debs) == 1, list(out.iterdir())

    def field(name):
        return subprocess.run(["dpkg-deb", "--field", str(debs[0]), name], capture_output=True, text=True,
                              check=True).stdout.strip()

    version = subprocess.run([BIN, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    assert field("Package") == "keepctl" and field("Version") == version
    depends = {alternative.split()[0] for entry in field("Depends").split(",") for alternative in entry.split("|")}
    # libcurl named outright; libc6 shows that dpkg-shlibdeps ran.
    assert {"libcurl4", "libc6"} <= depends, field("Depends")

    root = tmp_path / "root"
    subprocess.run(["dpkg", "-x", str(debs[0]), str(root)], check=True)
    files = sorted("/" + str(path.relative_to(root)) for path in root.rglob("*") if not path.is_dir())
    assert files == sorted(["/usr/bin/keepctl", "/usr/share/bash-completion/completions/keepctl",
                            "/usr/share/fish/vendor_completions.d/keepctl.fish", "/usr/share/man/man1/keepctl.1",
                            "/usr/share/zsh/vendor-completions/_keepctl"])
    installed = root / "usr/bin/keepctl"
    ran = subprocess.run([str(installed), "--version"], capture_output=True, text=True)
    assert (ran.returncode, ran.stdout, ran.stderr) == (0, f"keepctl version {version}\n", "")
    ran = subprocess.run([str(installed), "completion", "bash"], capture_output=True, text=True)
    assert ran.returncode == 0 and ran.stdout == completion_script("bash") and ran.stdout
    assert (root / "usr/share/man/man1/keepctl.1").read_bytes() == MAN_PAGE.read_bytes()
