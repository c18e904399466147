#!/usr/bin/env bash
# Runs test cases the way a small, busy CI machine runs them: on two cores
# (taskset) beside three busy loops on the same cores, each case repeated
# until it fails, at most five rounds. Builds nothing: run it on a build tree
# that has the test binaries.
#   scripts/load-test.sh 'HeatMapE2ETest|ClientTest\.'   cases whose CTest name matches
#   scripts/load-test.sh                                the whole suite
#   HJ_BUILD_DIR=build-plain HJ_LOAD_CPUS=2,3 HJ_LOAD_ROUNDS=10 HJ_LOAD_BUSY=4 HJ_LOAD_JOBS=4 scripts/load-test.sh ...
# (HJ_LOAD_JOBS: cases CTest runs at once on those cores, default 2.)
# Exits with CTest's status; the busy loops end with the script.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${HJ_BUILD_DIR:-build}"
cpus="${HJ_LOAD_CPUS:-0,1}"
rounds="${HJ_LOAD_ROUNDS:-5}"
busy="${HJ_LOAD_BUSY:-3}"
jobs="${HJ_LOAD_JOBS:-2}"
if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
  echo "no CTest tree in $build_dir (configure and build the test binaries first)" >&2
  exit 2
fi

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$busy"); do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  loops+=("$!")
done

# intercept_tls_get_addr=0: this GCC's (and clang-16's) sanitizer runtime takes a
# dynamic TLS block that happens to start 16 bytes into a page (the GL driver's
# are dlopen'ed) for an old glibc header and reads a bogus range from it, so the
# exit-time leak check's tracer crashes now and then ("Tracer caught signal 11").
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
args=(--output-on-failure --repeat "until-fail:$rounds" -j "$jobs")
[ $# -gt 0 ] && args+=(-R "$1")
echo "load test: ${busy} busy loops on cores $cpus, up to $rounds rounds a case, $build_dir"
status=0
(cd "$build_dir" && taskset -c "$cpus" ctest "${args[@]}") || status=$?
exit $status
