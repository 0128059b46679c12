"""The real OpenBao server in the suite: the pinned releases install and run,
and the stand-in docker runs a stack's own files on them."""

import os
import stat
import subprocess

import pytest

import bao_install
from realbao import CURRENT, OLDEST, request, wait_until


@pytest.mark.parametrize("role", ["current", "oldest"])
def test_each_pin_installs_the_release_it_names(role):
    version = bao_install.pins()[role]
    line = bao_install.version_line(bao_install.install(version))
    assert line.startswith(f"OpenBao v{version} ("), line


def test_pins_name_a_current_27_release_and_an_older_one():
    major, minor, _ = (int(part) for part in CURRENT.split("."))
    assert (major, minor) == (2, 7)
    assert tuple(map(int, OLDEST.split("."))) < tuple(map(int, CURRENT.split(".")))


def test_a_server_of_the_test_initializes_and_reports_the_static_seal(real_bao_factory):
    server = real_bao_factory()
    status, body = server.health()
    assert (status, body["initialized"], body["version"]) == (501, False, CURRENT)
    server.init()
    status, seal, _ = request(server.addr, "GET", "sys/seal-status")
    assert (seal["type"], seal["recovery_seal"], seal["t"], seal["n"]) == ("static", True, 3, 5)


@pytest.fixture
def host(host):
    """The stand-in docker in its real mode: compose runs the pinned bao server."""
    return host.real()



def write_stack(folder, port, version=CURRENT, hcl_mode=0o644, name="t"):
    """A stack folder as deploy writes it, by hand."""
    (folder / "config").mkdir(parents=True)
    (folder / "data").mkdir()
    (folder / "secrets").mkdir()
    (folder / "secrets" / "unseal.key").write_bytes(os.urandom(32))
    hcl = folder / "config" / "bao.hcl"
    hcl.write_text(f'''listener "tcp" {{
  address     = "0.0.0.0:8200"
  tls_disable = true
}}
storage "raft" {{
  path    = "/openbao/data"
  node_id = "{name}-1"
  performance_multiplier = 1
}}
api_addr     = "http://localhost:{port}"
cluster_addr = "http://127.0.0.1:8201"
seal "static" {{
  current_key_id = "k1"
  current_key    = "file:///openbao/secrets/unseal.key"
}}
''')
    hcl.chmod(hcl_mode)
    (folder / "docker-compose.yml").write_text(f'''services:
  openbao:
    image: openbao/openbao:{version}
    container_name: openbao-{name}
    ports:
      - 127.0.0.1:{port}:8200
''')
    if os.geteuid() == 0:
        for part in ("data", "secrets", "secrets/unseal.key"):
            os.chown(folder / part, 100, 1000)


def docker(sandbox, folder, *args):
    return subprocess.run([str(sandbox.bin / "docker"), *args], cwd=folder, env=sandbox.env,
                          capture_output=True, text=True, timeout=60)


def test_stand_in_docker_runs_two_stacks_side_by_side_on_their_pins(sandbox, host):
    from realbao import free_port
    stacks = [(sandbox.root / "stacks" / "openbao-a", free_port(), CURRENT, "a"),
              (sandbox.root / "stacks" / "openbao-b", free_port(), OLDEST, "b")]
    for folder, port, version, name in stacks:
        write_stack(folder, port, version, name=name)
        assert docker(sandbox, folder, "compose", "up", "-d").returncode == 0
    for folder, port, version, name in stacks:
        status, body, _ = request(f"http://127.0.0.1:{port}", "GET", "sys/health")
        assert (status, body["version"]) == (501, version)
        ps = docker(sandbox, folder, "compose", "ps")
        assert f"openbao-{name}" in ps.stdout and "running" in ps.stdout
    # The server's own log reaches `logs` on standard error, as the container writes it.
    logs = docker(sandbox, stacks[0][0], "compose", "logs", "--tail", "all", "openbao")
    assert "openbao-a  | " in logs.stderr and "core:" in logs.stderr
    assert f"Version: OpenBao v{CURRENT}" in logs.stdout + logs.stderr
    assert docker(sandbox, stacks[0][0], "compose", "down").returncode == 0
    wait_until(lambda: "exited" in docker(sandbox, stacks[0][0], "inspect", "--format", "{{.State.Status}}",
                                          "openbao-a").stdout or not host.containers().get("openbao-a"))
    with pytest.raises(OSError):
        request(f"http://127.0.0.1:{stacks[0][1]}", "GET", "sys/health", timeout=2)


@pytest.mark.skipif(os.geteuid() != 0, reason="the image's user is taken on only as root")
def test_stand_in_runs_the_server_as_the_images_user_who_must_read_the_config(sandbox, host):
    from realbao import free_port
    folder, port = sandbox.root / "openbao-t", free_port()
    write_stack(folder, port, hcl_mode=0o600)
    assert docker(sandbox, folder, "compose", "up", "-d").returncode == 0
    inspect = docker(sandbox, folder, "inspect", "--format", "{{.State.Status}}", "openbao-t")
    assert inspect.stdout.strip() == "exited"
    assert "permission denied" in host.server_log("openbao-t")[1].lower()


def test_an_image_no_pin_names_cannot_be_pulled(sandbox, host):
    from realbao import free_port
    folder = sandbox.root / "openbao-t"
    write_stack(folder, free_port(), version="2.4.0")
    for verb in (["pull"], ["up", "-d"]):
        done = docker(sandbox, folder, "compose", *verb)
        assert done.returncode == 1 and "manifest for openbao/openbao:2.4.0 not found" in done.stderr
