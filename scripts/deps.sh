#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing. apt's and dpkg's own
# output goes to a log file ($TMPDIR, else /tmp); each step prints one line, a failed one the
# log's path as well. The log is removed when every step passed.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev
          libbenchmark-dev clang libclang-rt-dev clang-format qt6-base-dev libxlsxwriter-dev
          libudev-dev umockdev libumockdev-dev acl passwd iproute2 python3 xvfb xauth fonts-dejavu-core dosfstools
          qt6-translations-l10n)
# The desktop's opener of exported workbooks and manuals.
packages+=(xdg-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  log=$(mktemp "${TMPDIR:-/tmp}/taldo-deps.XXXXXX.log")
  # Runs one step with its output in the log; a failure names the log and ends the script.
  step() {
    local what=$1
    shift
    echo "$what ..."
    if ! "$@" >>"$log" 2>&1; then
      echo "$what failed, see $log" >&2
      exit 1
    fi
  }
  export DEBIAN_FRONTEND=noninteractive
  step "Updating the package lists" apt-get update -q
  step "Installing ${missing[*]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  rm -f "$log"
fi
