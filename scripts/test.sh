#!/usr/bin/env bash
# Checks and tests everything, as the CI does (.ci/run), quickest step first:
#   checks  the format and the include layout (scripts/check-sources.sh), seconds;
#   clang   clang (the quickest full build), every test, the benchmarks built (not run), and the
#           frame fuzzer run for TALDO_FUZZ_SECONDS (60) in the background meanwhile;
#   asan    gcc with AddressSanitizer and UndefinedBehaviorSanitizer, every test, then every
#           benchmark once with a minimal count (TALDO_BENCH_QUICK), so that one that crashes
#           fails; their figures stay in the build's bench/quick-runs.log;
#   tsan    gcc with ThreadSanitizer, every test;
#   fuzz    the fuzzer's result.
# Every test runs in a network namespace of its own with only the loopback interface up, so that
# no test can send a packet off the machine; where the namespace is refused (a container without
# the right), the script says so and runs the tests in the machine's network.
# Stops at the first failure with a non-zero exit code; the closing lines sum up every step
# (ctest's own summary line for each build) and when it ended.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TALDO_BUILD_DIR:-build}
jobs=${TALDO_JOBS:-$(nproc)}
fuzz_seconds=${TALDO_FUZZ_SECONDS:-60}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen

started=$SECONDS
step=setup
summary=()
fuzz_pid=

finish() {
  local rc=$?
  if [ -n "$fuzz_pid" ]; then kill "$fuzz_pid" 2>/dev/null || true; fi
  echo
  echo "== Summary"
  local line
  for line in "${summary[@]}"; do echo "$line"; done
  local took=$((SECONDS - started))
  if [ "$rc" -eq 0 ]; then
    echo "All steps passed in $((took / 60))m$((took % 60))s"
  else
    echo "FAILED in step $step (exit code $rc) after $((took / 60))m$((took % 60))s"
  fi
  exit "$rc"
}
trap finish EXIT

# note <text>: one line of the closing summary, with the time since the start.
note() {
  local t=$((SECONDS - started))
  summary+=("$(printf '%-7s%s [%dm%02ds]' "$step" "$1" $((t / 60)) $((t % 60)))")
}

# build_in <dir> <cmake options...>: configures and builds everything in <dir>.
build_in() {
  local dir=$1
  shift
  echo "== $step: build in $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

# The command prefix that runs a program in a new network namespace with only loopback up;
# empty where unshare is refused.
isolated=()
if refusal=$(unshare --net -- ip link set lo up 2>&1); then
  isolated=(unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh)
  note "tests in a network namespace of their own (loopback only)"
else
  echo "No network namespace for the tests here (unshare --net: ${refusal:-refused});" \
    "they run in the machine's network" >&2
  note "no network namespace (unshare --net refused): tests in the machine's network"
fi

# run_tests <dir>: the whole ctest suite of <dir>; its summary line goes into the closing lines.
run_tests() {
  local dir=$1
  echo "== $step: tests in $dir"
  local ok=0
  "${isolated[@]}" ctest --test-dir "$dir" -j"$jobs" --output-on-failure 2>&1 |
    tee "$dir/ctest.log" || ok=$?
  local result
  result=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.log" | tail -n1 || true)
  note "${result:-ctest gave no summary}"
  [ "$ok" -eq 0 ] && [ -n "$result" ]
}

# run_benchmarks <dir>: every benchmark program of <dir> once, with a minimal count and small
# sizes (bench/BenchRuns.h); each must end with 0. The output goes into <dir>/bench/quick-runs.log.
run_benchmarks() {
  local dir=$1
  local log=$dir/bench/quick-runs.log program name failed=() count=0
  echo "== $step: each benchmark once in $dir ($log)"
  : >"$log"
  for program in "$dir"/bench/bench_*; do
    [ -x "$program" ] || continue
    name=${program##*/}
    local args=()
    case $name in
      bench_TablesBench) args=(200) ;;
      bench_ConnectInBench) args=(5) ;;
      bench_TablesAfterWriterBench) args=(200 1) ;;
    esac
    count=$((count + 1))
    echo "-- $name ${args[*]}" >>"$log"
    if ! TALDO_BENCH_QUICK=1 TALDO_BENCH_IDLE_SECONDS=1 "${isolated[@]}" timeout 600 "$program" \
      "${args[@]}" >>"$log" 2>&1; then
      failed+=("$name")
    fi
  done
  if [ "${#failed[@]}" -gt 0 ]; then
    tail -n 60 "$log"
    note "benchmarks that did not run whole: ${failed[*]} (of $count; $log)"
    return 1
  fi
  note "each of $count benchmarks ran once and ended with 0"
}

gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)

step=checks
echo "== $step"
checked=$(scripts/check-sources.sh)
note "${checked#check-sources: }"

step=clang
build_in "$build/clang" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DTALDO_BENCH=ON -DTALDO_FUZZ=ON
fuzz_dir=$build/clang/fuzz-run
rm -rf "$fuzz_dir"
mkdir -p "$fuzz_dir/corpus"
echo "== $step: link_frame_fuzzer for ${fuzz_seconds}s in the background ($fuzz_dir/fuzz.log)"
"$build/clang/link/link_frame_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
  -artifact_prefix="$fuzz_dir/" "$fuzz_dir/corpus" >"$fuzz_dir/fuzz.log" 2>&1 &
fuzz_pid=$!
run_tests "$build/clang"

step=asan
build_in "$build/asan" "${gcc[@]}" -DTALDO_SANITIZE=ON -DTALDO_BENCH=ON
run_tests "$build/asan"
run_benchmarks "$build/asan"

step=tsan
build_in "$build/tsan" "${gcc[@]}" -DTALDO_TSAN=ON
run_tests "$build/tsan"

step=fuzz
echo "== $step: waiting for link_frame_fuzzer"
fuzz_rc=0
wait "$fuzz_pid" || fuzz_rc=$?
fuzz_pid=
if [ "$fuzz_rc" -ne 0 ]; then
  tail -n 60 "$fuzz_dir/fuzz.log"
  note "link_frame_fuzzer found a fault (exit code $fuzz_rc); input and log in $fuzz_dir"
  exit "$fuzz_rc"
fi
note "link_frame_fuzzer: $(grep -E '^Done [0-9]+ runs' "$fuzz_dir/fuzz.log" | tail -n1), no finding"
