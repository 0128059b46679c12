#!/usr/bin/env python3
"""Checks that no OpenBao API path is written outside the client module.

Every request keepctl makes to OpenBao has one function in the client module
(src/server/openbao.hpp and .cpp). A string literal holding "/v1/" anywhere
else under src/ is a request made around it, or a second copy of a path that
the module owns. Comments are not looked at.

Usage: check_api_paths.py [SRC_DIR]   (default: the src/ folder of this checkout)
Prints one line per literal, "file:line: message", and exits 1 if any.
"""

import sys

import source_check

# The client module, relative to src/.
CLIENT_MODULE = {"server/openbao.hpp", "server/openbao.cpp"}
SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp")
IDENT = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")


def literals(text):
    """(line, contents) of every string literal in C++ source, raw ones included."""
    found = []
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c == "'" and i > 0 and text[i - 1].isdigit():
            i += 1  # a digit separator: 30'000
        elif c == "'":
            i += 1
            while i < n and text[i] != "'" and text[i] != "\n":
                i += 2 if text[i] == "\\" else 1
            i += 1
        elif c == '"' and i > 0 and text[i - 1] == "R" and (i < 2 or text[i - 2] not in IDENT or text[i - 2] in "8LuU"):
            open_paren = text.find("(", i)
            delimiter = text[i + 1:open_paren]
            close = text.find(")" + delimiter + '"', open_paren)
            close = n if close < 0 else close
            found.append((line, text[open_paren + 1:close]))
            end = min(n, close + len(delimiter) + 2)
            line += text.count("\n", i, end)
            i = end
        elif c == '"':
            start = i + 1
            i += 1
            while i < n and text[i] != '"' and text[i] != "\n":
                i += 2 if text[i] == "\\" else 1
            found.append((line, text[start:i]))
            i += 1
        else:
            i += 1
    return found


def check_tree(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SUFFIXES:
            continue
        rel = path.relative_to(src).as_posix()
        if rel in CLIENT_MODULE:
            continue
        for line, contents in literals(path.read_text(encoding="utf-8", errors="replace")):
            at = contents.find("/v1/")
            if at < 0:
                continue
            # In a literal of several lines, the line that holds the path.
            shown = contents.splitlines()[contents.count("\n", 0, at)].strip()
            problems.append(
                f'src/{rel}:{line + contents.count(chr(10), 0, at)}: OpenBao API path in "{shown}": '
                f"requests and their paths belong in {' / '.join(sorted(CLIENT_MODULE))}"
            )
    return problems


def main(argv):
    return source_check.run(argv, check_tree, "API path literal(s) outside the client module")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
