#!/usr/bin/env bash
# Times luau-run (release build) against Debian's lua5.4 and luajit -joff on every .luau script
# here, and prints the time ratios and their geometric mean. Usage: bench/luau/run.sh [BUILD_DIR];
# on a shared machine pin it to one core: taskset -c N bench/luau/run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
luau="$build/bin/luau-run"
[ -x "$luau" ] || { echo "no $luau: build the release preset first" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }

# CPU time (user + system) of one run, in seconds, to the millisecond: steadier than wall-clock
# time on a shared machine, and fine enough for the scripts that run a tenth of a second
timeone() {
  local t TIMEFORMAT="%3U %3S"
  if ! t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ); then echo fail; return; fi
  echo "$t" | awk '{print $1 + $2}'
}
# the smaller of a best time so far and a new one ("-" none yet; a failure stays a failure)
best() {
  if [ "$1" = fail ] || [ "$2" = fail ]; then echo fail
  elif [ "$1" = - ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"
  else echo "$1"; fi
}

printf "%-22s %9s %9s %9s %8s %8s\n" benchmark luau lua5.4 luajit-joff vs-lua vs-jit
logsum_lua=0; logsum_jit=0; n_lua=0; n_jit=0
for script in "$here"/*.luau; do
  name=$(basename "$script" .luau)
  # the scripts use the subset of the language that Lua 5.4 and LuaJIT also run
  # best of 5 rounds, the interpreters taking turns within each round, so that a change in the
  # machine's load while one of them runs shifts every one alike
  tl="-"; t54="-"; tj="-"; r54="-"; rj="-"
  for _ in 1 2 3 4 5; do
    tl=$(best "$tl" "$(timeone "$luau" "$script")")
    if have lua5.4; then t54=$(best "$t54" "$(timeone lua5.4 "$script")"); fi
    if have luajit; then tj=$(best "$tj" "$(timeone luajit -joff "$script")"); fi
  done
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
