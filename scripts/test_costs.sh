#!/usr/bin/env bash
# Rewrites cmake/test_costs.txt from the times CTest kept in a build directory after a full run
# (default build/ci), longest first, so that a fresh build directory starts the long tests first.
#
#   scripts/test_costs.sh [build directory]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/ci}"
data="$build/Testing/Temporary/CTestCostData.txt"
[[ -f "$data" ]] || { echo "test_costs.sh: no '$data': run ctest there first" >&2; exit 2; }
out="$root/cmake/test_costs.txt"
# CTest keeps the times of tests that no longer exist; only those it lists now are kept.
known=$(mktemp)
trap 'rm -f "$known" "$out.tmp"' EXIT
(cd "$build" && ctest -N) | sed -n 's/^ *Test *#[0-9]*: //p' >"$known"
[[ -s "$known" ]] || { echo "test_costs.sh: ctest lists no tests in '$build'" >&2; exit 2; }
{
  echo "# Seconds each test took in a full ctest run of the ci preset, longest first; configuring"
  echo "# seeds them into CTest's cost file, which orders the tests of a run. Written by"
  echo "# scripts/test_costs.sh; tests under a second are left out (they start last anyway)."
  awk 'FNR == NR { known[$0] = 1; next }
       $0 == "---" { exit }
       NF == 3 && $3 >= 1 && ($1 in known) { printf "%s %.1f\n", $1, $3 }' "$known" "$data" |
    sort -k2,2gr -k1,1
} >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $(grep -vc '^#' "$out") tests to $out"
