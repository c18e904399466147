#!/usr/bin/env bash
# Times the CI run (.ci/run) on fresh clones of the current commit, pinned to a
# few cores, the way a small CI machine runs it:
#   cold: an empty compiler cache (the run fills it);
#   warm: a second clone in another folder, over the cache the cold run filled.
# Prints the build and test wall times of each, the cache hit rates and the
# build seconds per thousand lines of C++.
#   scripts/ci-time.sh              cores 0,1, both runs
#   HJ_CI_CPUS=0-3 scripts/ci-time.sh
#   scripts/ci-time.sh cold         only the cold run (warm: only a warm run,
#                                   over the cache of the last cold run here)
# Uncommitted changes are not measured: the clones take HEAD. HJ_CI_KEEP=1
# keeps the clones (in $HJ_CI_TIME_DIR, default /tmp/hj-ci-time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cpus="${HJ_CI_CPUS:-0,1}"
what="${1:-both}"
work="${HJ_CI_TIME_DIR:-${TMPDIR:-/tmp}/hj-ci-time}"
mkdir -p "$work"
export CCACHE_DIR="$work/ccache"

lines=$(git ls-files '*.cpp' '*.cc' '*.h' '*.hpp' | xargs cat | wc -l)
head=$(git rev-parse HEAD)

run() {  # run <name>
  local name=$1 dir="$work/$1"
  rm -rf "$dir"
  git clone -q --no-checkout "$root" "$dir"
  git -C "$dir" checkout -q "$head"
  local start end status=0
  start=$(date +%s)
  (cd "$dir" && taskset -c "$cpus" .ci/run) >"$work/$name.log" 2>&1 || status=$?
  end=$(date +%s)
  local build test
  build=$(sed -n 's/^build wall time: \([0-9]*\) s$/\1/p' "$work/$name.log")
  test=$(sed -n 's/^test wall time: \([0-9]*\) s$/\1/p' "$work/$name.log")
  echo "$name: total $((end - start)) s, build ${build:-?} s, tests ${test:-?} s, exit $status (log: $work/$name.log)"
  grep '^ccache: ' "$work/$name.log" | sed "s/^/  /" || true
  if [ -n "$build" ]; then
    awk -v b="$build" -v l="$lines" 'BEGIN { printf "  build cost: %.1f s per 1000 lines (%d lines of C++)\n", b / (l / 1000), l }'
  fi
  grep -E 'tests passed|tests failed' "$work/$name.log" | sed "s/^/  /" || true
  cp "$dir/build/.ninja_log" "$work/$name.ninja_log" 2>/dev/null || true
  [ -n "${HJ_CI_KEEP:-}" ] || rm -rf "$dir"
}

echo "CI timing of ${head:0:7} on cores $cpus ($(nproc) cores visible to this shell)"
case "$what" in
  cold) rm -rf "$CCACHE_DIR"; run cold ;;
  warm) run warm ;;
  both) rm -rf "$CCACHE_DIR"; run cold; run warm ;;
  *) echo "usage: scripts/ci-time.sh [cold|warm|both]" >&2; exit 2 ;;
esac
