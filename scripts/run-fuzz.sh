#!/usr/bin/env bash
# Runs every built libFuzzer target for a bounded time from its seed corpus in
# fuzz/corpus/<target>/, then prints the executions of each. New inputs found
# on the way go to a scratch corpus in the build folder, never into the repo.
# A crash, leak, undefined behaviour or a hang (one input over 10 s) fails the
# run and leaves the input in BUILD_DIR/fuzz/artifacts/.
# Usage: scripts/run-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-25}
bin_dir="$build/fuzz/bin"
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:print_stacktrace=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

shopt -s nullglob
targets=("$bin_dir"/fuzz_*)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets in $bin_dir" >&2
  exit 1
fi

summary=()
failed=0
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  name=${name#fuzz_}
  seeds="fuzz/corpus/$name"
  work="$build/fuzz/corpus/$name"
  log="$build/fuzz/$name.log"
  mkdir -p "$work"
  [[ -d "$seeds" ]] || { echo "no seed corpus $seeds" >&2; exit 1; }
  echo "== fuzz $name for ${seconds}s"
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
       -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    failed=1
    tail -n 60 "$log" >&2
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-16s %-7s %12s execs' "$name" "$result" "${execs:-?}")")
done

printf '%s\n' "${summary[@]}"
exit "$failed"
