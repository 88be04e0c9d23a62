#!/usr/bin/env bash
# The set-up's wait for another package run (scripts/apt-lock.sh), against lock files of its own:
# a helper holds an fcntl lock as apt and dpkg do, and lets it go when told.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="$(mktemp -d)"
holder_pid=
churn_pids=()
cleanup() {
  if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null || true; fi
  for pid in "${churn_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

touch "$dir/lock-frontend" "$dir/lists-lock"
export OSTREL_APT_LOCK_FILES="$dir/lock-frontend $dir/lists-lock"
source "$root/scripts/apt-lock.sh"

# hold FILE: an fcntl lock on FILE until a line arrives on $dir/release.
hold() {
  rm -f "$dir/release"
  mkfifo "$dir/release"
  python3 -c '
import fcntl, sys
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("held", flush=True)
open(sys.argv[2]).readline()
' "$1" "$dir/release" >"$dir/holder.out" &
  holder_pid=$!
  exec {release}>"$dir/release" # opened once the helper opens its end, after it took the lock
  read -r _ <"$dir/holder.out" || fail "the helper did not take the lock"
}
release() {
  echo go >&"$release"
  exec {release}>&-
  wait "$holder_pid"
  holder_pid=
}

# Free: no wait, nothing said.
apt_lock_wait_start=
out="$(wait_for_apt_locks 2>&1)" || fail "a free package manager made the wait fail: $out"
[ -z "$out" ] || fail "a free package manager was waited for: $out"

# Held with no time to wait: fails at once, naming the file, its holder and the setting.
hold "$dir/lists-lock"
apt_lock_wait_start=
if out="$(OSTREL_APT_LOCK_WAIT=0 wait_for_apt_locks 2>&1)"; then fail "a held lock did not fail a wait of 0 s"; fi
# The seconds it names are those it took, which a busy machine can make 1.
[[ "$out" =~ "still busy after "[01]" s" ]] || fail "the message lacks how long it waited: $out"
for want in "$dir/lists-lock is held by process $holder_pid (python3)" OSTREL_APT_LOCK_WAIT; do
  [[ "$out" == *"$want"* ]] || fail "the message lacks '$want': $out"
done

# Held while other programs take and drop locks all the time, as the suite's other tests do: the
# kernel's list shifts under each look, and no look misses the held lock for it.
for n in 1 2; do
  mkfifo "$dir/churn-$n"
  python3 -c '
import fcntl, os, sys
files = [open(os.path.join(sys.argv[1], "churn-%s-%d" % (sys.argv[2], i)), "w") for i in range(100)]
for f in files: fcntl.lockf(f, fcntl.LOCK_EX)
print("churning", flush=True)
i = 0
while True:
    fcntl.lockf(files[i % 100], fcntl.LOCK_UN)
    fcntl.lockf(files[i % 100], fcntl.LOCK_EX)
    i += 1
' "$dir" "$n" >"$dir/churn-$n" &
  churn_pids+=($!)
  read -r _ <"$dir/churn-$n" || fail "a program taking locks did not start"
done
for ((look = 0; look < 100; look++)); do
  apt_lock_held >/dev/null || fail "a held lock was found free at look $look while other locks came and went"
done
kill "${churn_pids[@]}"
wait "${churn_pids[@]}" 2>/dev/null || true
churn_pids=()

# Held, then let go while waited for: the wait says what it waits for, and ends once it is free.
apt_lock_wait_start=
exec {waiting}< <(OSTREL_APT_LOCK_WAIT=600 wait_for_apt_locks 2>&1; echo "status $?")
read -r first <&"$waiting" || fail "the wait said nothing"
for want in "waiting for another package run" "$dir/lists-lock is held by process $holder_pid (python3)" "up to 600 s"; do
  [[ "$first" == *"$want"* ]] || fail "the first message lacks '$want': $first"
done
release
rest="$(cat <&"$waiting")"
[[ "$rest" == *"the package manager is free after "*" s"* ]] || fail "the end of the wait was not said: $rest"
[[ "$rest" == *"status 0" ]] || fail "the wait did not end well: $rest"

# A command run once the manager is free gets the time left as apt-get's own lock timeout; one
# that fails while nothing holds a lock fails with its own status, run once.
fake_apt() {
  echo "$*" >>"$dir/apt-calls"
  return "${fake_status:-0}"
}
rm -f "$dir/apt-calls"
apt_lock_wait_start=
OSTREL_APT_LOCK_WAIT=600 apt_run fake_apt update -qq || fail "a free run failed"
[[ "$(cat "$dir/apt-calls")" =~ ^update\ -qq\ -o\ DPkg::Lock::Timeout=(600|599)$ ]] ||
  fail "apt-get was not given the time left: $(cat "$dir/apt-calls")"
rm -f "$dir/apt-calls"
status=0
fake_status=100 OSTREL_APT_LOCK_WAIT=600 apt_run fake_apt install x || status=$?
[ "$status" -eq 100 ] || fail "a failing apt-get ended with $status, not its own 100"
[ "$(wc -l <"$dir/apt-calls")" -eq 1 ] || fail "a failure with no lock held was run again: $(cat "$dir/apt-calls")"

# A run that took the manager first (apt-get failed while a lock is held): waited for, run again.
rm -f "$dir/apt-calls"
racing_apt() {
  echo "$*" >>"$dir/apt-calls"
  if [ "$(wc -l <"$dir/apt-calls")" -eq 1 ]; then
    hold "$dir/lock-frontend"
    return 100
  fi
  return 0
}
apt_lock_wait_start=
exec {racing}< <(OSTREL_APT_LOCK_WAIT=600 apt_run racing_apt install x 2>&1; echo "status $?")
read -r first <&"$racing" || fail "the second wait said nothing"
[[ "$first" == *"took the package manager first"* ]] || fail "the retry was not said: $first"
read -r second <&"$racing" || fail "the second wait said nothing"
[[ "$second" == *"waiting for another package run"*"$dir/lock-frontend"* ]] || fail "the second wait was not said: $second"
echo go >"$dir/release"
rest="$(cat <&"$racing")"
[[ "$rest" == *"status 0" ]] || fail "the run after the wait did not end well: $rest"
[ "$(wc -l <"$dir/apt-calls")" -eq 2 ] || fail "apt-get was not run again once: $(cat "$dir/apt-calls")"
echo "setup lock wait: all cases passed"
