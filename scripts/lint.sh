#!/usr/bin/env bash
# The C++ layout and the static checks (.clang-format, .clang-tidy).
# Usage: scripts/lint.sh format
#          rewrites every C++ file in place to the layout.
#        scripts/lint.sh check [BUILD [JOBS]]
#          fails when a file is not in the layout, or clang-tidy finds anything
#          in src/. BUILD (default build-lint) is a tree of its own configured
#          without unity batches, since clang-tidy reads each file's own
#          compile command; nothing is compiled in it.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format-16}
RUN_CLANG_TIDY=${RUN_CLANG_TIDY:-run-clang-tidy-16}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy-16}
CLANG_CXX=${CLANG_CXX:-clang++-16}

# Every C++ file of the project: the program, its tests, fuzz targets,
# benchmarks and tools.
cpp_files() {
  git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' \
    'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp'
}

mode=${1:-check}
case "$mode" in
  format)
    cpp_files | xargs -r "$CLANG_FORMAT" -i
    exit 0
    ;;
  check) ;;
  *)
    echo "usage: $0 format | check [BUILD [JOBS]]" >&2
    exit 2
    ;;
esac

build=${2:-build-lint}
jobs=${3:-$(nproc 2>/dev/null || echo 2)}
failed=0

begun=$SECONDS
# Only the names: `clang-format-16 --dry-run FILE` shows the lines.
unformatted=$(cpp_files | xargs -r -P "$jobs" -I{} \
  sh -c '"$0" --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' "$CLANG_FORMAT" {} | sort)
if [[ -n $unformatted ]]; then
  echo "$unformatted"
  echo "lint: $(wc -l <<<"$unformatted") files above are not in the layout of .clang-format; run 'make format'" >&2
  failed=1
fi
echo "lint: layout checked in $((SECONDS - begun)) s"

# The compile commands come from clang's configuration, so every file is read
# with the flags the clang build uses (libstdc++'s std::expected needs one).
begun=$SECONDS
if [[ ! -f $build/compile_commands.json ]]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$CLANG_CXX" -DCMAKE_BUILD_TYPE=Debug \
    -DKEEPCTL_UNITY_BUILD=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKEEPCTL_TESTS=OFF -DKEEPCTL_BENCH=OFF \
    -DKEEPCTL_HARDEN=OFF -DKEEPCTL_STATIC_LIBS=OFF >/dev/null
fi
# Findings are errors (WarningsAsErrors in .clang-tidy), so any one fails.
# The clang build raises __cpp_concepts on its command line (CMakeLists.txt);
# clang-tidy warns of that redefinition despite -Wno-macro-redefined, so the
# builtin value is dropped first.
if ! "$RUN_CLANG_TIDY" -clang-tidy-binary "$(command -v "$CLANG_TIDY")" -p "$build" -j "$jobs" -quiet \
  -extra-arg-before=-U__cpp_concepts "$PWD/src/" >"$build/clang-tidy.log" 2>&1; then
  # Each finding once (a header's is reported by every file that includes it).
  grep -E '^(/[^ ]*:[0-9]+:[0-9]+: )?(warning|error): ' "$build/clang-tidy.log" |
    sed -E "s|^$PWD/||; s|^$build/include/([a-z_]+)/[a-z_]+/|src/\\1/|" | sort -u || true
  echo "lint: clang-tidy found the above (whole log: $build/clang-tidy.log)" >&2
  failed=1
fi
echo "lint: clang-tidy ran in $((SECONDS - begun)) s"
exit "$failed"
