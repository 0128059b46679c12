"""The API path check names every "/v1/" literal outside the client module, and nothing else."""

from pathlib import Path

import pytest

from selftest_support import run_check, write_tree

SCRIPT = Path(__file__).with_name("check_api_paths.py")


def run(src):
    return run_check(SCRIPT, src)


def tree(root, files):
    return write_tree(root, files)


CLEAN = {
    "server/openbao.cpp": 'auto url = fmt::format("{}/v1/{}", addr, path);\nauto raw = R"(/v1/sys/health)";\n',
    "server/openbao.hpp": 'inline constexpr std::string_view kPath = "/v1/auth/oidc/callback";\n',
    # Comments may name paths; digit separators and character literals are not strings.
    "stack/status.cpp": '// GET /v1/sys/seal-status\n/* POST "/v1/sys/init" */\nint n = 30\'000; char q = \'"\';\n'
    'auto s = "/v2/x";\n',
}


def test_a_tree_with_paths_only_in_the_module_passes(tmp_path):
    result = run(tree(tmp_path, CLEAN))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize(
    "rel, text, line",
    [
        ("stack/init.cpp", 'int a;\nauto url = addr + "/v1/sys/init";\n', 2),
        ("oidc/rotate.cpp", 'auto body = R"x(GET /v1/auth/oidc/config)x";\n', 1),
        ("shell/menu.hpp", 'auto raw = R"(\n\n  "/v1/sys/health" )";\n', 3),
        ("server/api.cpp", 'f("{}/v1/sys/auth", addr);\n', 1),  # server/ but not the module
        ("util/x.cpp", '// "/v1/in/a/comment"\nconst char* p = "a\\"/v1/b";\n', 2),
    ],
)
def test_a_planted_literal_is_named(tmp_path, rel, text, line):
    result = run(tree(tmp_path, {**CLEAN, rel: text}))
    assert result.returncode == 1
    assert result.stdout.startswith(f"src/{rel}:{line}: OpenBao API path in"), result.stdout
    assert len(result.stdout.splitlines()) == 1


def test_the_real_tree_passes():
    result = run(Path(__file__).resolve().parents[2] / "src")
    assert result.returncode == 0, result.stdout
