"""The command-line frame the checks of src/ share: find the folder, run the
check, print one line per problem and a count.

Exit status: 0 when clean, 1 when problems were found, 2 when the check could
not run (no such folder, or a file it needs could not be read).
"""

import sys
from pathlib import Path


def run(argv, check_tree, what):
    """Runs check_tree on argv[1] (default: this checkout's src/); `what` names
    one problem in the count line, e.g. "include(s) against the layer order"."""
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2] / "src"
    src = src.resolve()
    if not src.is_dir():
        print(f"{src}: no such folder", file=sys.stderr)
        return 2
    try:
        problems = check_tree(src)
    except (OSError, ValueError) as error:
        print(error, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} {what}", file=sys.stderr)
        return 1
    return 0
