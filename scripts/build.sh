#!/usr/bin/env bash
# Configures and builds into ./build (or $1). Extra CMake options may follow.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$dir" -DSONARO_WERROR="$werror" "$@" >/dev/null
# pipefail makes a failed build fail the script; a filter that lets no line
# through must not.
cmake --build "$dir" -j"$(nproc)" 2>&1 |
  { grep -vE '^\[ *[0-9]+%\]|^(Consolidate compiler|Scanning dependencies|Automatic MOC)' || true; }
