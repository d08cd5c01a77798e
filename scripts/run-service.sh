#!/usr/bin/env bash
# Builds the programs and runs the download service in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TALDO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
service=$(find "$build" -maxdepth 2 -type f -name TaldoDownloadServV353 | head -n1)
if [ -z "$service" ]; then
  echo "The download service is not part of this build yet; nothing to run."
  exit 0
fi
exec "$service" "$@"
