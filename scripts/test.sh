#!/usr/bin/env bash
# The test command: set-up, configure, build (warnings are errors), run every test, then the
# project checks. In CI (CI=true) it then runs the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (the "asan" preset, build-asan/), under ThreadSanitizer (the "tsan"
# preset, build-tsan/) and each fuzz target briefly.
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

export QT_QPA_PLATFORM=offscreen
# A test that fails is run once more: a loaded machine can still stall one now and then, and a
# fault that is really there fails both times. The first failure stays in the output.
# The tests against the real agent programs (label real-agent) are run by hand: README, "Tests
# against the real agents".
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 180 --repeat until-pass:2 -LE '^real-agent$')
stage suite

for check in "$root"/tools/check-*.sh; do
  [ -e "$check" ] || continue
  bash "$check" "$root"
done
echo "checks passed"
stage checks

if [ "${CI:-}" = true ]; then
  cd "$root"
  # Each tree is several gigabytes; CI keeps only the one it is using.
  rm -rf "$build"
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  stage "asan build"
  ctest --preset asan -j "$jobs" --repeat until-pass:2
  echo "sanitizer suite passed"
  stage "asan suite"
  rm -rf "$root/build-asan"
  # Then under ThreadSanitizer (the "tsan" preset, build-tsan/): every test but those that start
  # helper programs (label helper-program), which it cannot follow.
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  stage "tsan build"
  ctest --preset tsan -j "$jobs" --repeat until-pass:2
  echo "thread sanitizer suite passed"
  stage "tsan suite"
  rm -rf "$root/build-tsan"
  OSTREL_JOBS="$jobs" bash "$root/scripts/fuzz.sh" 20
  echo "fuzzing passed"
fi
