#!/usr/bin/env bash
# How long the real program's quit takes after a soak: on a private X server, accessibility bus and
# PulseAudio with an xterm in front, signed in to a local fake backend, TURNS dictations (right
# Ctrl held while the microphone hears a sentence, pasted into the xterm), then SIGTERM a second
# after the last (AT_TEXT=1: as the last one's text goes in, with its writes still on their way).
# Each run prints the time from the signal to the end, how long the program's windows stayed on
# screen, the exit status and the stall records written from the signal on. RUNS runs on a quiet
# disk, then RUNS beside two writers on the disk of the program's folders: dd with oflag=direct in
# a loop, and a buffered dd followed by sync in a loop, each of WRITER_MIB (at most a quarter of
# the free space; it refuses with under 2 GiB free). A disk those leave quick shows nothing: with
# SLOW_SYNC_MS, RUNS more runs make each of the program's syncs that much slower instead. TRACE=1
# lists the GUI thread's calls of 50 ms or more during the quit, with the program's frames under
# each.
#   [TURNS=30] [RUNS=1] [AT_TEXT=1] [WRITER_MIB=2000] [SLOW_SYNC_MS=300] [TRACE=1] \
#     tools/quit-after-soak.sh [build folder]
set -euo pipefail
build="${1:-build}"
runs="${RUNS:-1}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quit-after-soak-XXXXXX")"
writers=()
stopWriters() {
  for w in "${writers[@]}"; do pkill -P "$w" 2>/dev/null || true; kill "$w" 2>/dev/null || true; wait "$w" 2>/dev/null || true; done
  writers=()
}
trap 'stopWriters; rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
run() {
  out="$(OSTREL_QUIT_SOAK_TURNS="${TURNS:-30}" OSTREL_QUIT_SOAK_TRACE="${TRACE:-0}" \
    OSTREL_QUIT_SOAK_AT_TEXT="${AT_TEXT:-0}" OSTREL_QA_MEMORY_ENV="${1:-}" QT_QPA_PLATFORM=offscreen \
    "$build/bin/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='RealProgramQuickAnswers.DISABLED_QuitAfterDictations' 2>&1)" || {
    echo "$out" | tail -40
    exit 1
  }
  echo "$out" | grep -o -E 'quit_after_soak.*'
}
echo "quiet disk:"
for _ in $(seq "$runs"); do run; done

free_mib=$(($(df -Pk "$scratch" | awk 'NR == 2 {print $4}') / 1024))
mib="${WRITER_MIB:-2000}"
[ "$mib" -le $((free_mib / 4)) ] || mib=$((free_mib / 4))
if [ "$free_mib" -lt 2048 ]; then
  echo "only $free_mib MiB free on the disk of $scratch: no writers" >&2
  exit 1
fi
(while :; do dd if=/dev/zero of="$scratch/direct" bs=1M count="$mib" oflag=direct status=none; rm -f "$scratch/direct"; done) &
writers+=($!)
(while :; do dd if=/dev/zero of="$scratch/buffered" bs=1M count="$mib" status=none; sync; rm -f "$scratch/buffered"; done) &
writers+=($!)
sleep 3
echo "beside dd oflag=direct and dd + sync, $mib MiB each:"
for _ in $(seq "$runs"); do run; done
stopWriters

if [ -n "${SLOW_SYNC_MS:-}" ]; then
  echo "each sync ${SLOW_SYNC_MS} ms slower:"
  for _ in $(seq "$runs"); do
    run "LD_PRELOAD=$(cd "$build/bin" && pwd)/libslow_syncs.so OSTREL_SLOW_SYNC_MS=$SLOW_SYNC_MS"
  done
fi
