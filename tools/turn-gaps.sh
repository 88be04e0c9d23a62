#!/usr/bin/env bash
# The GUI thread's longest stretches without its loop at a dictation turn's press, recording and
# end, on a private X server and PulseAudio: RUNS launches of three turns each (the first turn
# against later ones) on a quiet disk, then RUNS beside a buffered writer (dd of 4000 MiB in a
# loop) on the disk of the program's folders.
#   tools/turn-gaps.sh [build folder] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
turn() {
  "$build/bin/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='RealDesktopDictation.DISABLED_TheTurnsLongestGapsOnTheGUIThread' 2>&1 |
    grep -o 'turn_gaps .*\|phase .*\|blocked .*' || echo "turn_gaps failed"
}
echo "quiet disk:"
for _ in $(seq "$runs"); do turn; done
scratch="$(mktemp -d "${TMPDIR:-/tmp}/turn-gaps-XXXXXX")"
(while :; do dd if=/dev/zero of="$scratch/fill" bs=1M count=4000 status=none; rm -f "$scratch/fill"; done) &
writer=$!
stop() { pkill -P "$writer" 2>/dev/null || true; kill "$writer" 2>/dev/null || true; wait "$writer" 2>/dev/null || true; rm -rf "$scratch"; }
trap stop EXIT
trap 'exit 1' INT TERM
sleep 3
echo "beside dd bs=1M count=4000:"
for _ in $(seq "$runs"); do turn; done
