#!/usr/bin/env bash
# Quick checks of the C++ sources, before anything is built:
# - the format: clang-format (14) with the root .clang-format changes nothing;
# - the layout: every #include "..." names its folder ("platform/Clock.h"), and what lies in a
#   folder's internal/ is included only from inside that folder.
# Prints every finding and exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The tracked and new files (not build/), or all of them outside a git checkout.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- \
                           '*.cpp' '*.h' '*.cc' '*.hpp' | sort -u)
else
  mapfile -t sources < <(find . -path ./build -prune -o -type f \
                           \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) \
                           -printf '%P\n' | sort)
fi
existing=()
for f in "${sources[@]}"; do [ -f "$f" ] && existing+=("$f"); done
sources=("${existing[@]}")

failed=0

clang_format=${CLANG_FORMAT:-clang-format}
if ! "$clang_format" --dry-run -Werror "${sources[@]}"; then
  echo "check-sources: not formatted (run: clang-format -i <file>)" >&2
  failed=1
fi

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
layout_errors=0
for f in "${sources[@]}"; do
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [[ $line =~ $include_re ]] || continue
    inc=${BASH_REMATCH[1]}
    path=/$inc
    owner=${path%%/internal/*}  # the folder whose internal/ it names, if any
    owner=${owner#/}
    if [[ $inc != */* || ($path == */internal/* && -z $owner) ]]; then
      echo "$f:$n: #include \"$inc\" does not name its folder" >&2
      layout_errors=$((layout_errors + 1))
    elif [[ $path == */internal/* && $f != "$owner"/* ]]; then
      echo "$f:$n: #include \"$inc\" reaches into the internal/ of $owner" >&2
      layout_errors=$((layout_errors + 1))
    fi
  done <"$f"
done
if [ "$layout_errors" -ne 0 ]; then
  echo "check-sources: $layout_errors include(s) break the layout" >&2
  failed=1
fi

if [ "$failed" -eq 0 ]; then
  echo "check-sources: ${#sources[@]} files formatted, includes in order"
fi
exit "$failed"
