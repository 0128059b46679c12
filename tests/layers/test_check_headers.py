"""The header check names every source file without a header of its own, and nothing else."""

from pathlib import Path

import pytest

from selftest_support import run_check, write_tree

SCRIPT = Path(__file__).with_name("check_headers.py")


def run(src):
    return run_check(SCRIPT, src)


def tree(root, files):
    return write_tree(root, files)


CLEAN = {
    "main.cpp": '#include "shell/cli.hpp"\n',  # the entry point needs none
    "shell/cli.hpp": "#pragma once\n",
    "shell/cli.cpp": '// The command line.\n\n#include "shell/cli.hpp"\n',
    "stack/deploy_wait.hpp": "#pragma once\n",
    "stack/deploy_wait.cpp": '#include <thread>\n  #  include "stack/deploy_wait.hpp"\n',
    # A header alone is fine: a struct or a constant needs no source file.
    "stack/deploy_plan.hpp": "#pragma once\n",
}


def test_a_tree_where_every_source_has_its_header_passes(tmp_path):
    result = run(tree(tmp_path, CLEAN))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize(
    "files, message",
    [
        # No header at all; one of another stem does not count.
        ({"stack/deploy_rules.cpp": '#include "stack/deploy_wait.hpp"\n'},
         "src/stack/deploy_rules.cpp:1: no header of its own: declare what it implements in src/stack/deploy_rules.hpp"),
        # A header of the same stem in another folder does not count either.
        ({"server/cli.cpp": '#include "shell/cli.hpp"\n'},
         "src/server/cli.cpp:1: no header of its own: declare what it implements in src/server/cli.hpp"),
        # The header is there, but the source does not include it.
        ({"terminal/line_reader.hpp": "#pragma once\n",
          "terminal/line_reader.cpp": '// #include "terminal/line_reader.hpp"\n#include "terminal/console.hpp"\n'},
         'src/terminal/line_reader.cpp:1: does not include its own header "terminal/line_reader.hpp"'),
    ],
)
def test_a_planted_source_without_its_header_is_named(tmp_path, files, message):
    result = run(tree(tmp_path, {**CLEAN, **files}))
    assert result.returncode == 1
    assert result.stdout.splitlines() == [message]


def test_every_source_without_a_header_is_reported(tmp_path):
    result = run(tree(tmp_path, {**CLEAN, "workspace/ports.cpp": "", "server/curl_client.cpp": ""}))
    assert result.returncode == 1
    assert [line.split(":")[0] for line in result.stdout.splitlines()] == [
        "src/server/curl_client.cpp",
        "src/workspace/ports.cpp",
    ]
    assert "2 source file(s) without a header of their own" in result.stderr


def test_the_real_tree_passes():
    result = run(Path(__file__).resolve().parents[2] / "src")
    assert result.returncode == 0, result.stdout
