"""The built binary is hardened, and an installation lists every file it puts down.

Runs against the build named by KEEPCTL_BIN and KEEPCTL_BUILD_DIR.
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

BIN = os.environ["KEEPCTL_BIN"]
BUILD_DIR = Path(os.environ["KEEPCTL_BUILD_DIR"])


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args, BIN], capture_output=True, text=True, check=True).stdout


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


def test_install_lists_the_binary_and_completion_scripts(tmp_path):
    manifest = BUILD_DIR / "install_manifest.txt"
    saved = tmp_path / "saved_manifest.txt"
    if manifest.exists():
        shutil.copy2(manifest, saved)
    try:
        destdir = tmp_path / "root"
        result = subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", "/usr/local"],
                                env={**os.environ, "DESTDIR": str(destdir)}, capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr
        listed = manifest.read_text().split()
    finally:
        if saved.exists():
            shutil.copy2(saved, manifest)
        else:
            manifest.unlink(missing_ok=True)

    expected = {
        "/usr/local/bin/keepctl": None,
        "/usr/local/share/bash-completion/completions/keepctl": "bash",
        "/usr/local/share/zsh/vendor-completions/_keepctl": "zsh",
        "/usr/local/share/fish/vendor_completions.d/keepctl.fish": "fish",
    }
    # The manifest names the files as installed, without DESTDIR.
    assert sorted(listed) == sorted(expected)
    for path, shell in expected.items():
        installed = Path(str(destdir) + path)
        assert installed.is_file(), path
        if shell:
            script = subprocess.run([BIN, "completion", shell], capture_output=True, text=True, check=True).stdout
            assert installed.read_text() == script, path
            assert script, path
