#!/usr/bin/env bash
# Builds everything and runs every test. Exits non-zero on any failure.
#   scripts/test.sh                  AddressSanitizer + UndefinedBehaviorSanitizer (what CI runs)
#   HJ_SANITIZE=thread scripts/test.sh   ThreadSanitizer build, in build-tsan/
#   HJ_SANITIZE= scripts/test.sh         plain build, in build-plain/
#   scripts/test.sh -L unit          extra arguments go to ctest
# CTest runs each gtest suite in one process (testing/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

sanitize="${HJ_SANITIZE-address,undefined}"
case "$sanitize" in
  address,undefined) build_dir=build ;;
  thread) build_dir=build-tsan ;;
  "") build_dir=build-plain ;;
  *) build_dir="build-$(echo "$sanitize" | tr ',' '-')" ;;
esac
# HJ_JOBS caps build and test parallelism on a shared machine.
jobs=${HJ_JOBS:-$(nproc)}

# A full sanitizer build takes about 13 GB; a full disk fails it part-way
# with "No space left on device", so say up front how much there is.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
echo "disk free before the build: $((free_kb / 1048576)) GB"
if [ "$free_kb" -lt $((15 * 1048576)) ]; then
  echo "warning: less than 15 GB free; the build may run out of disk" >&2
fi

# Benchmarks are built by the plain build only, so that they keep compiling;
# CTest never runs them, and the sanitizer builds (CI's) skip their compile
# and link time. Configure -DHJ_BUILD_BENCH=ON to build them under a sanitizer.
bench=OFF
[ -z "$sanitize" ] && bench=ON

# The AddressSanitizer build (CI's) is compiled by clang: under the
# sanitizers' checks it compiles the project in about 60 % of GCC's time.
# The plain and ThreadSanitizer builds keep the system compiler. CC and CXX
# choose another compiler for any build.
compiler=()
if [ "$sanitize" = address,undefined ] && [ -z "${CXX:-}" ] && command -v clang++-16 >/dev/null; then
  compiler=(-DCMAKE_C_COMPILER="$(command -v clang-16)" -DCMAKE_CXX_COMPILER="$(command -v clang++-16)")
elif [ -n "${CXX:-}" ]; then
  compiler=(-DCMAKE_C_COMPILER="$(command -v "${CC:-cc}")" -DCMAKE_CXX_COMPILER="$(command -v "$CXX")")
fi
# CMake keeps a build folder's compiler: a folder configured with another one
# is configured afresh (CMake's own switch would drop the settings below).
if [ ${#compiler[@]} -gt 0 ] && [ -f "$build_dir/CMakeCache.txt" ]; then
  want=${compiler[1]#-DCMAKE_CXX_COMPILER=}
  have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  [ "$(readlink -f "$have")" = "$(readlink -f "$want")" ] || rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi

start=$(date +%s)
cmake -S . -B "$build_dir" -G Ninja -DHJ_SANITIZE="$sanitize" -DHJ_BUILD_BENCH="$bench" "${compiler[@]}" >/dev/null
# The compiler launcher logs this build's cache statistics here.
stats_log="$build_dir/ccache-stats.log"
rm -f "$stats_log"
cmake --build "$build_dir" -j "$jobs"
built=$(date +%s)
echo "build wall time: $((built - start)) s"
if command -v ccache >/dev/null && [ -s "$stats_log" ]; then
  CCACHE_STATSLOG="$stats_log" ccache --show-log-stats | grep -E 'Hits|Misses' | sed 's/^/ccache: /'
fi

# intercept_tls_get_addr=0: this GCC's (and clang-16's) sanitizer runtime takes a
# dynamic TLS block that happens to start 16 bytes into a page (the GL driver's
# are dlopen'ed) for an old glibc header and reads a bogus range from it, so the
# exit-time leak check's tracer crashes now and then ("Tracer caught signal 11").
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Races inside system libraries that ThreadSanitizer cannot see into are
# listed, each with its reason, in scripts/tsan.supp.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}:suppressions=$PWD/scripts/tsan.supp"
# Each test process makes a sandbox folder of its own under the build tree
# (HJ_SANDBOX_PARENT); clear the last run's so that runs do not pile up.
rm -rf "$build_dir/sandbox"
status=0
ctest_log="$build_dir/ctest-output.log"
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" "$@") | tee "$ctest_log" || status=$?
echo "test wall time: $(($(date +%s) - built)) s"
echo "disk used by $build_dir: $(du -sh "$build_dir" | cut -f1) (of it the tests' sandboxes: $(du -sh "$build_dir/sandbox" 2>/dev/null | cut -f1))"
# The ten slowest CTest tests (a suite, or a case that runs alone), so a slow
# newcomer is seen when it arrives.
echo "slowest tests:"
awk '/Test +#[0-9]+: / && / sec$/ {
       for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) { printf "%8.2f s  %s\n", $(NF-1), $(i+1); break }
     }' "$ctest_log" | sort -rn | sed -n 1,10p
exit $status
