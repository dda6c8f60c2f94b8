#!/usr/bin/env bash
# Configures and builds into ./build (or $1). Extra CMake options may follow.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$dir" -DSONARO_WERROR="$werror" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" 2>&1 | grep -vE '^\[ *[0-9]+%\]|^(Consolidate compiler|Scanning dependencies|Automatic MOC)' || true
test "${PIPESTATUS[0]}" -eq 0
