#!/usr/bin/env bash
# Lists the ctest names, discovers the unit tests again, lists them again, and
# fails if the two lists differ. Names must not carry anything that changes
# from one discovery to the next (such as addresses in printed parameters),
# or `ctest --rerun-failed` cannot find the failed tests again.
# Usage: scripts/check-test-names.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
first=$(mktemp)
second=$(mktemp)
trap 'rm -f "$first" "$second"' EXIT

ctest --test-dir "$build" -N | grep 'Test *#' >"$first"
# Unit tests are discovered right after each test binary is linked: link again.
rm -f "$build"/tests/keepctl_*_tests
cmake --build "$build" -j "${JOBS:-2}" >/dev/null
ctest --test-dir "$build" -N | grep 'Test *#' >"$second"

if ! diff -u "$first" "$second"; then
  echo "test names changed between two discoveries" >&2
  exit 1
fi
echo "$(wc -l <"$first") test names, the same on both discoveries"
