"""Installs the identity provider of the OIDC tests (tests/e2e/oidc) into a folder
outside the source tree, with `npm ci`, only when that folder has no install yet
or one made from another lock file.

ctest runs this once before the end-to-end tests (`python3 provider_install.py
FOLDER`) and hands the folder to them in KEEPCTL_OIDC_PROVIDER_DIR; a plain
pytest run installs on first use into a folder of the build or a cache folder."""

import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE / "oidc"
# provider.mjs is copied too: an ES module finds its packages next to itself,
# in the folder's node_modules.
FILES = ("package.json", "package-lock.json", "provider.mjs")
STAMP = "installed-lock.sha256"


def provider_dir():
    """Where the provider is installed: KEEPCTL_OIDC_PROVIDER_DIR, else next to the
    keepctl under test when that is a build folder, else a cache folder."""
    return install_folder("KEEPCTL_OIDC_PROVIDER_DIR", "oidc-provider")


def install_folder(variable, name):
    """Where a test dependency called `name` is installed: the folder $variable
    names, else `name` next to the keepctl under test when that is a build
    folder, else `name` in a cache folder."""
    given = os.environ.get(variable)
    if given:
        return Path(given)
    binary = os.environ.get("KEEPCTL_BIN")
    build = Path(binary).resolve().parent if binary else HERE.parent.parent / "build"
    if (build / "CMakeCache.txt").is_file():
        return build / name
    cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    return cache / "keepctl-tests" / name


def _copy_if_changed(source, target):
    data = source.read_bytes()
    if target.exists() and target.read_bytes() == data:
        return
    partial = target.with_name(target.name + ".partial")
    partial.write_bytes(data)
    os.replace(partial, target)


def install(folder):
    """Brings `folder` up to date with the sources; returns it. Safe to call from
    several processes at once: they take turns."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / ".install-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for name in FILES:
            _copy_if_changed(SOURCE / name, folder / name)
        wanted = hashlib.sha256((SOURCE / "package-lock.json").read_bytes()).hexdigest()
        stamp = folder / STAMP
        current = stamp.read_text().strip() if stamp.exists() else None
        if current == wanted and (folder / "node_modules" / "oidc-provider").is_dir():
            return folder
        # Written only once npm has finished: an interrupted install is redone.
        stamp.unlink(missing_ok=True)
        npm = shutil.which("npm")
        if npm is None:
            raise RuntimeError("npm is not installed: the OIDC tests need node and npm")
        done = subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=folder, capture_output=True, text=True,
                              timeout=600)
        if done.returncode != 0:
            raise RuntimeError(f"npm ci in {folder} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        stamp.write_text(wanted + "\n")
    return folder


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} FOLDER")
    try:
        print(f"oidc-provider installed in {install(sys.argv[1])}")
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
        sys.exit(str(error))
