"""The local-address check names every localAddress not called on a host, and nothing else."""

from pathlib import Path

import pytest

from selftest_support import run_check, write_tree

SCRIPT = Path(__file__).with_name("check_local_address.py")

CLEAN = {
    "session/host.hpp": "class Host {\n  virtual std::string localAddress(int port) const = 0;\n};\n",
    "session/host.cpp": "std::string localAddress(int port) { return x; }\n"
    "std::string SystemHost::localAddress(int port) const { return localAddress(port); }\n",
    # Calls on a host, comments and literals pass.
    "stack/status.cpp": "auto a = ctx.host.localAddress(port);\nauto b = host->localAddress (p);\n"
    "auto c = ctx.host\n    .localAddress(p);\n// localAddress(port)\n/* keepctl::localAddress(1) */\n"
    'auto s = "localAddress(2)"; auto r = R"(localAddress(3))";\nint n = 30\'000;\n'
    "auto d = host.Host::localAddress(p);\nint localAddressOf(int);\n",
}


def test_a_tree_with_host_calls_only_passes(tmp_path):
    result = run_check(SCRIPT, write_tree(tmp_path, CLEAN))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize(
    "rel, text, line",
    [
        ("workspace/resolve.cpp", "int a;\nreturn localAddress(stack.Port);\n", 2),
        ("stack/status.cpp", 'auto s = "x";\nauto a = keepctl::localAddress(8200);\n', 2),
        ("workspace/stacks.hpp", "// the address\nstd::string localAddress(int port);\n", 2),
        ("session/target.cpp", "auto a = ::localAddress(1);\n", 1),  # session/ but not the host
        ("oidc/x.cpp", "/* a\n b */ f(\n  localAddress(p));\n", 3),
    ],
)
def test_a_planted_call_is_named(tmp_path, rel, text, line):
    result = run_check(SCRIPT, write_tree(tmp_path, {**CLEAN, rel: text}))
    assert result.returncode == 1
    assert result.stdout.startswith(f"src/{rel}:{line}: a local address made outside the host"), result.stdout
    assert len(result.stdout.splitlines()) == 1


def test_the_real_tree_passes():
    result = run_check(SCRIPT, Path(__file__).resolve().parents[2] / "src")
    assert result.returncode == 0, result.stdout
