#!/usr/bin/env bash
# The test command: set-up, configure, build (warnings are errors), run every test, then the
# project checks. In CI (CI=true) it then runs the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (the "asan" preset, build-asan/), under ThreadSanitizer (the "tsan"
# preset, build-tsan/) and each fuzz target briefly, each tree built while the suite before it runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

# Each stage prints how long it took, so a slow CI run shows where its time went.
stage_start=$SECONDS
stage() {
  echo "stage $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

bash "$root/scripts/setup.sh"
source "$root/scripts/configure.sh"
stage set-up
cmake --build "$build" -j "$jobs"
stage build

# In CI each sanitizer or fuzz tree is built while the suite before it runs. A suite keeps about
# three of eight cores busy (its tests mostly wait on timers, peers and child programs), and the
# build, at the lowest priority, takes only what the tests leave. The build's output is shown when
# it ends; a failure anywhere stops the other.
tree_pid=
tree_log=
tree_name=
tree_start=
stop_tree() { if [ -n "$tree_pid" ]; then kill -- "-$tree_pid" 2>/dev/null || kill "$tree_pid" 2>/dev/null || true; fi; }
trap stop_tree EXIT
# start_tree NAME COMMAND...: runs COMMAND in a session of its own, so it can be stopped whole.
start_tree() {
  tree_name="$1"
  shift
  tree_log="$(mktemp)"
  tree_start=$(date +%s)
  setsid nice -n 19 bash -c '"$@"; status=$?; date +%s >"$0.end"; exit $status' "$tree_log" "$@" >"$tree_log" 2>&1 &
  tree_pid=$!
}
# finish_tree BESIDE: waits for the tree, prints its output and its stage, and fails with it.
finish_tree() {
  local status=0 waited
  waited=$(date +%s)
  wait "$tree_pid" || status=$?
  tree_pid=
  cat "$tree_log"
  local end
  end=$(cat "$tree_log.end" 2>/dev/null || date +%s)
  rm -f "$tree_log" "$tree_log.end"
  local beside=$((waited - tree_start)) took=$((end - tree_start))
  [ "$beside" -le "$took" ] || beside=$took
  echo "stage $tree_name: $took s ($beside s of it beside the $1)"
  stage_start=$SECONDS
  return "$status"
}
build_preset() { cd "$root" && cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"; }
export -f build_preset
export root jobs

if [ "${CI:-}" = true ]; then start_tree "asan build" build_preset asan; fi

export QT_QPA_PLATFORM=offscreen
# No test is run twice: one that fails once on a loaded machine has a race to mend
# (scripts/loaded-run.sh runs the suite under load). The tests against the real agent programs
# (label real-agent) are run by hand: README, "Tests against the real agents".
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 180 -LE '^real-agent$')
stage suite

for check in "$root"/tools/check-*.sh; do
  [ -e "$check" ] || continue
  bash "$check" "$root"
done
echo "checks passed"
stage checks

if [ "${CI:-}" = true ]; then
  cd "$root"
  # Each tree is several gigabytes; CI keeps only those it is using.
  rm -rf "$build"
  finish_tree "normal suite"
  start_tree "tsan build" build_preset tsan
  ctest --preset asan -j "$jobs"
  echo "sanitizer suite passed"
  stage "asan suite"
  rm -rf "$root/build-asan"
  # Then under ThreadSanitizer (the "tsan" preset, build-tsan/): every test but those that start
  # helper programs (label helper-program), which it cannot follow.
  finish_tree "asan suite"
  start_tree "fuzz build" build_preset fuzz
  ctest --preset tsan -j "$jobs"
  echo "thread sanitizer suite passed"
  stage "tsan suite"
  rm -rf "$root/build-tsan"
  finish_tree "tsan suite"
  OSTREL_FUZZ_BUILT=1 OSTREL_JOBS="$jobs" bash "$root/scripts/fuzz.sh" 20
  echo "fuzzing passed"
fi
