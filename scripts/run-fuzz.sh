#!/usr/bin/env bash
# Runs every built libFuzzer target for a bounded time from its seed corpus in
# fuzz/corpus/<target>/, JOBS targets at a time, then prints the executions of
# each. New inputs found on the way go to a scratch corpus in the build folder,
# never into the repo. A crash, leak, undefined behaviour or a hang (one input
# over 10 s) fails the run and leaves the input in BUILD_DIR/fuzz/artifacts/.
# Usage: scripts/run-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
seconds=${2:-25}
jobs=${3:-2}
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
for bin in "${targets[@]}"; do
  name=${bin##*/fuzz_}
  [[ -d "fuzz/corpus/$name" ]] || { echo "no seed corpus fuzz/corpus/$name" >&2; exit 1; }
done

# One target: its log in BUILD_DIR/fuzz/<name>.log, its result in <name>.result.
fuzz_one() {
  local name=$1 bin=$2
  local work="$build/fuzz/corpus/$name" log="$build/fuzz/$name.log"
  mkdir -p "$work"
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
       -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo ok >"$build/fuzz/$name.result"
  else
    echo FAILED >"$build/fuzz/$name.result"
  fi
}

echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for bin in "${targets[@]}"; do
  name=${bin##*/fuzz_}
  rm -f "$build/fuzz/$name.result"
  if (( running >= jobs )); then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$name" "$bin" &
  running=$((running + 1))
done
wait

failed=0
for bin in "${targets[@]}"; do
  name=${bin##*/fuzz_}
  log="$build/fuzz/$name.log"
  result=$(cat "$build/fuzz/$name.result" 2>/dev/null || echo FAILED)
  if [[ "$result" != ok ]]; then
    failed=1
    echo "== $name failed; the end of $log:" >&2
    tail -n 60 "$log" >&2
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf '%-20s %-7s %12s execs\n' "$name" "$result" "${execs:-?}"
done
exit "$failed"
