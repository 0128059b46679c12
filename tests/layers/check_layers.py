#!/usr/bin/env python3
"""Checks that every `#include "…"` under src/ follows the layer order.

Each folder under src/ is one layer (one static library). A file may include
headers of its own layer and of the layers its layer is built on, directly or
through another layer, and nothing else: no higher layer and no sibling.
src/main.cpp sits on top of everything.

Usage: check_layers.py [SRC_DIR]   (default: the src/ folder of this checkout)
Prints one line per bad include, "file:line: message", and exits 1 if any.
"""

import re
import sys
from pathlib import Path

# The layers, lowest first, with the layers each one is built on. Keep in step
# with the README's layer table and the keepctl_library() calls in CMakeLists.txt.
LAYERS = {
    "util": [],
    "workspace": ["util"],
    "terminal": ["util"],
    "server": ["util"],
    "session": ["server", "terminal", "workspace"],
    "secrets": ["session"],
    "oidc": ["secrets"],
    "stack": ["oidc"],
    "shell": ["stack"],
}
# src/main.cpp, the entry point, may use every layer.
ENTRY_POINT = "main.cpp"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def reachable(layer):
    """The layers `layer` may include from: itself and all it is built on."""
    seen = {layer}
    todo = [layer]
    while todo:
        for below in LAYERS[todo.pop()]:
            if below not in seen:
                seen.add(below)
                todo.append(below)
    return seen


def layer_of(src, path):
    """The layer a file belongs to, or None for the entry point."""
    rel = path.relative_to(src)
    if rel.parts == (ENTRY_POINT,):
        return None
    return rel.parts[0] if len(rel.parts) > 1 else ""


def check_file(src, path):
    problems = []
    own = layer_of(src, path)
    rel = path.relative_to(src.parent)
    if own == "" or (own is not None and own not in LAYERS):
        return [f"{rel}:1: file lies outside every layer folder ({', '.join(LAYERS)})"]
    allowed = set(LAYERS) if own is None else reachable(own)
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = match.group(1)
        parts = target.split("/")
        where = f"{rel}:{number}"
        if len(parts) < 2 or ".." in parts or parts[0] not in LAYERS:
            problems.append(f'{where}: include "{target}" does not name a layer folder (write "layer/file.hpp")')
        elif parts[0] not in allowed:
            name = "main.cpp" if own is None else own
            problems.append(f'{where}: {name} may not include "{target}": {parts[0]} is not below {name}')
    return problems


def check_tree(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.is_file() and path.suffix in (".cpp", ".hpp", ".h", ".cc", ".ipp"):
            problems.extend(check_file(src, path))
    return problems


def main(argv):
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2] / "src"
    src = src.resolve()
    if not src.is_dir():
        print(f"{src}: no such folder", file=sys.stderr)
        return 2
    problems = check_tree(src)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
