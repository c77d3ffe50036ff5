#!/usr/bin/env bash
# Times luau-run (release build) against Debian's lua5.4 and luajit -joff on every .luau script
# here, and prints the time ratios and their geometric mean. Usage: bench/luau/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
luau="$build/bin/luau-run"
[ -x "$luau" ] || { echo "no $luau: build the release preset first" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }

# best of 5 runs of CPU time (user + system), in seconds, to the millisecond: steadier than
# wall-clock time on a shared machine, and fine enough for the scripts that run a tenth of a second
timeit() {
  local best="" t TIMEFORMAT="%3U %3S"
  for _ in 1 2 3 4 5; do
    if ! t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ); then echo fail; return; fi
    t=$(echo "$t" | awk '{print $1 + $2}')
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf "%-22s %9s %9s %9s %8s %8s\n" benchmark luau lua5.4 luajit-joff vs-lua vs-jit
logsum_lua=0; logsum_jit=0; n_lua=0; n_jit=0
for script in "$here"/*.luau; do
  name=$(basename "$script" .luau)
  # the scripts use the subset of the language that Lua 5.4 and LuaJIT also run
  tl=$(timeit "$luau" "$script")
  t54="-"; tj="-"; r54="-"; rj="-"
  if have lua5.4; then t54=$(timeit lua5.4 "$script"); fi
  if have luajit; then tj=$(timeit luajit -joff "$script"); fi
  if [ "$t54" != "-" ] && [ "$t54" != fail ] && [ "$tl" != fail ]; then
    r54=$(echo "$tl / $t54" | bc -l); logsum_lua=$(echo "$logsum_lua + l($r54)" | bc -l); n_lua=$((n_lua + 1))
    r54=$(printf "%.2f" "$r54")
  fi
  if [ "$tj" != "-" ] && [ "$tj" != fail ] && [ "$tl" != fail ]; then
    rj=$(echo "$tl / $tj" | bc -l); logsum_jit=$(echo "$logsum_jit + l($rj)" | bc -l); n_jit=$((n_jit + 1))
    rj=$(printf "%.2f" "$rj")
  fi
  printf "%-22s %9s %9s %9s %8s %8s\n" "$name" "$(printf %.3f "$tl" 2>/dev/null || echo "$tl")" \
    "$(printf %.3f "$t54" 2>/dev/null || echo "$t54")" "$(printf %.3f "$tj" 2>/dev/null || echo "$tj")" "$r54" "$rj"
done
if [ "$n_lua" -gt 0 ]; then
  printf "geometric mean time ratio vs lua5.4:      %.3f\n" "$(echo "e($logsum_lua / $n_lua)" | bc -l)"
fi
if [ "$n_jit" -gt 0 ]; then
  printf "geometric mean time ratio vs luajit -joff: %.3f\n" "$(echo "e($logsum_jit / $n_jit)" | bc -l)"
fi
