#!/usr/bin/env bash
# Sets up this machine, builds, and starts ソナロ with the given folders.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" build
exec "$here/build/bin/sonaro" "$@"
