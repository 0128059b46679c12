"""The layer check catches includes against the layer order, and only those."""

from pathlib import Path

import pytest

from selftest_support import run_check, write_tree

SCRIPT = Path(__file__).with_name("check_layers.py")
LAYERS_FILE = Path(__file__).resolve().parents[2] / "src" / "layers.txt"


def run(src):
    return run_check(SCRIPT, src)


def tree(root, files, layers=None):
    """A scratch src/ with `files` and the real layer order (or `layers`)."""
    return write_tree(root, {"layers.txt": layers if layers is not None else LAYERS_FILE.read_text(), **files})


GOOD = {
    "util/error.hpp": "#pragma once\n",
    "server/http.hpp": '#pragma once\n#include <string>\n#include "util/error.hpp"\n',
    "session/context.hpp": '#include "server/http.hpp"\n#include "terminal/console.hpp"\n',
    "stack/init.cpp": '#include "stack/init.hpp"\n#include "util/error.hpp"\n#include "session/kv.hpp"\n',
    "main.cpp": '#include "shell/cli.hpp"\n#include "session/context.hpp"\n',
}


def test_a_tree_in_layer_order_passes(tmp_path):
    result = run(tree(tmp_path, GOOD))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize(
    "rel, line, message",
    [
        # A lower layer reaching up.
        ("util/strings.cpp", '#include "server/http.hpp"', 'util may not include "server/http.hpp"'),
        ("session/context.cpp", '#include "stack/init.hpp"', 'session may not include "stack/init.hpp"'),
        # Siblings on the same level.
        ("server/api.cpp", '  #  include "terminal/console.hpp"', 'server may not include "terminal/console.hpp"'),
        ("workspace/config.cpp", '#include "server/http.hpp"', 'workspace may not include "server/http.hpp"'),
        # Ways around the folder names.
        ("util/files.cpp", '#include "../shell/cli.hpp"', 'does not name a layer folder'),
        ("server/api.cpp", '#include "http.hpp"', 'does not name a layer folder'),
        ("server/api.cpp", '#include "generated/x.hpp"', 'does not name a layer folder'),
    ],
)
def test_a_planted_bad_include_is_named_by_file_and_line(tmp_path, rel, line, message):
    files = dict(GOOD)
    files[rel] = files.get(rel, "") + "// first line\n#include <vector>\n" + line + "\n"
    src = tree(tmp_path, files)
    result = run(src)
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert len(lines) == 1, result.stdout
    expected_line = files[rel].splitlines().index(line) + 1
    assert lines[0].startswith(f"src/{rel}:{expected_line}: ")
    assert message in lines[0]


def test_every_bad_include_is_reported(tmp_path):
    files = dict(GOOD)
    files["util/a.cpp"] = '#include "stack/init.hpp"\n'
    files["terminal/b.hpp"] = '#include "util/error.hpp"\n#include "workspace/config.hpp"\n'
    result = run(tree(tmp_path, files))
    assert result.returncode == 1
    assert result.stdout.splitlines() == [
        'src/terminal/b.hpp:2: terminal may not include "workspace/config.hpp": workspace is not below terminal',
        'src/util/a.cpp:1: util may not include "stack/init.hpp": stack is not below util',
    ]


def test_a_file_outside_the_layer_folders_is_reported(tmp_path):
    files = dict(GOOD)
    files["extra.cpp"] = ""
    files["plugins/x.cpp"] = ""
    result = run(tree(tmp_path, files))
    assert result.returncode == 1
    assert [line.split(":")[0] for line in result.stdout.splitlines()] == ["src/extra.cpp", "src/plugins/x.cpp"]



@pytest.mark.parametrize("layers", [
    "util:\nserver: util\nsession: stack\n",   # built on a layer not yet named
    "util:\nserver util\n",                    # no colon
])
def test_a_layer_order_that_cannot_be_read_stops_the_check(tmp_path, layers):
    result = run(tree(tmp_path, GOOD, layers))
    assert result.returncode not in (0, 1)
    assert "layers.txt:" in result.stderr
