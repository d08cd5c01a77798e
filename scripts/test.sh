#!/usr/bin/env bash
# Builds everything and runs every test twice: with AddressSanitizer and
# UndefinedBehaviorSanitizer, then with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TALDO_BUILD_DIR:-build}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen

for sanitizer in SANITIZE TSAN; do
  dir="$build/$(echo "$sanitizer" | tr '[:upper:]' '[:lower:]')"
  echo "== $sanitizer build in $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALDO_$sanitizer=ON \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure
done
