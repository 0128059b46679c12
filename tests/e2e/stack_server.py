"""Runs the real OpenBao server from a stack folder's own files, as its
container would: the stand-in `docker compose up -d` starts this detached.

    python3 stack_server.py STACK_DIR RUN_DIR PORT UID:GID BAO

The container sees the stack's config/, data/ and secrets/ at /openbao/...;
here they are bind-mounted at /mnt/openbao/... in a private mount namespace
(as root, with unshare), so the server's user needs no way through the
folders above the stack, as in a container. The server runs as UID:GID, the
image's user. Each configuration file is read as that user (a file it may not
read stops the server as it stops the real one) and copied with two changes
only: the container paths point at the mounts, and the listener, published on
127.0.0.1:PORT of the host, listens there (with a cluster port of its own, so
stacks run side by side). Without root, the paths point at the stack folder
itself and the server runs as the caller.

The server's standard output and error go to RUN_DIR/stdout and RUN_DIR/stderr."""

import os
import re
import socket
import subprocess
import sys
from pathlib import Path

CONTAINER_ROOT = "/openbao"
MOUNT_ROOT = "/mnt/openbao"
PARTS = ("config", "data", "secrets")
# Mounted only where the Compose file names it (stacks made before it was).
AUDIT = "audit"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rewrite(text, root, port, cluster_port):
    """The configuration as the server runs it here."""
    text = text.replace(f"{CONTAINER_ROOT}/", f"{root}/")
    # The listener of the container's network, published on the host's loopback.
    text = re.sub(r'(address\s*=\s*)"0\.0\.0\.0:8200"',
                  rf'\1"127.0.0.1:{port}"\n  cluster_address = "127.0.0.1:{cluster_port}"', text)
    return re.sub(r'(cluster_addr\s*=\s*)"[^"]*"', rf'\1"http://127.0.0.1:{cluster_port}"', text)


def fail(message):
    os.write(2, (message + "\n").encode())
    sys.exit(1)


def main(stack_dir, run_dir, port, owner, bao):
    stack_dir, run_dir = Path(stack_dir), Path(run_dir)
    uid, gid = (int(part) for part in owner.split(":"))
    isolated = os.geteuid() == 0
    # Opened before the server's user is taken on: it may not reach RUN_DIR.
    for fd, name in ((1, "stdout"), (2, "stderr")):
        log = os.open(run_dir / name, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        os.dup2(log, fd)
        os.close(log)
    root = MOUNT_ROOT if isolated else str(stack_dir)
    if isolated:
        # The image's own folders are 0755 whatever umask the operator who
        # ran `docker compose up` has; only the bind-mounted ones are his.
        os.umask(0o022)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "keepctl-stub", "/mnt"], check=True)
        parts = list(PARTS)
        compose = stack_dir / "docker-compose.yml"
        if compose.exists() and f"./{AUDIT}:{CONTAINER_ROOT}/{AUDIT}" in compose.read_text():
            parts.append(AUDIT)
            # Docker makes a missing bind-mount source itself, as root, 0755.
            if not (stack_dir / AUDIT).exists():
                os.mkdir(stack_dir / AUDIT, 0o755)
        for part in parts:
            target = f"{MOUNT_ROOT}/{part}"
            os.makedirs(target)
            subprocess.run(["mount", "--bind", str(stack_dir / part), target], check=True)
        os.makedirs("/mnt/run")
        os.chown("/mnt/run", uid, gid)
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    config_dir = Path(root) / "config"
    copy_dir = Path("/mnt/run/config") if isolated else run_dir / "config"
    copy_dir.mkdir(parents=True, exist_ok=True)
    # Free now and not the published port, which nobody holds until the server binds it.
    cluster_port = free_port()
    while cluster_port == int(port):
        cluster_port = free_port()
    try:
        names = sorted(p.name for p in config_dir.iterdir() if p.suffix in (".hcl", ".json"))
        for name in names:
            text = (config_dir / name).read_text()
            (copy_dir / name).write_text(rewrite(text, root, port, cluster_port))
    except OSError as error:
        fail(f"Error loading configuration from {CONTAINER_ROOT}/config: {error.strerror}: "
                      f"{error.filename.replace(root, CONTAINER_ROOT) if error.filename else ''}")
    os.execv(bao, [bao, "server", f"-config={copy_dir}"])


if __name__ == "__main__":
    main(*sys.argv[1:])
