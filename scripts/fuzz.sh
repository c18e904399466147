#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build-fuzz/ and runs them.
#   scripts/fuzz.sh all 300        every target for 300 s each (default 60 s)
#   scripts/fuzz.sh cjson 600      one target (names: the .cpp files in fuzz/)
#   scripts/fuzz.sh cjson,xml 300  the targets named, in that order
#   scripts/fuzz.sh @list.txt 300  the targets in a file, one a line (# starts a comment)
#   HJ_FUZZ_JOBS=3 scripts/fuzz.sh all 300   that many targets at the same time
#   HJ_FUZZ_CPUS="6 7" scripts/fuzz.sh all 300   build on those cores, run one
#       target per core on them (jobs default to their number)
#   HJ_FUZZ_BUILD_ONLY=1 scripts/fuzz.sh all      build the targets, run nothing
#   (HJ_FUZZ_BUILD_JOBS limits the build, default: all cores or HJ_FUZZ_CPUS)
# New inputs go to build-fuzz/corpus/<target>/, crashes, hangs and leaks to
# build-fuzz/crashes/<target>/, the fuzzer's output to build-fuzz/logs/<target>.log,
# one line per finished target (runs, final coverage, result) to
# build-fuzz/logs/summary.tsv. Replay one finding: build-fuzz/fuzz/fuzz_<target>
# <file>. Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

target="${1:-all}"
seconds="${2:-60}"
read -r -a cpus <<<"${HJ_FUZZ_CPUS:-}"
jobs="${HJ_FUZZ_JOBS:-${#cpus[@]}}"
[ "$jobs" -ge 1 ] || jobs=1
build_dir=build-fuzz

if [ "$target" = all ]; then
  targets=$(ls fuzz/*.cpp | xargs -n1 basename | sed 's/\.cpp$//' | grep -v '^driver$')
else
  if [ "${target#@}" != "$target" ]; then
    targets=$(sed 's/#.*//' "${target#@}" | tr -s ' \t,' '\n\n\n')
  else
    targets=$(echo "$target" | tr ',' '\n')
  fi
  targets=$(echo "$targets" | sed '/^$/d')
  for t in $targets; do
    [ -f "fuzz/$t.cpp" ] || { echo "no fuzz target $t (see fuzz/*.cpp)" >&2; exit 2; }
  done
fi

# Pins a command to all the given cores (no pinning without HJ_FUZZ_CPUS).
pinned() {
  if [ ${#cpus[@]} -gt 0 ]; then taskset -c "$(IFS=,; echo "${cpus[*]}")" "$@"; else "$@"; fi
}

# setup.sh installs clang 16 (the first of Debian's that takes lambdas
# capturing structured bindings) and its fuzzer runtime.
bash scripts/setup.sh

CC=clang-16 CXX=clang++-16 pinned cmake -S . -B "$build_dir" -G Ninja \
  -DHJ_SANITIZE=address,undefined -DHJ_FUZZ_ENGINE=ON -DHJ_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
build_jobs="${HJ_FUZZ_BUILD_JOBS:-${#cpus[@]}}"
[ "$build_jobs" -ge 1 ] || build_jobs=$(nproc)
pinned cmake --build "$build_dir" -j "$build_jobs" --target $(for t in $targets; do echo "fuzz_$t"; done)

[ -z "${HJ_FUZZ_BUILD_ONLY:-}" ] || exit 0

mkdir -p "$build_dir/logs" "$build_dir/sandbox"
export HJ_SANDBOX_PARENT="$PWD/$build_dir/sandbox"
# intercept_tls_get_addr=0: this GCC's (and clang-16's) sanitizer runtime takes a
# dynamic TLS block that happens to start 16 bytes into a page (the GL driver's
# are dlopen'ed) for an old glibc header and reads a bogus range from it, so the
# exit-time leak check's tracer crashes now and then ("Tracer caught signal 11").
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One line for the summary: target, runs, the last coverage figure, result.
summarise() {
  local t=$1 result=$2 log="$build_dir/logs/$1.log" runs cov
  runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -1 | grep -o '[0-9]*' || true)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  printf '%s\t%s\t%s\t%s\n' "$t" "${runs:--}" "${cov:--}" "$result" | tee -a "$build_dir/logs/summary.tsv"
}

run_one() {
  local t=$1 slot=$2 pin=()
  [ ${#cpus[@]} -eq 0 ] || pin=(taskset -c "${cpus[$((slot % ${#cpus[@]}))]}")
  mkdir -p "$build_dir/corpus/$t" "$build_dir/crashes/$t"
  # -close_fd_mask=1: the code's own prints stay out of the way; reports go to stderr.
  if "${pin[@]}" "$build_dir/fuzz/fuzz_$t" "$build_dir/corpus/$t" "fuzz/corpus/$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
      -artifact_prefix="$build_dir/crashes/$t/" >"$build_dir/logs/$t.log" 2>&1; then
    summarise "$t" clean >/dev/null
    echo "$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build_dir/logs/$t.log" | tail -1)"
  else
    summarise "$t" FAULT >/dev/null
    echo "$t: FOUND A FAULT, see $build_dir/logs/$t.log and $build_dir/crashes/$t/"
    return 1
  fi
}

# Each running target keeps a slot (and so a core) until it ends.
status=0
declare -A slot_of=()
free_slots=()
for ((i = 0; i < jobs; i++)); do free_slots+=("$i"); done
reap() {
  local pid rc=0
  wait -n -p pid || rc=$?
  [ "$rc" -eq 0 ] || status=1
  free_slots+=("${slot_of[$pid]}")
  unset "slot_of[$pid]"
}
for t in $targets; do
  [ ${#free_slots[@]} -gt 0 ] || reap
  slot=${free_slots[0]}
  free_slots=("${free_slots[@]:1}")
  run_one "$t" "$slot" &
  slot_of[$!]=$slot
done
while [ ${#slot_of[@]} -gt 0 ]; do reap; done
exit $status
