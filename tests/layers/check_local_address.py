#!/usr/bin/env python3
"""Checks that every local address of a stack is made by the host.

The address a stack on this host is reached at ("http://localhost:PORT") is
the host's to give (Host::localAddress in src/session/host.*): tests hand in
a host of their own, and a workflow that makes the address itself would talk
past it. Outside the host's files, localAddress may only be called on a host
(host.localAddress(port), host->localAddress(port)); a free or
namespace-qualified call, or a function of that name declared elsewhere, is
named. Comments and string literals are not looked at.

Usage: check_local_address.py [SRC_DIR]   (default: the src/ folder of this checkout)
Prints one line per use, "file:line: message", and exits 1 if any.
"""

import re
import sys

import source_check

# The host, relative to src/.
HOST_MODULE = {"session/host.hpp", "session/host.cpp"}
SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp")
# The name, what qualifies it, and what comes before: "." or "->" make it a call on a host.
USE = re.compile(r"(\.|->)?\s*((?:\w+\s*::\s*)*)\blocalAddress\s*\(")
# A qualifier that names the host's own classes.
HOST_CLASSES = {"Host", "SystemHost"}


def code_only(text):
    """text with comments and string and character literals blanked, line breaks kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == '"' and i > 0 and text[i - 1] == "R":
            open_paren = text.find("(", i)
            delimiter = text[i + 1:open_paren]
            close = text.find(")" + delimiter + '"', open_paren)
            end = n if close < 0 else close + len(delimiter) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == "'" and i > 0 and text[i - 1].isdigit():
            out.append(c)  # a digit separator: 30'000
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(n, j + 1)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def check_tree(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SUFFIXES:
            continue
        rel = path.relative_to(src).as_posix()
        if rel in HOST_MODULE:
            continue
        code = code_only(path.read_text(encoding="utf-8", errors="replace"))
        for match in USE.finditer(code):
            on_host = match.group(1) is not None
            qualifier = [part.strip() for part in match.group(2).split("::") if part.strip()]
            if on_host or (qualifier and qualifier[-1] in HOST_CLASSES):
                continue
            # The line of the name itself, whatever white space came before it.
            line = code.count("\n", 0, code.rfind("localAddress", match.start(), match.end())) + 1
            problems.append(
                f"src/{rel}:{line}: a local address made outside the host: "
                f"call localAddress on the host (ctx.host.localAddress), as {' / '.join(sorted(HOST_MODULE))} define it"
            )
    return problems


def main(argv):
    return source_check.run(argv, check_tree, "local address(es) made outside the host")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
