#!/usr/bin/env python3
"""Checks that the names inside a stack folder are written in one place.

The file and folder names a stack folder is made of (docker-compose.yml,
config/bao.hcl, secrets/unseal.key, before-upgrade-<release>.snap, ...) are
string constants in src/workspace/stack_layout.hpp, the one home this check
reads them from. A string literal anywhere else under src/ that is one of
those names, or a path made with one, is a second copy of the layout.

Prose (a literal holding white space: a message or help text naming a file
for the operator) is not looked at, nor are comments and #include lines. The
bare folder names (config, data, secrets) are ordinary words elsewhere, JSON
keys among them, so they are looked for only in the layers that work on
stack folders.

Usage: check_stack_names.py [SRC_DIR]   (default: the src/ folder of this checkout)
Prints one line per literal, "file:line: message", and exits 1 if any.
"""

import re
import sys

import source_check
from check_api_paths import SUFFIXES, literals

# The home of the names, relative to src/.
HOME = "workspace/stack_layout.hpp"
# The layers where a bare folder name can only mean the stack folder's.
FOLDER_LAYERS = {"workspace", "stackdir", "stack", "operate"}

CONSTANT = re.compile(r'constexpr\s+std::string_view\s+k\w+\s*=\s*"([^"]+)"')
INCLUDE = re.compile(r'^\s*#\s*include\b.*$', re.MULTILINE)


def layout_names(src):
    """The names the home declares; a ValueError when it declares none."""
    path = src / HOME
    names = CONSTANT.findall(path.read_text(encoding="utf-8"))
    if not names:
        raise ValueError(f"{path}: no stack folder names found")
    return names


def segments(names):
    """The single names of the layout: every path cut at '/'."""
    return {part for name in names for part in name.split("/") if part}


def offends(literal, parts, bare_words):
    """True when the literal is a layout name or a path made with one."""
    if not literal or any(c.isspace() for c in literal):
        return False
    for part in literal.split("/"):
        for name in parts:
            if name.isalpha():
                if bare_words and part == name:
                    return True
            elif part == name or (name.endswith("-") and part.startswith(name)):
                return True
    return False


def check_tree(src):
    parts = segments(layout_names(src))
    problems = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SUFFIXES:
            continue
        rel = path.relative_to(src).as_posix()
        if rel == HOME:
            continue
        bare_words = rel.split("/", 1)[0] in FOLDER_LAYERS
        text = INCLUDE.sub("", path.read_text(encoding="utf-8", errors="replace"))
        for line, contents in literals(text):
            if offends(contents, parts, bare_words):
                problems.append(f'src/{rel}:{line}: stack folder name "{contents}" outside {HOME}: '
                                f"use its constant")
    return problems


def main(argv):
    return source_check.run(argv, check_tree, "stack folder name(s) outside their home")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
