#!/usr/bin/env bash
# Runs a tree's suite on a busy machine, several times in a row with no retry, to find the tests
# that pass only when the machine is quiet. The run is held to 8 cores (taskset, as ci-time.sh
# does), each of them kept busy by a loop, and two writers keep the build tree's disk busy: one
# writes 2,000 MiB with O_DIRECT, the other 2,000 MiB through the page cache and then syncs, each
# over and over. What slows the tests most is a disk whose syncs wait, not busy cores.
# Usage: loaded-run.sh [normal|asan|tsan, default normal] [RUNS, default 5] [ROOT] [-- CTEST_ARGS...]
#   ROOT is the source tree (default: this one). "normal" runs its build tree ($OSTREL_BUILD_DIR
#   or ROOT/build) as the test command does; "asan" and "tsan" run the presets' trees. Build the
#   tree first. The runs stop at the first one in which a test failed, and name those tests.
#   CTEST_ARGS go to ctest as well (-R PATTERN to run some tests only).
#   OSTREL_LOADED_CORES sets the cores (default 0-7). The load and its files go when the script
#   ends, Ctrl+C included.
set -euo pipefail
args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  args+=("$1")
  shift
done
[ $# -eq 0 ] || shift
ctest_args=("$@")
kind="${args[0]:-normal}"
runs="${args[1]:-5}"
root="$(cd "${args[2]:-$(dirname "$0")/..}" && pwd)"
cores="${OSTREL_LOADED_CORES:-0-7}"
case "$kind" in
  normal | asan | tsan) ;;
  *) echo "usage: loaded-run.sh [normal|asan|tsan] [RUNS] [ROOT]" >&2; exit 2 ;;
esac
case "$runs" in
  '' | *[!0-9]* | 0) echo "loaded-run.sh: RUNS must be a whole number above 0, not \"$runs\"" >&2; exit 2 ;;
esac

# Everything below, the load and the suite, runs on the chosen cores only.
if [ "${OSTREL_LOADED_PINNED:-}" != "$cores" ]; then
  OSTREL_LOADED_PINNED="$cores" exec taskset -c "$cores" bash "$0" "$kind" "$runs" "$root" -- "${ctest_args[@]}"
fi

case "$kind" in
  normal) build="${OSTREL_BUILD_DIR:-$root/build}" ;;
  *) build="$root/build-$kind" ;;
esac
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "loaded-run.sh: no built tree in $build; build it first" >&2
  exit 2
fi

# The writers' two files, plus room for what the tests write.
need_mib=6144
free_mib=$(df -Pm "$build" | awk 'NR == 2 { print $4 }')
if [ "$free_mib" -lt "$need_mib" ]; then
  echo "loaded-run.sh: $free_mib MiB free on the disk of $build; the load needs $need_mib MiB" >&2
  exit 2
fi

load_dir="$(mktemp -d "$build/loaded-run.XXXXXX")"
logs="$load_dir/logs"
mkdir -p "$logs"
load_pids=()
suite_pid=
cleanup() {
  local pid
  for pid in $suite_pid "${load_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in $suite_pid "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The logs of a failed run are kept in the tree; the writers' files always go.
  rm -f "$load_dir/direct" "$load_dir/cached"
  [ -n "${keep_logs:-}" ] || rm -rf "$load_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Each piece of load is a session of its own, so it is stopped whole, its dd or sync included.
start_load() {
  setsid bash -c "$1" >/dev/null 2>&1 &
  load_pids+=($!)
}
ncores=$(nproc)
for ((i = 0; i < ncores; i++)); do start_load 'while :; do :; done'; done
start_load "while :; do dd if=/dev/zero of='$load_dir/direct' bs=1M count=2000 oflag=direct status=none; done"
start_load "while :; do dd if=/dev/zero of='$load_dir/cached' bs=1M count=2000 status=none; sync; done"
# The suite starts once the writers have made the disk busy: the cached writer's pages are being
# written out.
for ((i = 0; i < 60; i++)); do
  [ "$(stat -c %s "$load_dir/cached" 2>/dev/null || echo 0)" -ge $((1000 << 20)) ] && break
  sleep 1
done

echo "== $kind suite of $root, $runs runs on cores $cores ($ncores busy loops, two writers in $load_dir)"
for ((run = 1; run <= runs; run++)); do
  log="$logs/run-$run.log"
  start=$SECONDS
  status=0
  # In a session of its own, waited for in the background: a Ctrl+C or a TERM stops the script at
  # once, and the cleanup stops the suite whole.
  if [ "$kind" = normal ]; then
    # As the test command runs it.
    (cd "$build" && QT_QPA_PLATFORM=offscreen exec setsid ctest --output-on-failure -j "$ncores" --timeout 180 \
      -LE '^real-agent$' "${ctest_args[@]}") >"$log" 2>&1 &
  else
    (cd "$root" && exec setsid ctest --preset "$kind" -j "$ncores" "${ctest_args[@]}") >"$log" 2>&1 &
  fi
  suite_pid=$!
  wait "$suite_pid" || status=$?
  suite_pid=
  summary=$(grep -E 'tests passed|tests failed' "$log" | tail -1 || true)
  echo "run $run: $((SECONDS - start)) s, ${summary:-no summary}, $(uptime | sed 's/.*load/load/')"
  if [ "$status" -ne 0 ]; then
    keep_logs=1
    echo "run $run failed (ctest exit $status); failing tests:"
    sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' || echo "  (none named; see the log)"
    echo "log: $log"
    exit 1
  fi
done
echo "$runs of $runs runs passed with no test failing"
