#!/usr/bin/env bash
# Checks and tests everything, as the CI does (.ci/run), quickest step first:
#   checks  the format and the include layout (scripts/check-sources.sh), seconds;
#   clang   clang (the quickest full build), every test, the benchmarks built (not run), and in
#           the background meanwhile the frame fuzzer for TALDO_FUZZ_SECONDS (60) and the other
#           fuzz targets one after the other, each for TALDO_FUZZ_TARGET_SECONDS (20);
#   asan    gcc with AddressSanitizer and UndefinedBehaviorSanitizer, every test, then every
#           benchmark once with a minimal count (TALDO_BENCH_QUICK) in the background while the
#           tsan build compiles, so that one that crashes fails; their figures stay in the
#           build's bench/quick-runs.log;
#   tsan    gcc with ThreadSanitizer, every test;
#   fuzz    the fuzzers' results: a crash, a leak or a time-out fails, the input beside its log.
# Every test, benchmark and fuzz target runs in a network namespace of its own with only the
# loopback interface up, so that none can send a packet off the machine; where the namespace is
# refused (a container without the right), the script says so and runs them in the machine's
# network.
# Stops at the first failure with a non-zero exit code; the closing lines sum up every step
# (ctest's own summary line for each build) and when it ended.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TALDO_BUILD_DIR:-build}
jobs=${TALDO_JOBS:-$(nproc)}
fuzz_seconds=${TALDO_FUZZ_SECONDS:-60}
fuzz_target_seconds=${TALDO_FUZZ_TARGET_SECONDS:-20}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen

started=$SECONDS
step=setup
summary=()
fuzz_pid=
fuzz_targets_pid=
bench_pid=

finish() {
  local rc=$?
  if [ -n "$fuzz_pid" ]; then kill "$fuzz_pid" 2>/dev/null || true; fi
  if [ -n "$fuzz_targets_pid" ]; then kill "$fuzz_targets_pid" 2>/dev/null || true; fi
  if [ -n "$bench_pid" ]; then kill "$bench_pid" 2>/dev/null || true; fi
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

# start_benchmarks <dir>: in the background, every benchmark program of <dir> once, with a
# minimal count and small sizes (bench/BenchRuns.h); each must end with 0. The output goes into
# <dir>/bench/quick-runs.log, the names of those that did not into <dir>/bench/quick-runs.failed.
start_benchmarks() {
  local dir=$1
  local log=$dir/bench/quick-runs.log
  echo "== $step: each benchmark once in $dir in the background ($log)"
  : >"$log"
  : >"$dir/bench/quick-runs.failed"
  (
    child=
    trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 143' TERM
    for program in "$dir"/bench/bench_*; do
      [ -x "$program" ] || continue
      name=${program##*/}
      args=()
      case $name in
        bench_TablesBench) args=(200) ;;
        bench_ConnectInBench) args=(5) ;;
        bench_TablesAfterWriterBench) args=(200 1) ;;
      esac
      echo "-- $name ${args[*]}" >>"$log"
      TALDO_BENCH_QUICK=1 TALDO_BENCH_IDLE_SECONDS=1 "${isolated[@]}" timeout 600 \
        "$program" "${args[@]}" >>"$log" 2>&1 &
      child=$!
      wait "$child" || echo "$name" >>"$dir/bench/quick-runs.failed"
      child=
    done
  ) &
  bench_pid=$!
}

# finish_benchmarks <dir>: waits for them; fails naming those that did not run whole.
finish_benchmarks() {
  local dir=$1 count
  wait "$bench_pid" || true
  bench_pid=
  count=$(grep -c '^-- ' "$dir/bench/quick-runs.log" || true)
  if [ -s "$dir/bench/quick-runs.failed" ]; then
    tail -n 60 "$dir/bench/quick-runs.log"
    note "benchmarks that did not run whole: $(tr '\n' ' ' <"$dir/bench/quick-runs.failed")(of $count; $dir/bench/quick-runs.log)"
    return 1
  fi
  note "each of $count benchmarks ran once and ended with 0"
}

# start_fuzz_targets <build dir> <work dir>: in the background, one after the other, every fuzz
# target that <build dir>/fuzz-targets.txt lists (name, program, dictionary, seeds), each for
# fuzz_target_seconds on a copy of its seeds, with time-outs and leak detection. Each writes
# <work dir>/<name>.log; an input that crashed, leaked or timed out lies beside it
# (<name>-crash-..., -leak-..., -timeout-...), and the names of those that failed go into
# <work dir>/failed.
start_fuzz_targets() {
  local list=$1/fuzz-targets.txt dir=$2
  (
    child=
    trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 143' TERM
    while IFS=$'\t' read -r name program dict seeds; do
      mkdir -p "$dir/$name.corpus"
      IFS='|' read -ra paths <<<"$seeds"
      for seed in "${paths[@]}"; do
        if [ -d "$seed" ]; then cp -r "$seed/." "$dir/$name.corpus/"; else cp "$seed" "$dir/$name.corpus/"; fi
      done
      options=(-max_total_time="$fuzz_target_seconds" -timeout=10 -detect_leaks=1
               -artifact_prefix="$dir/$name-")
      if [ "$dict" != "-" ]; then options+=(-dict="$dict"); fi
      "${isolated[@]}" "$program" "${options[@]}" "$dir/$name.corpus" >"$dir/$name.log" 2>&1 &
      child=$!
      wait "$child" || echo "$name" >>"$dir/failed"
      child=
    done <"$list"
  ) &
  fuzz_targets_pid=$!
}

# finish_fuzz_targets <work dir>: waits for them; each one's "Done N runs" line goes into the
# closing lines; fails naming those that found a fault.
finish_fuzz_targets() {
  local dir=$1 log name
  wait "$fuzz_targets_pid" || true
  fuzz_targets_pid=
  for log in "$dir"/*.log; do
    if [ ! -e "$log" ] || [ "$log" = "$dir/fuzz.log" ]; then continue; fi
    name=$(basename "$log" .log)
    if grep -qx "$name" "$dir/failed" 2>/dev/null; then
      tail -n 40 "$log"
      note "$name found a fault; input and log in $dir"
    else
      note "$name: $(grep -E '^Done [0-9]+ runs' "$log" | tail -n1), no finding"
    fi
  done
  [ ! -s "$dir/failed" ]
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
"${isolated[@]}" "$build/clang/link/link_frame_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
  -artifact_prefix="$fuzz_dir/" "$fuzz_dir/corpus" >"$fuzz_dir/fuzz.log" 2>&1 &
fuzz_pid=$!
echo "== $step: the other fuzz targets for ${fuzz_target_seconds}s each in the background ($fuzz_dir)"
start_fuzz_targets "$build/clang" "$fuzz_dir"
run_tests "$build/clang"

step=asan
build_in "$build/asan" "${gcc[@]}" -DTALDO_SANITIZE=ON -DTALDO_BENCH=ON
run_tests "$build/asan"
start_benchmarks "$build/asan"

step=tsan
build_in "$build/tsan" "${gcc[@]}" -DTALDO_TSAN=ON
step=asan
finish_benchmarks "$build/asan"
step=tsan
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
finish_fuzz_targets "$fuzz_dir"
