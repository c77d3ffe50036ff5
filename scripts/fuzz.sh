#!/usr/bin/env bash
# Builds every libFuzzer target (the fuzz preset: clang-19 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each on its corpus for SECONDS, a few at once, then prints
# executions and findings per target. Exits 1 when any target found something.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# Environment: FUZZ_JOBS targets at once (6), FUZZ_BUILD_JOBS compile jobs (5), FUZZ_TIMEOUT
# seconds one input may take (10; a target's own -timeout wins), FUZZ_RSS_MB memory of one
# fuzzing process (2048), FUZZ_OUT work folder (build/fuzz/runs).
#
# Each run starts from the target's seeds in the source tree; what it adds to the corpus and
# what it finds stay in FUZZ_OUT/<target>/ (corpus/, findings/, log). A finding replays with
#   build/fuzz/bin/<target> FUZZ_OUT/<target>/findings/<file>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

usage() {
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
seconds="$1"
shift
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage
jobs="${FUZZ_JOBS:-6}"
build_jobs="${FUZZ_BUILD_JOBS:-5}"
timeout_s="${FUZZ_TIMEOUT:-10}"
rss_mb="${FUZZ_RSS_MB:-2048}"
build="$root/build/fuzz"
out="${FUZZ_OUT:-$build/runs}"

if ! command -v clang++-19 >/dev/null 2>&1; then
  echo "fuzz: clang++-19 is missing; run scripts/setup.sh" >&2
  exit 2
fi

cd "$root"
[ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$build_jobs" --target "$@"
else
  cmake --build "$build" -j "$build_jobs" --target vorn_fuzz_targets
fi

manifest="$build/fuzz_targets.tsv"
[ -f "$manifest" ] || { echo "fuzz: $manifest is missing" >&2; exit 2; }
declare -A wanted=()
for name in "$@"; do wanted["$name"]=1; done
selected=()
while IFS=$'\t' read -r name _; do
  [ -n "$name" ] || continue
  if [ $# -eq 0 ] || [ -n "${wanted[$name]:-}" ]; then selected+=("$name"); fi
done <"$manifest"
for name in "$@"; do
  grep -q "^$name"$'\t' "$manifest" || { echo "fuzz: no fuzz target $name" >&2; exit 2; }
done

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:handle_abort=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: libFuzzer in fork mode, so a crash, hang or leak is kept and the run goes on to
# the end of its time.
run_one() {
  local name="$1" exe max_len corpus options
  IFS=$'\t' read -r _ exe max_len corpus options < <(grep "^$name"$'\t' "$manifest")
  local work="$out/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  local seeds=()
  for dir in $corpus; do [ -d "$dir" ] && seeds+=("$dir"); done
  local start=$SECONDS
  # shellcheck disable=SC2086 # the target's options are separate words
  (cd "$work" && "$exe" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout_s" \
    -rss_limit_mb="$rss_mb" -artifact_prefix="$work/findings/" $options \
    "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1) || true
  echo $((SECONDS - start)) >"$work/elapsed"
}

running=0
for name in "${selected[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
wait || true

count() { find "$1" -maxdepth 1 -name "$2-*" 2>/dev/null | wc -l; }
printf '%-40s %7s %12s %8s %7s %8s %5s %5s\n' target seconds executions corpus crashes timeouts ooms leaks
total_execs=0
total_findings=0
for name in "${selected[@]}"; do
  work="$out/$name"
  # Fork mode reports "#<executions>: cov: ..." as it goes; the last one is the total.
  execs="$(grep -oE '^#[0-9]+' "$work/log" | tail -n 1 | tr -d '#' || true)"
  [ -n "$execs" ] || execs=0
  crashes=$(($(count "$work/findings" crash) + $(count "$work/findings" deadly)))
  timeouts=$(count "$work/findings" timeout)
  ooms=$(count "$work/findings" oom)
  leaks=$(count "$work/findings" leak)
  corpus_size=$(find "$work/corpus" -type f | wc -l)
  printf '%-40s %7s %12s %8s %7s %8s %5s %5s\n' "$name" "$(cat "$work/elapsed")" "$execs" \
    "$corpus_size" "$crashes" "$timeouts" "$ooms" "$leaks"
  total_execs=$((total_execs + execs))
  total_findings=$((total_findings + crashes + timeouts + ooms + leaks))
done
echo "fuzz: ${#selected[@]} targets, $total_execs executions, $total_findings findings (logs and findings in $out)"
[ "$total_findings" -eq 0 ]
