"""The stack folder name check names every copy of a layout name outside its home, and nothing else."""

from pathlib import Path

import pytest

from selftest_support import run_check, write_tree

SCRIPT = Path(__file__).with_name("check_stack_names.py")

HOME = (
    "#pragma once\n"
    'inline constexpr std::string_view kComposeFile = "docker-compose.yml";\n'
    'inline constexpr std::string_view kDataFolder = "data";\n'
    'inline constexpr std::string_view kServerConfigFile = "config/bao.hcl";\n'
    'inline constexpr std::string_view kUnsealKeyFile = "secrets/unseal.key";\n'
    'inline constexpr std::string_view kUpgradeSnapshotPrefix = "before-upgrade-";\n'
    'inline constexpr std::string_view kUpgradeSnapshotSuffix = ".snap";\n'
    'inline constexpr std::string_view kRemovedFolder = ".removed";\n'
)

CLEAN = {
    "workspace/stack_layout.hpp": HOME,
    # Constants, prose naming a file, comments and includes are fine.
    "stackdir/provision.cpp": '#include "server/raft_snapshot.hpp"\n// writes config/bao.hcl\n'
    'TRY_WRAP("writing bao.hcl", write(joinPath(dir, kServerConfigFile)));\n'
    'auto d = joinPath(dir, kDataFolder);\n',
    # A bare folder name is a JSON key outside the stack folder layers.
    "server/answers.cpp": 'auto data = document.find("data");\nauto p = "secret/data/app";\n',
    # Names that only look alike: another snapshot, another prefix.
    "operate/backup.hpp": 'inline constexpr std::string_view kMember = "raft.snap";\nauto x = "upgrade-";\n'
    'auto y = "docker-compose.yml.bak";\n',
}


def run(src):
    return run_check(SCRIPT, src)


def test_a_tree_with_names_only_in_their_home_passes(tmp_path):
    result = run(write_tree(tmp_path, CLEAN))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize(
    "rel, text, line, literal",
    [
        ("stackdir/provision.cpp", 'int a;\nauto p = joinPath(dir, "bao.hcl");\n', 2, "bao.hcl"),
        ("operate/restore.cpp", 'auto k = joinPath(dir, "secrets/unseal.key");\n', 1, "secrets/unseal.key"),
        ("stack/deploy.cpp", 'openEntry(fd, "data", kind);\n', 1, "data"),
        ("operate/upgrade.cpp", 'auto f = fmt::format(R"(before-upgrade-{}.snap)", v);\n', 1,
         "before-upgrade-{}.snap"),
        ("shell/menu.cpp", 'auto r = joinPath(stacks, ".removed");\n', 1, ".removed"),
        ("util/x.cpp", 'auto c = "stacks/openbao-x/docker-compose.yml";\n', 1, "stacks/openbao-x/docker-compose.yml"),
    ],
)
def test_a_planted_name_is_named(tmp_path, rel, text, line, literal):
    result = run(write_tree(tmp_path, {**CLEAN, rel: text}))
    assert result.returncode == 1
    assert result.stdout == (f'src/{rel}:{line}: stack folder name "{literal}" outside '
                             "workspace/stack_layout.hpp: use its constant\n")


def test_a_tree_without_the_home_cannot_be_checked(tmp_path):
    files = dict(CLEAN)
    del files["workspace/stack_layout.hpp"]
    result = run(write_tree(tmp_path, files))
    assert result.returncode == 2
    assert "stack_layout.hpp" in result.stderr


def test_the_real_tree_passes():
    result = run(Path(__file__).resolve().parents[2] / "src")
    assert result.returncode == 0, result.stdout
