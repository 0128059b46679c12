#!/usr/bin/env python3
"""Checks that every `#include "…"` under src/ follows the layer order.

Each folder under src/ is one layer (one static library); src/layers.txt
gives their order. A file may include
headers of its own layer and of the layers its layer is built on, directly or
through another layer, and nothing else: no higher layer and no sibling.
src/main.cpp sits on top of everything.

Usage: check_layers.py [SRC_DIR]   (default: the src/ folder of this checkout)
Prints one line per bad include, "file:line: message", and exits 1 if any;
exits 2 when the layer order itself cannot be read.
"""

import re
import sys

import source_check

# The layer order lives in src/layers.txt: "name: the layers it is built on",
# lowest first; "#" starts a comment.
LAYERS_FILE = "layers.txt"


def read_layers(src):
    """The layers of src/layers.txt in order, each with the layers it is built on."""
    layers = {}
    for number, line in enumerate((src / LAYERS_FILE).read_text(encoding="utf-8").splitlines(), start=1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, colon, below = line.partition(":")
        name = name.strip()
        if not colon or not name or any(b not in layers for b in below.split()):
            raise ValueError(f"{src / LAYERS_FILE}:{number}: expected 'layer: lower layers...', lowest first")
        layers[name] = below.split()
    return layers


# src/main.cpp, the entry point, may use every layer.
ENTRY_POINT = "main.cpp"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def reachable(layers, layer):
    """The layers `layer` may include from: itself and all it is built on."""
    seen = {layer}
    todo = [layer]
    while todo:
        for below in layers[todo.pop()]:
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


def check_file(src, layers, path):
    problems = []
    own = layer_of(src, path)
    rel = path.relative_to(src.parent)
    if own == "" or (own is not None and own not in layers):
        return [f"{rel}:1: file lies outside every layer folder ({', '.join(layers)})"]
    allowed = set(layers) if own is None else reachable(layers, own)
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = match.group(1)
        parts = target.split("/")
        where = f"{rel}:{number}"
        if len(parts) < 2 or ".." in parts or parts[0] not in layers:
            problems.append(f'{where}: include "{target}" does not name a layer folder (write "layer/file.hpp")')
        elif parts[0] not in allowed:
            name = "main.cpp" if own is None else own
            problems.append(f'{where}: {name} may not include "{target}": {parts[0]} is not below {name}')
    return problems


def check_tree(src):
    layers = read_layers(src)
    problems = []
    for path in sorted(src.rglob("*")):
        if path.is_file() and path.suffix in (".cpp", ".hpp", ".h", ".cc", ".ipp"):
            problems.extend(check_file(src, layers, path))
    return problems


def main(argv):
    return source_check.run(argv, check_tree, "include(s) against the layer order")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
