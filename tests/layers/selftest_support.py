"""What the self-tests of the source checks share: a scratch src/ tree and a
run of one check over it."""

import subprocess
import sys


def write_tree(root, files):
    """root/src with each of `files` (a path under src/ to its text); the src/ folder."""
    src = root / "src"
    src.mkdir(parents=True, exist_ok=True)
    for rel, text in files.items():
        path = src / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return src


def run_check(script, src):
    """The check at `script` run over `src`, its output captured as text."""
    return subprocess.run([sys.executable, str(script), str(src)], capture_output=True, text=True)
