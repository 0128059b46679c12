"""The server answering 500 or dropping the connection at each OIDC step.

Every request that setup-oidc (and rotate-oidc) makes is failed once, in two
ways: a 500 with an errors body as the real server sends it, and a connection
closed without an answer after the server acted on the request (the answer is
lost, the change is not). Each fault must end in bounded time with a clear
message and the terminal's echo back on; then a plain re-run of the same
command, answered as an operator would, must carry the server on to a fully
configured state."""

import re
import time
from dataclasses import dataclass, field

import pexpect
import pytest

from journey_helpers import Session
from oidc_helpers import ADMIN_POLICY, no_recovery_keys
import prompts as ask

ROOT = "root-token"
OPERATOR = "s.operator-admin"
SECRET = "client-s3cret-for-faults"
GROUP = "platform admins"
BOUND = 15  # seconds any one run may take
# A storage failure as the real server reports it, plus a terminal title
# sequence that must never reach the terminal raw.
SERVER_ERROR = {"errors": ["1 error occurred:\n\t* failed to persist entry: storage unavailable\x1b]0;owned\x07\n\n"]}
SHOWN_ERROR = "HTTP 500: [1 error occurred:\\x0a\t* failed to persist entry: storage unavailable\\x1b]0;owned\\x07\\x0a\\x0a]"
DROPPED = "Server returned nothing (no headers, no data)"

PROMPTS = {
    "root": ask.ROOT_TOKEN,
    "menu": ask.OIDC_OPTION,
    "client secret": ask.CLIENT_SECRET,
    "continue": ask.CONTINUE,
    "remove examples": ask.REMOVE_EXAMPLES,
    "revoke": ask.REVOKE_ROOT,
    "confirm revoke": ask.CONFIRM_REVOKE,
    "rotate": ask.ROTATE_ROOT,
    "saved": ask.SAVED_NEW_ROOT,
    "handoff": ask.SECRETS_NOW,
    "token": ask.TOKEN,
    "organization": ask.ORGANIZATION,
    "project": ask.PROJECT,
    "environments": ask.ENVIRONMENTS,
    "source": ask.IMPORT_METHOD,
    "env file": ask.ENV_FILE,
    "write": ask.WRITE,
    "openbao token": ask.OPENBAO_TOKEN,
    "done": ask.DONE_PASTING,
}


class Operator:
    """Answers keepctl's questions as the operator would, and remembers every root token it was shown."""

    def __init__(self, sandbox, bao, handoff=False):
        self.sandbox = sandbox
        self.bao = bao
        self.handoff = handoff
        self.shown_roots = []
        self.shown_secrets = []
        self.env_file = sandbox.home / "shop.env"
        self.env_file.write_text("API_KEY=abc\n")

    def root_token(self):
        """The root token the operator still holds, else its own admin token from signing in through OIDC."""
        for token in [ROOT, *reversed(self.shown_roots)]:
            if token in self.bao.tokens:
                return token
        return OPERATOR

    def run(self, *args):
        """One keepctl run to its end; (exit status, transcript, seconds, echo on after exit, prompts seen)."""
        session = Session(self.sandbox, *args, "--addr", self.bao.addr, cwd=self.sandbox.home)
        child = session.child
        child.timeout = BOUND
        child.delaybeforesend = 0.01
        child.delayafterclose = child.delayafterterminate = 0.01
        names = list(PROMPTS)
        token = None
        seen = []
        started = time.monotonic()
        while True:
            at = child.expect_exact([PROMPTS[n] for n in names] + [pexpect.EOF])
            if at == len(names):
                break
            name = names[at]
            seen.append(name)
            if name in ("root", "openbao token"):
                token = self.root_token() if name == "root" else OPERATOR
                answer = token
            elif name == "menu":
                answer = "1"  # "re-run setup-oidc to finish"
            elif name == "revoke":
                # Holding its own token (the root token is gone), the operator
                # does not revoke that.
                answer = "y" if token != OPERATOR else "n"
            elif name == "saved":
                self.shown_roots.append(re.findall(r"New Root Token: (\S+)", session.terminal.transcript())[-1])
                answer = "y"
            elif name == "done":
                self.shown_secrets.append(re.findall(r"New OIDC client secret:\n.*\n  (\S+)\n",
                                                     session.terminal.transcript())[-1])
                answer = "done"
            else:
                answer = {"client secret": SECRET, "continue": "", "remove examples": "y",
                          "confirm revoke": "y", "rotate": "y", "handoff": "y" if self.handoff else "n",
                          "token": OPERATOR, "organization": "", "project": "shop", "environments": "prod",
                          "source": "1", "env file": str(self.env_file), "write": ""}[name]
            child.sendline(answer)
        elapsed = time.monotonic() - started
        echo = child.getecho()
        child.close()
        return child.exitstatus, session.terminal.transcript(), elapsed, echo, seen


def clean_ending(transcript, elapsed, echo):
    """What every run must show, faulted or not."""
    assert elapsed < BOUND
    assert echo, "echo left off after the run"
    for junk in ("Traceback", "terminate called", "what():", "Segmentation", "Aborted"):
        assert junk not in transcript
    # keepctl's own cursor moves and line erasing are the only control sequences.
    raw = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", transcript)
    assert not re.search(r"[\x00-\x08\x0b-\x0c\x0e-\x1f\x7f]", raw), repr(raw)
    for secret in (SECRET, ROOT, OPERATOR):
        assert secret not in transcript


def assert_fully_configured(bao, idp, operator, recovery_keys=True, examples_left=()):
    assert "oidc/" in bao.auth_mounts
    assert bao.oidc_config == {"default_role": "default", "oidc_discovery_url": idp.issuer,
                               "oidc_client_id": "keepctl", "oidc_client_secret": SECRET}
    assert bao.policies["admin"] == ADMIN_POLICY
    assert set(bao.oidc_roles) == {"default"}
    groups = [g for g in bao.groups.values() if g["name"] == GROUP]
    assert len(groups) == 1 and groups[0]["type"] == "external" and groups[0]["policies"] == ["admin"]
    aliases = [a for a in bao.group_aliases.values() if a["name"] == GROUP]
    assert len(aliases) == 1
    assert aliases[0]["canonical_id"] == groups[0]["id"]
    assert aliases[0]["mount_accessor"] == bao.auth_mounts["oidc/"]["accessor"]
    assert [path for path in bao.kv if path.startswith("examples/")] == list(examples_left)
    roots = {token for token, info in bao.tokens.items() if "root" in info["policies"]}
    if recovery_keys:
        assert roots == set()
    else:
        # Rotated: the first root token is gone, and every one left was shown to the operator.
        assert ROOT not in roots and roots and roots <= set(operator.shown_roots)


@dataclass
class Step:
    """One request of the workflow and what its failure must look like."""

    id: str
    method: str
    path: str
    skip: int = 0  # matching requests let through before the fault fires
    fails: str = ""  # the error named at a 500 (prefix of the message); empty: the run goes on
    fails_dropped: str = ""  # the same for a dropped connection
    notice: dict = field(default_factory=dict)  # fault kind -> a line the run must print when it goes on
    prepare: object = None


def existing_group(bao):
    group_id = "0f1e2d3c-aaaa-bbbb-cccc-000000000001"
    bao.groups[group_id] = {"id": group_id, "name": GROUP, "type": "external", "policies": ["admin"]}


def request(method, path):
    return f"{method} http://127.0.0.1:{{port}}{path}: {DROPPED}"


SETUP_STEPS = [
    Step("token-check", "GET", "/v1/auth/token/lookup-self", fails="invalid root token: " + SHOWN_ERROR,
         fails_dropped="verifying root token: " + request("GET", "/v1/auth/token/lookup-self")),
    # Not a failure: an unreadable configuration counts as none, as on a fresh server.
    Step("config-check", "GET", "/v1/auth/oidc/config"),
    Step("enable-auth", "POST", "/v1/sys/auth/oidc", fails="enabling OIDC: " + SHOWN_ERROR,
         fails_dropped="enabling OIDC auth: " + request("POST", "/v1/sys/auth/oidc")),
    Step("write-config", "POST", "/v1/auth/oidc/config", fails="configuring OIDC: " + SHOWN_ERROR,
         fails_dropped="configuring OIDC: " + request("POST", "/v1/auth/oidc/config")),
    Step("admin-policy", "PUT", "/v1/sys/policies/acl/admin", fails="creating admin policy: " + SHOWN_ERROR,
         fails_dropped="creating admin policy: " + request("PUT", "/v1/sys/policies/acl/admin")),
    Step("default-role", "POST", "/v1/auth/oidc/role/default", fails="creating default role: " + SHOWN_ERROR,
         fails_dropped="creating default role: " + request("POST", "/v1/auth/oidc/role/default")),
    Step("mount-accessor", "GET", "/v1/sys/auth",
         fails="reading OIDC mount accessor: reading auth mounts: " + SHOWN_ERROR,
         fails_dropped="reading OIDC mount accessor: reading auth mounts: " + request("GET", "/v1/sys/auth")),
    Step("create-group", "POST", "/v1/identity/group",
         fails="binding admin group: creating identity group: " + SHOWN_ERROR,
         fails_dropped="binding admin group: creating identity group: " + request("POST", "/v1/identity/group")),
    Step("read-group", "GET", "/v1/identity/group/name/platform%20admins", prepare=existing_group,
         fails="binding admin group: reading identity group: " + SHOWN_ERROR,
         fails_dropped="binding admin group: reading identity group: "
         + request("GET", "/v1/identity/group/name/platform%20admins")),
    Step("group-alias", "POST", "/v1/identity/group-alias",
         fails="binding admin group: creating group alias: " + SHOWN_ERROR,
         fails_dropped="binding admin group: creating group alias: " + request("POST", "/v1/identity/group-alias")),
    Step("list-engines", "GET", "/v1/sys/mounts",
         notice={"500": "  Warning: could not check for secret/: " + SHOWN_ERROR,
                 "drop": "  Warning: could not check for secret/: " + request("GET", "/v1/sys/mounts")}),
    # A failed probe before or after the enable is waited out like a node
    # that is not active yet, or an engine that still upgrades.
    Step("node-active", "GET", "/v1/sys/health",
         notice={fault: "  Waiting for OpenBao to become active..." for fault in ("500", "drop")}),
    Step("enable-kv", "POST", "/v1/sys/mounts/secret"),
    Step("engine-ready", "GET", "/v1/secret/config",
         notice={fault: "  Waiting for secret/ to take requests..." for fault in ("500", "drop")}),
    Step("write-example", "POST", "/v1/secret/data/examples/dev/go-api"),
    Step("remove-example", "DELETE", "/v1/secret/metadata/examples/dev/go-api",
         notice={fault: "  Warning: 1 of 11 example secrets could not be removed; they stay under secret/examples/."
                 for fault in ("500", "drop")}),
    # Unreadable: counts as no recovery keys, so rotation is offered instead.
    # (The first seal-status request is the release check at the start.)
    Step("seal-status", "GET", "/v1/sys/seal-status", skip=1,
         notice={"500": "  Warning: could not read the seal status: " + SHOWN_ERROR,
                 "drop": "  Warning: could not read the seal status: " + request("GET", "/v1/sys/seal-status")}),
    Step("revoke-root", "POST", "/v1/auth/token/revoke-self",
         notice={"500": "  Warning: revocation returned HTTP 500 — token may still be active.",
                 "drop": "  Warning: revocation failed: " + request("POST", "/v1/auth/token/revoke-self")}),
]

# On a seal without recovery keys the root token is rotated instead.
ROTATION_STEPS = [
    Step("create-root", "POST", "/v1/auth/token/create",
         notice={"500": "  Warning: rotation failed: creating new root token: " + SHOWN_ERROR,
                 "drop": ("  The server may have made a new root token before its answer was lost.\n"
                          "  Nobody has seen it: revoke it (bao list auth/token/accessors finds it).\n"
                          "  Warning: rotation failed: creating new root token: "
                          + request("POST", "/v1/auth/token/create"))}),
    Step("revoke-old-root", "POST", "/v1/auth/token/revoke",
         notice={"500": "  Warning: old token revocation returned HTTP 500.",
                 "drop": "  Warning: could not revoke old token: " + request("POST", "/v1/auth/token/revoke")}),
]

FAULTS = ["500", "drop"]
# End states these cases show that keepctl does not repair yet.
UNREPAIRED = {
    # The server made a new root token but its answer was lost: nobody ever
    # sees that token, and no later run of keepctl finds or revokes it (the
    # operator is told to revoke it by hand).
    "create-root-drop": "an unseen root token stays valid",
}


def arm(bao, step, fault):
    if fault == "500":
        bao.fail(step.method, step.path, 500, SERVER_ERROR, times=1, skip=step.skip)
    else:
        # A GET that finds its reused connection dropped is sent once more on
        # a fresh one; the fault holds for that second try too.
        bao.drop(step.method, step.path, times=2 if step.method == "GET" else 1, skip=step.skip)


def cases(steps):
    return [pytest.param(step, fault, id=f"{step.id}-{fault}") for step in steps for fault in FAULTS]


def fault_then_rerun(sandbox, bao, idp, step, fault, operator):
    if step.prepare:
        step.prepare(bao)
    arm(bao, step, fault)
    setup = ["setup-oidc", "--discovery-url", idp.issuer, "--client-id", "keepctl", "--admin-group", GROUP]
    status, transcript, elapsed, echo, _ = operator.run(*setup)
    clean_ending(transcript, elapsed, echo)
    assert bao.requests_to(step.method, step.path), "the fault never fired"
    text = transcript.replace("\r\n", "\n")
    expected = step.fails if fault == "500" else step.fails_dropped
    if expected:
        assert status == 1, text
        assert "Error: " + expected.format(port=bao.port) in text
    else:
        assert status == 0, text
        if fault in step.notice:
            assert step.notice[fault].format(port=bao.port) + "\n" in text

    bao.clear_failures()
    without_root = operator.root_token() == OPERATOR
    status, transcript, elapsed, echo, _ = operator.run(*setup)
    clean_ending(transcript, elapsed, echo)
    if without_root:
        # The first run revoked the root token (its answer lost or not): a
        # re-run with the operator's own token stops at once rather than
        # configure (and at the end revoke) with it.
        assert status == 1, transcript
        assert ("Error: not a root token (policies: admin); setup-oidc needs the root token that init showed"
                in transcript.replace("\r\n", "\n"))
        return True
    assert status == 0, transcript
    return False


@pytest.mark.parametrize("step, fault", cases(SETUP_STEPS))
def test_setup_oidc_fault_then_rerun(sandbox, fakebao, idp, step, fault):
    fakebao.add_token(OPERATOR, ["admin"], 3600)
    operator = Operator(sandbox, fakebao)
    refused = fault_then_rerun(sandbox, fakebao, idp, step, fault, operator)
    # With the root token revoked no re-run can remove an example the first
    # run left behind (refused; a dropped removal was done all the same); its
    # warning said where it stays.
    left = ["examples/dev/go-api"] if refused and (step.id, fault) == ("remove-example", "500") else []
    assert_fully_configured(fakebao, idp, operator, examples_left=left)


@pytest.mark.parametrize("step, fault", cases(ROTATION_STEPS))
def test_root_rotation_fault_then_rerun(sandbox, fakebao, idp, step, fault):
    fakebao.add_token(OPERATOR, ["admin"], 3600)
    no_recovery_keys(fakebao)
    operator = Operator(sandbox, fakebao)
    fault_then_rerun(sandbox, fakebao, idp, step, fault, operator)
    unrepaired = UNREPAIRED.get(f"{step.id}-{fault}")
    if unrepaired:
        # Fails here once keepctl repairs it: then drop the entry.
        with pytest.raises(AssertionError):
            assert_fully_configured(fakebao, idp, operator, recovery_keys=False)
        pytest.xfail(unrepaired)
    assert_fully_configured(fakebao, idp, operator, recovery_keys=False)


# ---- the hand-off into secrets-init ------------------------------------------

HANDOFF_STEPS = [
    Step("handoff-write", "POST", "/v1/secret/data/prod/shop", fails="writing to prod/shop: " + SHOWN_ERROR,
         fails_dropped="writing to prod/shop: " + request("POST", "/v1/secret/data/prod/shop")),
]


@pytest.mark.parametrize("step, fault", cases(HANDOFF_STEPS))
def test_handoff_fault_then_secrets_init_again(sandbox, fakebao, idp, step, fault):
    fakebao.add_token(OPERATOR, ["admin"], 3600)
    operator = Operator(sandbox, fakebao, handoff=True)
    arm(fakebao, step, fault)
    status, transcript, elapsed, echo, _ = operator.run(
        "setup-oidc", "--discovery-url", idp.issuer, "--client-id", "keepctl", "--admin-group", GROUP)
    clean_ending(transcript, elapsed, echo)
    assert fakebao.requests_to(step.method, step.path), "the fault never fired"
    assert status == 1, transcript
    expected = step.fails if fault == "500" else step.fails_dropped
    assert "Error: " + expected.format(port=fakebao.port) in transcript.replace("\r\n", "\n")

    # The OIDC part is done; what the operator runs again is the project's secrets.
    fakebao.clear_failures()
    status, transcript, elapsed, echo, _ = operator.run("secrets-init")
    clean_ending(transcript, elapsed, echo)
    assert status == 0, transcript
    assert_fully_configured(fakebao, idp, operator)
    assert fakebao.kv == {"prod/shop": {"API_KEY": "abc"}}


# ---- rotate-oidc -----------------------------------------------------------------

OLD_SECRET = "old-client-secret"

ROTATE_STEPS = [
    Step("read-oidc-config", "GET", "/v1/auth/oidc/config", fails="reading OIDC config: " + SHOWN_ERROR,
         fails_dropped="reading OIDC config: " + request("GET", "/v1/auth/oidc/config")),
    Step("write-client-secret", "POST", "/v1/auth/oidc/config", fails="updating OIDC config: " + SHOWN_ERROR,
         fails_dropped="updating OIDC config: " + request("POST", "/v1/auth/oidc/config")),
]


@pytest.mark.parametrize("step, fault", cases(ROTATE_STEPS))
def test_rotate_oidc_fault_then_rerun(sandbox, fakebao, idp, step, fault):
    fakebao.auth_mounts["oidc/"] = {"type": "oidc", "accessor": "auth_oidc_1a2b3c4d"}
    settings = {"oidc_discovery_url": idp.issuer, "oidc_client_id": "keepctl", "default_role": "default"}
    fakebao.oidc_config = dict(settings, oidc_client_secret=OLD_SECRET)
    fakebao.add_token(OPERATOR, ["admin"], 3600)
    operator = Operator(sandbox, fakebao)
    arm(fakebao, step, fault)
    status, transcript, elapsed, echo, seen = operator.run("rotate-oidc", "--clipboard=false")
    clean_ending(transcript, elapsed, echo)
    text = transcript.replace("\r\n", "\n")
    assert status == 1, text
    expected = step.fails if fault == "500" else step.fails_dropped
    assert "Error: " + expected.format(port=fakebao.port) in text
    assert "done" not in seen and "New OIDC client secret" not in text
    current = fakebao.oidc_config["oidc_client_secret"]
    assert current not in text
    if fault == "500" or step.method == "GET":
        assert current == OLD_SECRET
    else:
        # The server took a secret nobody saw: sign-in fails until a re-run,
        # and the operator is told so.
        assert current != OLD_SECRET
        assert ("  The server may already hold a new client secret that was never shown,\n"
                "  so OIDC sign-in may fail. Run 'keepctl rotate-oidc' again to get one.\n") in text

    fakebao.clear_failures()
    status, transcript, elapsed, echo, seen = operator.run("rotate-oidc", "--clipboard=false")
    clean_ending(transcript, elapsed, echo)
    assert status == 0, transcript
    assert seen == ["openbao token", "done"]
    assert fakebao.oidc_config == dict(settings, oidc_client_secret=operator.shown_secrets[-1])
    assert re.fullmatch(r"[0-9a-f]{128}", operator.shown_secrets[-1])
