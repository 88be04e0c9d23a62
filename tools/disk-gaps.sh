#!/usr/bin/env bash
# What the GUI thread waits for on the disk, on the real program: on a private X server,
# accessibility bus and PulseAudio with an xterm in front, signed in to a local fake backend,
# TURNS Quick Answers (Alt+1 held while the microphone hears a sentence) then TURNS dictations
# (right Ctrl held the same way, pasted into the xterm), with the GUI thread alone traced. Each
# run prints the longest stretch between two waits of the GUI thread's loop during the questions
# and during the dictations, the syncs the GUI thread made, and the program's main_thread_stall
# records. RUNS runs on a quiet disk, then RUNS beside two writers on the disk of the program's
# folders: dd with oflag=direct in a loop, and a buffered dd followed by sync in a loop, each of
# WRITER_MIB (at most a quarter of the free space; it refuses with under 2 GiB free).
#   [TURNS=10] [RUNS=1] [WRITER_MIB=2000] [STACKS=1] [OPENS=1] [FIRST=1] tools/disk-gaps.sh [build folder]
# FIRST=1 measures a fresh install's launch and first two dictations instead: the GUI thread's
# syncs at the start and its longest stretch over each dictation; ALL=1 traces its every call and
# lists those of 10 ms or more.
# STACKS=1 adds the program's frames under each sync (strace -k): it unwinds at every traced call,
# polls included, so its gaps and stall records are the tracer's; use it to find the syncs.
# OPENS=1 also lists the files the GUI thread opened (a read of a stored file starts there).
# DROP=1 also pushes, beside the writers, the files a turn draws from out of the page cache each
# second: the program's resources, the desktop entries, icon and cursor themes and fonts (as a
# writer does to files unread for a while), so that any read of them on the GUI thread waits on
# the disk.
set -euo pipefail
build="${1:-build}"
runs="${RUNS:-1}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/disk-gaps-XXXXXX")"
writers=()
stop() {
  for w in "${writers[@]}"; do pkill -P "$w" 2>/dev/null || true; kill "$w" 2>/dev/null || true; wait "$w" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 1' INT TERM
run() {
  out="$(OSTREL_DISK_GAPS_TURNS="${TURNS:-10}" OSTREL_DISK_GAPS_STACKS="${STACKS:-0}" \
    OSTREL_DISK_GAPS_OPENS="${OPENS:-0}" OSTREL_DISK_GAPS_ALL="${ALL:-0}" QT_QPA_PLATFORM=offscreen \
    "$build/bin/app_tests" --gtest_also_run_disabled_tests \
    --gtest_filter="RealProgramQuickAnswers.$test" 2>&1)" || {
    echo "$out" | tail -40
    exit 1
  }
  echo "$out" | grep -o -E '(disk_gaps|first_start).*'
}
test=DISABLED_GUIThreadGapsAndSyncsOfTurns
[ "${FIRST:-0}" = 1 ] && test=DISABLED_GUIThreadSyncsOfAFirstStartAndDictation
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
if [ "${DROP:-0}" = 1 ]; then
  (exec python3 - "$build/bin/Resources" /usr/share/applications /usr/share/icons /usr/share/pixmaps /usr/share/fonts <<'PY'
import os, sys, time
files = []
for root in sys.argv[1:]:
    for folder, _, names in os.walk(root, followlinks=True):
        files += [os.path.join(folder, n) for n in names]
while True:
    for path in files:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
    time.sleep(1)
PY
  ) &
  writers+=($!)
fi
sleep 3
dropped=""
[ "${DROP:-0}" = 1 ] && dropped=", the files of a turn dropped from the page cache each second"
echo "beside dd oflag=direct and dd + sync, $mib MiB each$dropped:"
for _ in $(seq "$runs"); do run; done
