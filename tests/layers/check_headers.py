#!/usr/bin/env python3
"""Checks that every source file under src/ has a header of its own.

Each src/<layer>/<name>.cpp is declared by src/<layer>/<name>.hpp, which holds
a one-line contract for every public function the .cpp implements, and the
.cpp includes that header, so the compiler holds the two to each other. A
reader who opens a header finds what one file does, and the file that does it
beside it. src/main.cpp, the entry point, declares nothing.

Usage: check_headers.py [SRC_DIR]   (default: the src/ folder of this checkout)
Prints one line per file, "file:line: message", and exits 1 if any.
"""

import re
import sys

import source_check

# The entry point, relative to src/.
ENTRY_POINT = "main.cpp"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def check_tree(src):
    problems = []
    for path in sorted(src.rglob("*.cpp")):
        if not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        if rel == ENTRY_POINT:
            continue
        header = path.with_suffix(".hpp")
        own = header.relative_to(src).as_posix()
        if not header.is_file():
            problems.append(f"src/{rel}:1: no header of its own: declare what it implements in src/{own}")
            continue
        includes = [INCLUDE.match(line) for line in path.read_text(encoding="utf-8", errors="replace").splitlines()]
        if own not in {match.group(1) for match in includes if match}:
            problems.append(f'src/{rel}:1: does not include its own header "{own}"')
    return problems


def main(argv):
    return source_check.run(argv, check_tree, "source file(s) without a header of their own")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
