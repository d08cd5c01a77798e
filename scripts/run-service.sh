#!/usr/bin/env bash
# Builds the download service and runs it in the foreground, on the data below $TALDO_ROOT
# (default /: /var/lib/Norvale). Its report lines go to standard output; Ctrl+C or SIGTERM stops
# it. Further arguments go to the service ("/DETACH", "/INSTALL", ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TALDO_BUILD_DIR:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target TaldoDownloadServV353 >&2
exec "$build/service/TaldoDownloadServV353" "$@"
