#!/usr/bin/env bash
# The CI budget figure: a clean build of the test configuration plus every test, pinned to two
# cores, without ccache, in a fresh build directory outside the source tree. Prints the
# configure, build and test times and the total, in minutes.
#
#   bench/build_time.sh                      the whole figure (about an hour on two cores)
#   bench/build_time.sh --target ecs_tests --label ecs
#                                            the same procedure for one target and one label,
#                                            to check the script itself quickly
#
# Options:
#   --cores LIST     CPU list for taskset (default 0,1); build and tests use as many jobs
#   --target NAME    build only this target (repeatable; default: everything)
#   --label NAME     run only the tests of this CTest label (default: all tests)
#   --keep           keep the build directory (its path is printed)
#
# Exit status: 0 when the build and every test passed; otherwise the failing step's status,
# after the times measured so far are printed.
set -euo pipefail

cores=0,1
targets=()
label=""
keep=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    --label) label="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build_time.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done

for tool in taskset cmake ninja ctest; do
  command -v "$tool" >/dev/null || { echo "build_time.sh: '$tool' is not installed" >&2; exit 2; }
done

source_dir=$(cd "$(dirname "$0")/.." && pwd)
# The job count follows the pinned CPU list, so that "2 cores" means two jobs, not nproc.
jobs=$(taskset -c "$cores" nproc)

build_dir=$(mktemp -d "${TMPDIR:-/tmp}/vorn-build-time.XXXXXX")
case "$build_dir" in
  "$source_dir"/*) echo "build_time.sh: the build directory must be outside the source tree" >&2; exit 2 ;;
esac
cleanup() {
  if [[ $keep -eq 1 ]]; then
    echo "build directory kept: $build_dir"
  else
    rm -rf "$build_dir"
  fi
}
trap cleanup EXIT

# ccache would turn the figure into a cache-hit rate; with it disabled every object compiles.
export CCACHE_DISABLE=1
export LSAN_OPTIONS="suppressions=$source_dir/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

now() { date +%s.%N; }
minutes() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f", (e - s) / 60 }'; }

configure_time="-" build_time="-" test_time="-"
status=0
report() {
  local end=$1
  echo "cores: $cores ($jobs jobs), ccache: off, build directory: $build_dir"
  echo "configure: $configure_time min"
  echo "build:     $build_time min"
  echo "tests:     $test_time min"
  echo "total:     $(minutes "$start" "$end") min"
}

start=$(now)
step_start=$start
taskset -c "$cores" cmake --preset ci -S "$source_dir" -B "$build_dir" >"$build_dir.configure.log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  echo "configure failed; see $build_dir.configure.log" >&2
  report "$(now)"
  exit "$status"
fi
rm -f "$build_dir.configure.log"
step_end=$(now)
configure_time=$(minutes "$step_start" "$step_end")

step_start=$step_end
taskset -c "$cores" ninja -C "$build_dir" -j "$jobs" "${targets[@]}" || status=$?
if [[ $status -ne 0 ]]; then
  echo "build failed" >&2
  report "$(now)"
  exit "$status"
fi
step_end=$(now)
build_time=$(minutes "$step_start" "$step_end")

step_start=$step_end
ctest_args=(--test-dir "$build_dir" -j "$jobs" --output-on-failure)
[[ -n $label ]] && ctest_args+=(-L "^${label}\$")
taskset -c "$cores" ctest "${ctest_args[@]}" || status=$?
[[ $status -eq 0 ]] || echo "some tests failed" >&2
step_end=$(now)
test_time=$(minutes "$step_start" "$step_end")

report "$step_end"
exit "$status"
