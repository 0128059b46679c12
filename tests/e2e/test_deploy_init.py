"""deploy and init on a simulated Docker host: a stand-in `docker` whose
`compose up -d` starts a fake OpenBao on the stack's port, a recording `sudo`,
and the credentials shown once on a pseudo-terminal."""

import datetime
import json
import os
import re
import shutil
import socket
import stat

import pytest

from deploy_helpers import COLS, PREFLIGHT, ROWS, attach_screen, finish, free_port
import prompts as ask
from realbao import CURRENT, OLDEST

TOP_BORDER = "╔" + "═" * 62 + "╗"


def umasked(mode):
    mask = os.umask(0)
    os.umask(mask)
    return mode & ~mask


def transcript(screen):
    return screen.text().replace("\r\n", "\n")


def spawn(sandbox, *args, cwd=None):
    child = sandbox.spawn(*args, cwd=cwd, rows=ROWS, cols=COLS)
    return child, attach_screen(child)


def paths_of(requests):
    return [(r["method"], r["path"]) for r in requests]


# ---- the whole first run ---------------------------------------------------


@pytest.mark.parametrize("typed, folder", [("~/mystacks", "mystacks"), ("~", ""), ("", "stacks")])
def test_stacks_folder_typed_with_a_tilde_is_in_the_home_folder(sandbox, host, typed, folder):
    # The default is shown as "~/stacks": "~" typed there means the same home,
    # not a folder named "~" in the working folder.
    child, _ = spawn(sandbox, "deploy")
    child.expect_exact(ask.STACKS_DIR)
    child.sendline(typed)
    child.expect(ask.PORT)
    child.close(force=True)
    assert sandbox.read_config()["stacks_dir"] == str(sandbox.home / folder).rstrip("/")
    assert not (sandbox.home / "~").exists()


def test_first_deploy_initializes_and_erases_credentials(sandbox, host):
    port = free_port()
    child, screen = spawn(sandbox, "deploy")
    child.expect_exact(ask.STACKS_DIR)
    child.sendline("")
    child.expect_exact("No existing stacks found. Setting up the root instance.")
    child.expect(ask.PORT)
    child.sendline(str(port))
    child.expect_exact(ask.SITE_URL)
    child.sendline("")
    child.expect_exact(ask.INITIALIZE_NOW)
    child.sendline("")
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)

    shown = transcript(screen)
    token = re.search(r"Root Token: (\S+)", shown).group(1)
    keys = re.findall(r"║    Key \d: (\S+)", shown)
    assert len(keys) == 5
    before = "\n".join(screen.lines())
    assert token in before and all(key in before for key in keys)

    child.sendline("y")
    child.expect_exact(ask.CONFIGURE_OIDC_NOW)
    after = screen.lines()
    child.sendline("n")
    child.expect_exact(f"Next step: run 'keepctl setup-oidc --addr http://localhost:{port}' to configure OIDC authentication.")
    assert finish(child) == 0

    # The credentials vanished; the border above them and the warnings stayed.
    visible = "\n".join(after)
    assert token not in visible
    assert not any(key in visible for key in keys)
    assert "SAVE THESE NOW" not in visible
    assert TOP_BORDER in visible
    assert "  Recovery keys (3 of 5 required) are the ONLY way to generate" in after
    assert "  [credentials cleared from terminal]" in after

    stack = sandbox.home / "stacks" / "openbao"
    text = transcript(screen)
    assert (
        "\n── Deploying 'openbao' ──\n"
        f"  Directory: {stack}\n"
        "  Container: openbao\n"
        f"  Port:      {port}\n"
        f"  Image:     openbao/openbao:{CURRENT}\n"
        "  Site URL:  https://secrets.example.com\n"
        "\n"
        "  [1/6] Directory structure created\n"
        "  [2/6] Unseal key generated (never displayed)\n"
        "  [3/6] Server config written\n"
        "  [4/6] Docker Compose file written\n"
        "  [5/6] Setting container permissions...\n"
        "  [6/6] Starting Docker Compose stack...\n"
        " Container openbao  Started\n"
        " compose-stub: stderr line\n"
        "\n"
        "Waiting for OpenBao to start."
    ) in text
    assert re.search(
        r"Waiting for OpenBao to start\.+ ready!\n\nOpenBao deployed successfully!\n\n"
        r"Initialize the vault now\? \[Y/n\] \n\n── Continuing to: Initialize ──\n\n"
        rf"Initializing OpenBao\.\.\.\n  Address: http://localhost:{port}\n\n", text)
    assert "\nEnabling KV v2 secrets engine...\n  KV v2 enabled at secret/\n\nInitialization complete!\n" in text

    # Files, modes and owners.
    today = datetime.date.today().strftime("%Y-%m-%d")
    hcl = (stack / "config" / "bao.hcl").read_text()
    assert '  node_id = "quayside-1"\n' in hcl
    assert 'api_addr     = "https://secrets.example.com"\n' in hcl
    assert f'  current_key_id = "{today}-1"\n' in hcl
    compose = (stack / "docker-compose.yml").read_text()
    # Published on loopback only: the proxy reaches the server over
    # docker-shared, and nothing else on the network should.
    assert f"      - 127.0.0.1:{port}:8200\n" in compose and "    container_name: openbao\n" in compose
    key = stack / "secrets" / "unseal.key"
    assert key.stat().st_size == 32
    assert stat.S_IMODE(key.stat().st_mode) == 0o600
    for folder in ("data", "secrets"):
        assert stat.S_IMODE((stack / folder).stat().st_mode) == umasked(0o755)
    assert stat.S_IMODE((stack / "docker-compose.yml").stat().st_mode) == umasked(0o666)
    # The server's user reads its configuration whatever the umask.
    assert stat.S_IMODE((stack / "config").stat().st_mode) == 0o755
    assert stat.S_IMODE((stack / "config" / "bao.hcl").stat().st_mode) == 0o644
    # The audit log is the server's alone.
    assert stat.S_IMODE((stack / "audit").stat().st_mode) == 0o700
    if os.geteuid() == 0:
        for owned in (stack / "data", stack / "secrets", key, stack / "audit"):
            assert (owned.stat().st_uid, owned.stat().st_gid) == (100, 1000)
        for kept in (stack / "config", stack / "config" / "bao.hcl", stack / "docker-compose.yml"):
            assert kept.stat().st_uid == 0
        assert host.sudo_calls() == []

    assert sandbox.read_config() == {
        "stacks_dir": str(sandbox.home / "stacks"),
        "subdomain_pattern": "secrets.example.com",
        "default_site_url": "https://secrets.example.com",
    }
    assert (stack / "stack.yaml").read_text().strip() == "has_recovery_keys: true"

    # What Docker was asked, and what the server saw.
    assert [c["argv"] for c in host.docker_calls()[:3]] == PREFLIGHT
    calls = host.stack_calls()
    assert calls[0] == {"argv": ["compose", "up", "-d"], "cwd": str(stack)}
    assert {json.dumps(c["argv"]) for c in calls[1:]} == {json.dumps(["inspect", "--format", "{{.State.Status}}", "openbao"])}

    requests = host.requests()
    # init reads the seal status first for its release check.
    assert [p for p in paths_of(requests) if p[1] != "/v1/sys/health"] == [
        ("GET", "/v1/sys/seal-status"), ("GET", "/v1/sys/init"), ("POST", "/v1/sys/init"),
        ("POST", "/v1/sys/mounts/secret"), ("GET", "/v1/secret/config")]
    assert paths_of(requests)[0] == ("GET", "/v1/sys/health")
    # secret/ is enabled once the node says it is active, and ready once the engine answers.
    assert paths_of(requests)[-3:] == [("GET", "/v1/sys/health"), ("POST", "/v1/sys/mounts/secret"),
                                       ("GET", "/v1/secret/config")]
    init = requests[-4]
    assert json.loads(init["body"]) == {"recovery_shares": 5, "recovery_threshold": 3}
    assert init["headers"]["content-type"] == "application/json"
    mount = requests[-2]
    assert mount["headers"]["x-vault-token"] == token
    assert json.loads(mount["body"]) == {"type": "kv", "options": {"version": "2"}}
    assert requests[-1]["headers"]["x-vault-token"] == token
    assert all("x-vault-token" not in r["headers"] for r in requests[:-2])

    # No credential reached the disk.
    for path in sandbox.root.rglob("*"):
        if path.is_file() and path.name != "requests.jsonl" and path.stat().st_size < 1 << 20:
            assert token.encode() not in path.read_bytes(), path


# init asks for 5 recovery shares, and a static seal then sends 5 keys. An
# answer without them (here a broken one that carries none) is refused before
# anything is shown: the root token alone would pass for a complete init.
def test_init_answer_without_the_asked_for_recovery_keys_is_refused(sandbox, host):
    host.set("fake_args", "--uninitialized --recovery-keys 0")
    port = free_port()
    stacks = sandbox.root / "stacks"
    # The hand-off targets the new stack whatever BAO_ADDR says.
    sandbox.env["BAO_ADDR"] = "http://127.0.0.1:9"
    child, screen = spawn(sandbox, "deploy", "--dir", str(stacks), "--port", str(port),
                          "--site-url", "https://vault.corp.test")
    child.expect_exact(ask.INITIALIZE_NOW)
    child.sendline("y")
    assert finish(child) == 1
    shown = transcript(screen)
    assert ("Error: init answer incomplete: no recovery keys in the answer, though 5 were asked for; "
            "OpenBao may now be initialized, but its keys could not be read\n") in shown
    # What the operator can do: the stack again from an empty data folder.
    assert (f"  re-deploy the stack with an empty data folder ({stacks / 'openbao'}/data),\n"
            "  then run 'keepctl init' again.\n") in shown
    for claim in ("Root Token", "SAVE THESE NOW", "[y/N]", "Initialization complete!"):
        assert claim not in shown
    assert [r["path"] for r in host.requests() if r["method"] == "POST"] == ["/v1/sys/init"]
    assert not (stacks / "openbao" / "stack.yaml").exists()
    # A site URL from the command line never becomes the default for later stacks.
    assert sandbox.read_config() == {"stacks_dir": str(stacks)}


def test_declined_init_then_unsaved_credentials(sandbox, host):
    port = free_port()
    stacks = sandbox.root / "stacks"
    child, _ = spawn(sandbox, "deploy", "--dir", str(stacks), "--port", str(port), "--site-url", "https://s.test")
    child.expect_exact(ask.INITIALIZE_NOW)
    child.sendline("n")
    child.expect_exact(f"Next step: run 'keepctl init --addr http://localhost:{port}' to initialize the vault.")
    assert finish(child) == 0
    assert "/v1/sys/init" not in [r["path"] for r in host.requests()]

    # Later, on its own: the operator has not saved the keys.
    stack = stacks / "openbao"
    child, screen = spawn(sandbox, "init", "--addr", f"http://localhost:{port}")
    child.expect_exact(f"  Address: http://localhost:{port}")
    child.expect_exact("[y/N] ")
    child.sendline("")
    child.expect_exact("Save them before closing this terminal!")
    assert finish(child) == 0
    assert "\nAborting. The keys above are still in your terminal scrollback.\n" in transcript(screen)
    token = re.search(r"Root Token: (\S+)", transcript(screen)).group(1)
    assert token in "\n".join(screen.lines())
    assert ("POST", "/v1/sys/mounts/secret") not in paths_of(host.requests())
    assert (stack / "stack.yaml").read_text().strip() == "has_recovery_keys: true"

    # A second init stops before asking the server anything more.
    result = sandbox.run("init", "--addr", f"http://localhost:{port}")
    assert result.returncode == 1
    assert "Error: OpenBao is already initialized" in result.stderr
    assert paths_of(host.requests()).count(("POST", "/v1/sys/init")) == 1


# The stack is found by its exact port: the digits of another stack's port at
# the start of this one's must not send the record there.
def test_init_records_recovery_keys_in_the_stack_with_exactly_this_port(sandbox, fakebao_factory):
    bao = fakebao_factory(initialized=False)
    stacks = sandbox.root / "stacks"
    sandbox.write_config({"stacks_dir": str(stacks)})
    prefix = sandbox.make_stack(stacks, "a", int(str(bao.port)[:-1]))  # scanned first
    own = sandbox.make_stack(stacks, "b", bao.port)
    child, _ = spawn(sandbox, "init", "--addr", f"http://localhost:{bao.port}")
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)
    child.sendline("n")
    assert finish(child) == 0
    assert (own / "stack.yaml").read_text() == "has_recovery_keys: true\n"
    assert not (prefix / "stack.yaml").exists()


@pytest.mark.parametrize("answer", ["", "n", "y"])
def test_dir_naming_another_stacks_folder_asks_before_switching(sandbox, host, answer):
    saved, other = sandbox.root / "stacks", sandbox.root / "other"
    sandbox.write_config({"stacks_dir": str(saved)})
    sandbox.make_stack(saved, "", free_port())
    child, _ = spawn(sandbox, "deploy", "--dir", str(other), "--name", "web", "--port", str(free_port()),
                     "--site-url", "https://s.test")
    child.expect_exact(f"  The saved stacks folder {saved} holds 1 stack.")
    child.expect_exact(ask.switch_stacks_dir(other))
    child.sendline(answer)
    if answer == "y":
        child.expect_exact(ask.INITIALIZE_NOW)
        child.sendline("n")
        assert finish(child) == 0
        assert sandbox.read_config()["stacks_dir"] == str(other)
        assert (other / "openbao-web" / "docker-compose.yml").exists()
    else:
        # The saved stacks stay in view, and nothing is written elsewhere.
        child.expect_exact(f"  Stacks folder left at {saved}; nothing deployed.")
        assert finish(child) == 0
        assert sandbox.read_config()["stacks_dir"] == str(saved)
        assert not other.exists()
        assert host.docker_calls() == []


def test_dir_is_taken_without_asking_when_the_saved_folder_has_no_stacks(sandbox, host):
    saved, other = sandbox.root / "stacks", sandbox.root / "other"
    saved.mkdir()
    sandbox.write_config({"stacks_dir": str(saved)})
    child, _ = spawn(sandbox, "deploy", "--dir", str(other), "--port", str(free_port()), "--site-url", "https://s.test")
    child.expect_exact(ask.INITIALIZE_NOW)
    child.sendline("n")
    assert finish(child) == 0
    assert sandbox.read_config()["stacks_dir"] == str(other)


def test_hint_after_init_names_the_stack_it_was_given(sandbox, fakebao_factory):
    bao = fakebao_factory(initialized=False)
    stacks = sandbox.root / "stacks"
    sandbox.write_config({"stacks_dir": str(stacks)})
    sandbox.make_stack(stacks, "dev", bao.port)
    child, _ = spawn(sandbox, "init", "--name", "dev")
    child.expect_exact(ask.SAVED_KEYS_AND_ROOT)
    child.sendline("y")
    child.expect_exact(ask.CONFIGURE_OIDC_NOW)
    child.sendline("n")
    child.expect_exact("Next step: run 'keepctl setup-oidc --name dev' to configure OIDC authentication.")
    assert finish(child) == 0


def test_already_initialized_server(sandbox, host):
    host.set("fake_args", "")
    child, screen = spawn(sandbox, "deploy", "--dir", str(sandbox.root / "stacks"), "--port", str(free_port()),
                          "--site-url", "https://s.test")
    child.expect_exact(ask.INITIALIZE_NOW)
    child.sendline("")
    child.expect_exact("Error: OpenBao is already initialized")
    assert finish(child) == 1
    assert ("POST", "/v1/sys/init") not in paths_of(host.requests())


# ---- start-up failures -----------------------------------------------------


@pytest.mark.parametrize("state", ["exited", "dead", "missing"])
def test_container_that_stops_ends_with_guidance(sandbox, host, state):
    host.set("server", "off")
    host.set("state", state)
    port = free_port()
    result = sandbox.run("deploy", "--dir", str(sandbox.root / "stacks"), "--name", "dev", "--port", str(port),
                         "--site-url", "https://dev.test")
    # A stack that did not start is a failure, after the guidance.
    assert result.returncode == 1
    assert "\nError: container openbao-dev stopped before OpenBao answered\n" in result.stderr, result.stderr
    assert result.stdout.endswith(
        "\nWaiting for OpenBao to start. failed\n"
        "\n"
        "  Container 'openbao-dev' exited unexpectedly.\n"
        "\n"
        "  Check logs:\n"
        "    docker logs --tail 20 openbao-dev\n"
        "\n"
        "  Common causes:\n"
        f"    - Port conflict (another service on port {port})\n"
        "    - Permission issue on data/ or secrets/ directories\n"
        "    - Invalid config in config/bao.hcl\n")
    assert (sandbox.root / "stacks" / "openbao-dev" / "docker-compose.yml").exists()


def test_compose_failure_is_an_error(sandbox, host):
    host.set("compose_exit", "1")
    result = sandbox.run("deploy", "--dir", str(sandbox.root / "stacks"), "--port", "8999", "--site-url", "https://s")
    assert result.returncode == 1
    assert "network docker-shared declared as external, but could not be found\n" in result.stderr
    assert "Error: starting stack: exit status 1" in result.stderr
    assert [c["argv"] for c in host.docker_calls()] == PREFLIGHT + [["compose", "up", "-d"]]
    stack = sandbox.root / "stacks" / "openbao"
    assert result.stdout.endswith(
        "  Docker Compose could not start the stack. Once the cause above is fixed, retry:\n"
        f"    rm {stack / 'docker-compose.yml'}\n"
        f"    (or remove the whole folder: sudo rm -r {stack})\n"
        "    keepctl deploy\n")


# ---- host checks before anything is written ---------------------------------


@pytest.mark.parametrize("failing, calls, message", [
    ("daemon", 1,
     "Error: Docker is not answering ('docker version': exit status 1: Cannot connect to the Docker daemon at "
     "unix:///var/run/docker.sock. Is the docker daemon running?): start it with 'sudo systemctl start docker', "
     "or run keepctl with sudo if this user may not use Docker\n"),
    ("compose", 2,
     "Error: Docker Compose v2 is missing ('docker compose version': exit status 1: See 'docker --help'): "
     "install it with 'sudo apt-get install docker-compose-plugin'\n"),
    ("network", 3,
     "Error: Docker network 'docker-shared' not found ('docker network inspect docker-shared': exit status 1: "
     "Error response from daemon: network docker-shared not found): "
     "create it with 'docker network create docker-shared'\n"),
    # Endless output is cut at a mebibyte rather than read into memory.
    ("flood", 1,
     "Error: Docker is not answering ('docker version': docker wrote more than 1048576 bytes of output): "
     "start it with 'sudo systemctl start docker', or run keepctl with sudo if this user may not use Docker\n"),
])
def test_host_check_failure_stops_before_anything_is_written(sandbox, host, failing, calls, message):
    stacks = sandbox.root / "stacks"
    result = sandbox.run("deploy", "--dir", str(stacks), "--port", str(free_port()), "--site-url", "https://s",
                         env={"KEEPCTL_DOCKER_FAIL": failing})
    assert result.returncode == 1
    assert result.stderr.startswith(message), result.stderr
    assert "[1/6]" not in result.stdout
    assert not stacks.exists()
    assert [c["argv"] for c in host.docker_calls()] == PREFLIGHT[:calls]
    # Once the host is fixed, the same command goes through the checks silently.
    host.set("compose_exit", "1")
    fixed = sandbox.run("deploy", "--dir", str(stacks), "--port", str(free_port()), "--site-url", "https://s")
    assert "  [1/6] Directory structure created\n" in fixed.stdout, fixed.stderr
    plan_end = fixed.stdout.index("  Site URL:  https://s\n\n")
    assert fixed.stdout[plan_end:].split("\n")[2] == "  [1/6] Directory structure created"


def test_docker_missing_from_path(sandbox, host):
    (sandbox.bin / "docker").unlink()
    stacks = sandbox.root / "stacks"
    result = sandbox.run("deploy", "--dir", str(stacks), "--port", str(free_port()), "--site-url", "https://s",
                         env={"PATH": str(sandbox.bin)})
    assert result.returncode == 1
    assert result.stderr.startswith("Error: docker not found on PATH: install Docker Engine with the Compose plugin")
    assert not stacks.exists()


def test_port_of_another_stack_or_a_listener_is_refused(sandbox, host):
    stacks = sandbox.root / "stacks"
    sandbox.make_stack(stacks, "", 8201, "https://s.test")
    sandbox.make_stack(stacks, "qa", 8202)
    sandbox.write_config({"stacks_dir": str(stacks)})
    result = run_deploy(sandbox, "--name", "dev", "--port", "8202", "--site-url", "https://s")
    assert result.returncode == 1
    assert result.stderr.startswith(
        f"Error: port 8202 is already published by stack 'qa' ({stacks / 'openbao-qa'}): "
        "choose another with --port\n"), result.stderr
    # Typed at the prompt instead of given as a flag: the same check.
    typed = run_deploy(sandbox, "--name", "dev", "--site-url", "https://s", answers="8201\n")
    assert typed.stderr.startswith(f"Error: port 8201 is already published by stack '(root)' ({stacks / 'openbao'})")

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as busy:
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        port = busy.getsockname()[1]
        taken = run_deploy(sandbox, "--name", "dev", "--port", str(port), "--site-url", "https://s")
    assert taken.returncode == 1
    assert taken.stderr.startswith(f"Error: port {port} is already in use on this host: stop what listens there, "
                                   "or choose another with --port\n"), taken.stderr
    assert not (stacks / "openbao-dev").exists()
    assert host.stack_calls() == []


# ---- the wait, with a short schedule ---------------------------------------


@pytest.fixture
def wait_driver(sandbox, drivers_dir):
    driver = drivers_dir / "deploy_wait_driver"
    if not driver.exists():
        pytest.skip("deploy_wait_driver not built")

    def run(port, name, site_url, state="running", attempts=3):
        (sandbox.root / "docker-host" / "state").write_text(state)
        return sandbox.run(str(port), name, site_url, str(attempts), "20", "300", program=str(driver), timeout=30)

    return run


@pytest.mark.parametrize("site_url", ["https://dev.example.test", ""])
def test_wait_gives_up_with_guidance(host, wait_driver, site_url):
    port = free_port()
    result = wait_driver(port, "dev", site_url)
    site_line = f"    Site URL: {site_url}\n" if site_url else ""
    assert result.stdout == (
        "\nWaiting for OpenBao to start... timeout\n"
        "\n"
        "  OpenBao is still starting (this is normal on first deploy with raft storage).\n"
        "\n"
        "  Check manually:\n"
        "    docker logs --tail 20 openbao-dev\n"
        f"    curl -s http://localhost:{port}/v1/sys/health | python3 -m json.tool\n"
        f"{site_line}"
        "\n"
        "  If the container is running, just wait a moment and then run:\n"
        f"    keepctl init --addr http://localhost:{port}\n"
        "OUTCOME:timeout\n")


@pytest.mark.parametrize("kind, expected", [
    ("uninitialized", "ready"),   # 501
    ("sealed", "ready"),          # 503
    ("hanging", "timeout"),       # accepts, never answers: each probe is bounded
])
def test_wait_takes_any_answer_and_bounds_each_probe(host, wait_driver, fakebao_factory, kind, expected):
    server = fakebao_factory(initialized=kind != "uninitialized", sealed=kind == "sealed")
    if kind == "hanging":
        server.hang("GET", "/v1/sys/health")
    result = wait_driver(server.port, "-", "", attempts=2)
    assert result.stdout.endswith(f"OUTCOME:{expected}\n"), result.stdout
    assert [r.path for r in server.requests] == ["/v1/sys/health"] * (1 if expected == "ready" else 2)
    if expected == "ready":
        assert result.stdout.startswith("\nWaiting for OpenBao to start. ready!\n")


# ---- planning --------------------------------------------------------------


def run_deploy(sandbox, *args, answers=""):
    return sandbox.run("deploy", *args, input=answers)


# ---- the release a stack runs ------------------------------------------------------

def test_version_deploys_another_release_and_names_an_ended_line(sandbox, host):
    stacks, port = sandbox.root / "stacks", free_port()
    result = run_deploy(sandbox, "--name", "old", "--port", str(port), "--site-url", "https://s", "--dir",
                        str(stacks), "--version", OLDEST, answers="n\n")
    assert result.returncode == 0, result.stdout + result.stderr
    line = ".".join(OLDEST.split(".")[:2])
    ended = {"2.6": "2026-09-23"}[line]
    assert (f"  Image:     openbao/openbao:{OLDEST} (the {line} line reached its end of life on {ended})\n"
            in result.stdout)
    assert f"    image: openbao/openbao:{OLDEST}\n" in (stacks / "openbao-old" / "docker-compose.yml").read_text()
    # The stand-in docker started the release the Compose file names.
    assert host.containers()["openbao-old"]["version"] == OLDEST


@pytest.mark.parametrize("version, message", [
    ("2.5.5", f"OpenBao 2.5.5 is older than the 2.6 line, the oldest keepctl supports: choose 2.6.0 or later, "
              f"e.g. {CURRENT}"),
    ("2.7", f'invalid version "2.7": use X.Y.Z, e.g. {CURRENT}'),
    ("", f'invalid version "": use X.Y.Z, e.g. {CURRENT}'),
])
def test_a_release_keepctl_cannot_run_is_refused_before_anything_is_written(sandbox, host, version, message):
    stacks = sandbox.root / "stacks"
    result = run_deploy(sandbox, "--port", str(free_port()), "--site-url", "https://s", "--dir", str(stacks),
                        "--version", version)
    assert result.returncode == 1
    assert result.stderr.startswith(f"Error: {message}\nUsage:\n  keepctl deploy [flags]\n"), result.stderr
    assert result.stdout == ""
    assert not stacks.exists()
    assert host.docker_calls() == []


def test_root_present_and_no_name_given(sandbox, host):
    stacks = sandbox.root / "stacks"
    sandbox.make_stack(stacks, "", 8201, "https://s.test")
    sandbox.make_stack(stacks, "qa", 8202)
    sandbox.write_config({"stacks_dir": str(stacks)})
    result = run_deploy(sandbox, answers="  \n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == (
        "── Existing OpenBao Stacks ──\n"
        "\n"
        f"  (root)               port 8201  {stacks / 'openbao'}\n"
        f"  qa                   port 8202  {stacks / 'openbao-qa'}\n"
        "\n"
        "Name for the new stack (e.g. 'acme-corp', 'dev-team'): \n"
        "  Root instance already exists. Enter a name for the new stack,\n"
        "  or use --name <stack> to specify one.\n"
        "\n"
        "  Existing stacks:\n"
        "    (root)\n"
        "    qa\n")
    assert host.docker_calls() == []


def test_existing_stack_is_left_alone(sandbox, host):
    stacks = sandbox.root / "stacks"
    root = sandbox.make_stack(stacks, "", 8201)
    before = (root / "docker-compose.yml").read_text()
    result = run_deploy(sandbox, "--dir", str(stacks), "--name", "")
    assert result.returncode == 0
    assert result.stdout.endswith(
        f"\n  Stack '(root)' already exists at {root}.\n\n"
        "  To deploy a new stack, run: keepctl deploy --name <stack-name>\n"
        "  To view existing stacks:    keepctl status\n")
    assert (root / "docker-compose.yml").read_text() == before
    assert not (root / "secrets").exists()


def test_named_stack_from_root_pattern(sandbox, host):
    """A named stack takes its default site URL from the root's and leaves the configuration alone."""
    host.set("compose_exit", "1")
    stacks = sandbox.root / "stacks"
    sandbox.make_stack(stacks, "", 8201)
    config = {"stacks_dir": str(stacks), "subdomain_pattern": "vault.acme.io", "default_site_url": "https://vault.acme.io"}
    sandbox.write_config(config)
    result = run_deploy(sandbox, "--name", "  Dev ", "--port", "8302", answers="\n")
    assert ask.site_url("https://dev-vault.acme.io") in result.stdout
    assert "── Deploying 'openbao-dev' ──\n" in result.stdout
    stack = stacks / "openbao-dev"
    compose = (stack / "docker-compose.yml").read_text()
    assert "    container_name: openbao-dev\n" in compose
    assert "      - openbao-dev\n      - docker-shared\n" in compose and "\n  openbao-dev:\n" in compose
    hcl = (stack / "config" / "bao.hcl").read_text()
    assert '  node_id = "quayside-dev-1"\n' in hcl and 'api_addr     = "https://dev-vault.acme.io"\n' in hcl
    assert sandbox.read_config() == config


# Endpoint paths are appended to the site URL, so it is written without a
# trailing '/', wherever it came from; a stored default keeps what it holds.
@pytest.mark.parametrize("args, config, answers, site", [
    (["--site-url", "https://vault.corp.test/"], {}, "", "https://vault.corp.test"),
    ([], {}, "https://vault.acme.io//\n", "https://vault.acme.io"),
    (["--name", "dev"], {"default_site_url": "https://vault.acme.io/"}, "\n",
     "https://dev-vault.acme.io"),
], ids=["flag", "typed", "from-stored-default"])
def test_site_url_is_written_without_a_trailing_slash(sandbox, host, args, config, answers, site):
    host.set("compose_exit", "1")
    stacks = sandbox.root / "stacks"
    config = {"stacks_dir": str(stacks), **config}
    sandbox.write_config(config)
    result = run_deploy(sandbox, "--port", "8305", *args, answers=answers)
    assert f"  Site URL:  {site}\n" in result.stdout, result.stdout + result.stderr
    stack = stacks / ("openbao-dev" if "--name" in args else "openbao")
    assert f'api_addr     = "{site}"\n' in (stack / "config" / "bao.hcl").read_text()
    if answers.startswith("https://"):
        # A typed root site URL becomes the default for later stacks.
        config.update({"default_site_url": site, "subdomain_pattern": "vault.acme.io"})
    assert sandbox.read_config() == config


def test_named_stacks_without_root_plan_the_root(sandbox, host):
    host.set("compose_exit", "1")
    stacks = sandbox.root / "stacks"
    sandbox.make_stack(stacks, "qa", 8202)
    result = sandbox.run("deploy", "--dir", "stacks", "--port", "8303", input="\n", cwd=sandbox.root)
    assert "Setting up the root instance.\n" in result.stdout
    assert "Name for the new stack" not in result.stdout
    assert (stacks / "openbao" / "docker-compose.yml").exists()
    # The relative folder was saved as an absolute path.
    assert sandbox.read_config()["stacks_dir"] == str(stacks)


@pytest.mark.parametrize("args, answers, message", [
    (["--name", "a/b"], "", 'invalid stack name "a/b": use letters, digits, \'-\', \'_\' and \'.\''),
    (["--name", "../x"], "", 'invalid stack name "../x"'),
    (["--site-url", 'https://x" }\nseal "x'], "", "invalid site URL"),
    ([], "8400\nhttps://x/${HOME}\n", 'invalid site URL "https://x/${HOME}"'),
    ([], "0\n", "invalid port: 0"),
    ([], "65536\n", "invalid port: 65536"),
    ([], "-1\n", "invalid port: -1"),
    ([], "eighty\n", "invalid port: eighty"),
])
def test_bad_input_fails_before_anything_is_written(sandbox, host, args, answers, message):
    stacks = sandbox.root / "stacks"
    result = run_deploy(sandbox, "--dir", str(stacks), *args, answers=answers)
    assert result.returncode == 1
    assert f"Error: {message}" in result.stderr
    assert not stacks.exists()
    assert "default_site_url" not in sandbox.read_config()
    assert host.docker_calls() == []


def test_port_answer_with_plus_sign(sandbox, host):
    host.set("compose_exit", "1")
    result = run_deploy(sandbox, "--dir", str(sandbox.root / "stacks"), answers="+8404\n\n")
    assert "  Port:      8404\n" in result.stdout
    assert "      - 127.0.0.1:8404:8200\n" in (sandbox.root / "stacks" / "openbao" / "docker-compose.yml").read_text()


def test_half_made_stack_is_completed_and_keeps_its_key(sandbox, host):
    host.set("compose_exit", "1")
    stacks = sandbox.root / "stacks"
    args = ("--dir", str(stacks), "--port", "8405", "--site-url", "https://s.test")
    assert "[2/6] Unseal key generated (never displayed)" in run_deploy(sandbox, *args).stdout
    key = stacks / "openbao" / "secrets" / "unseal.key"
    first = key.read_bytes()
    (stacks / "openbao" / "docker-compose.yml").unlink()
    second = run_deploy(sandbox, *args)
    assert "  [2/6] Unseal key already exists, skipping\n" in second.stdout
    assert key.read_bytes() == first
    assert (stacks / "openbao" / "docker-compose.yml").exists()


# ---- owners for an operator who may not chown ------------------------------


def unshare_available():
    unshare = shutil.which("unshare", path="/usr/bin:/bin")
    if not unshare:
        return None
    import subprocess
    probe = subprocess.run([unshare, "--user", "--map-root-user", "true"], capture_output=True)
    return unshare if probe.returncode == 0 else None


@pytest.mark.parametrize("sudo_exit", [0, 1])
def test_sudo_chown_fallback(sandbox, host, keepctl_bin, sudo_exit):
    unshare = unshare_available()
    if not unshare:
        pytest.skip("needs user namespaces to run without the right to chown")
    host.set("compose_exit", "1")
    sandbox.add_stub("sudo", exit_code=sudo_exit, stdout="SUDO-SAYS-HI\n")
    stacks = sandbox.root / "stacks"
    # Inside a fresh user namespace only our own id is mapped, so chown to 100:1000 is refused.
    result = sandbox.run("--user", "--map-root-user", keepctl_bin, "deploy", "--dir", str(stacks), "--port", "8406",
                         "--site-url", "https://s.test", program=unshare)
    stack = stacks / "openbao"
    calls = host.sudo_calls()
    assert "SUDO-SAYS-HI" not in result.stdout + result.stderr
    if sudo_exit == 0:
        assert [c["argv"] for c in calls] == [["chown", "-h", "100:1000", str(stack / p)]
                                             for p in ("data", "secrets", "secrets/unseal.key", "audit")]
        assert all(c["stdin"] == "" for c in calls)
        assert "Error: starting stack" in result.stderr
    else:
        assert [c["argv"] for c in calls] == [["chown", "-h", "100:1000", str(stack / "data")]]
        assert f"Error: chowning {stack / 'data'}: exit status 1" in result.stderr
        assert host.stack_calls() == []
