#!/usr/bin/env bash
# Builds the optimised engine and runs it. With no arguments it runs offline and
# headless on the built-in default world.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [ $# -eq 0 ]; then
  set -- --offline --headless
fi
exec "$root/build/bin/vorn-native" "$@"
