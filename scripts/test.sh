#!/usr/bin/env bash
# Builds the sanitizer test build and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
# Leak reports from system libraries loaded by tests (Mesa, fontconfig) are
# suppressed by name in this file, never our own.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cd build/ci
exec ctest --output-on-failure -j"$(nproc)" "$@"
