#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build-fuzz/ and runs them.
#   scripts/fuzz.sh all 300        every target for 300 s each (default 60 s)
#   scripts/fuzz.sh cjson 600      one target (names: the .cpp files in fuzz/)
#   HJ_FUZZ_JOBS=3 scripts/fuzz.sh all 300   that many targets at the same time
#   (HJ_FUZZ_BUILD_JOBS limits the build, default: all cores)
# New inputs go to build-fuzz/corpus/<target>/, crashes, hangs and leaks to
# build-fuzz/crashes/<target>/, the fuzzer's output to build-fuzz/logs/<target>.log.
# Replay one finding: build-fuzz/fuzz/fuzz_<target> <file>. Exits non-zero when
# any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

target="${1:-all}"
seconds="${2:-60}"
jobs="${HJ_FUZZ_JOBS:-1}"
build_dir=build-fuzz

if [ "$target" = all ]; then
  targets=$(ls fuzz/*.cpp | xargs -n1 basename | sed 's/\.cpp$//' | grep -v '^driver$')
else
  [ -f "fuzz/$target.cpp" ] || { echo "no fuzz target $target (see fuzz/*.cpp)" >&2; exit 2; }
  targets="$target"
fi

bash scripts/setup.sh
# The fuzzing toolchain is only needed here, not by the regular build: clang
# 16, the first of Debian's that takes lambdas capturing structured bindings.
for p in clang-16 libclang-rt-16-dev; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$p" >/dev/null
  fi
done

CC=clang-16 CXX=clang++-16 cmake -S . -B "$build_dir" -G Ninja \
  -DHJ_SANITIZE=address,undefined -DHJ_FUZZ_ENGINE=ON -DHJ_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build_dir" -j "${HJ_FUZZ_BUILD_JOBS:-$(nproc)}" --target $(for t in $targets; do echo "fuzz_$t"; done)

mkdir -p "$build_dir/logs" "$build_dir/sandbox"
export HJ_SANDBOX_PARENT="$PWD/$build_dir/sandbox"
# intercept_tls_get_addr=0: this GCC's (and clang-16's) sanitizer runtime takes a
# dynamic TLS block that happens to start 16 bytes into a page (the GL driver's
# are dlopen'ed) for an old glibc header and reads a bogus range from it, so the
# exit-time leak check's tracer crashes now and then ("Tracer caught signal 11").
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local t=$1
  mkdir -p "$build_dir/corpus/$t" "$build_dir/crashes/$t"
  # -close_fd_mask=1: the code's own prints stay out of the way; reports go to stderr.
  if "$build_dir/fuzz/fuzz_$t" "$build_dir/corpus/$t" "fuzz/corpus/$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
      -artifact_prefix="$build_dir/crashes/$t/" >"$build_dir/logs/$t.log" 2>&1; then
    echo "$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build_dir/logs/$t.log" | tail -1)"
  else
    echo "$t: FOUND A FAULT, see $build_dir/logs/$t.log and $build_dir/crashes/$t/"
    return 1
  fi
}

status=0
running=0
for t in $targets; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
