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
{
  echo "# Seconds each test took in a full ctest run of the ci preset, longest first; configuring"
  echo "# seeds them into CTest's cost file, which orders the tests of a run. Written by"
  echo "# scripts/test_costs.sh; tests under a second are left out (they start last anyway)."
  awk '$0 == "---" { exit } NF == 3 && $3 >= 1 { printf "%s %.1f\n", $1, $3 }' "$data" |
    sort -k2,2gr -k1,1
} >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $(grep -vc '^#' "$out") tests to $out"
