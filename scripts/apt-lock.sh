# Waiting for another package run instead of failing on its lock: on a new desktop's first boot
# the automatic updates hold the package manager for minutes. Sourced by setup.sh.
#   OSTREL_APT_LOCK_WAIT  how long to wait in all, in seconds (600 by default; 0 does not wait)
# The waiting and its messages are ours: apt-get's own DPkg::Lock::Timeout covers only the dpkg
# locks (update fails at once on the lists' lock) and says nothing while it waits. It is still
# passed to apt-get with the time left, for a run that takes a lock between our look and its own.

apt_lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
# The files to look at (space-separated), for the tests.
if [ -n "${OSTREL_APT_LOCK_FILES:-}" ]; then read -r -a apt_lock_files <<<"$OSTREL_APT_LOCK_FILES"; fi
apt_lock_wait_start=

# FILE's entry in /proc/locks: its device as major:minor in hex (from st_dev's encoding) and inode.
apt_lock_id() {
  local dev inode
  [ -e "$1" ] || return 1
  read -r dev inode < <(stat -L -c '%d %i' "$1") || return 1
  printf '%02x:%02x:%d\n' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$inode"
}

# The process holding the lock of entry ID in LOCKS (the text of /proc/locks), "process PID (NAME)".
# Fails when no one holds it there.
apt_lock_holder_in() {
  local id="$1" line fields pid name
  [[ "$2" == *" $id "* ]] || return 1
  while IFS= read -r line; do
    read -r -a fields <<<"$line"
    [ "${fields[1]:-}" = "->" ] && continue # a process waiting for the lock, not holding it
    [ "${fields[5]:-}" = "$id" ] || continue
    pid="${fields[4]:-}"
    if [ "$pid" -gt 0 ] 2>/dev/null && name="$(cat "/proc/$pid/comm" 2>/dev/null)"; then
      echo "process $pid ($name)"
    elif [ "$pid" -gt 0 ] 2>/dev/null; then
      echo "process $pid"
    else
      echo "a process that cannot be told"
    fi
    return 0
  done <<<"$2"
  return 1
}

# The first lock file held, with its holder: "FILE\tHOLDER", from /proc/locks (apt and dpkg take
# fcntl locks, which it lists; asking for the lock would take it). Fails when none is.
# The kernel writes the list a page per read, each page from the list as it is then, so while
# other programs take and drop locks a lock's line can move past a read and be missed. Read line
# by line (the shell's read seeks back after each line) every line is such a read; read whole it
# is a few. A file is called free only when two reads of the whole list lack its lock.
apt_lock_held() {
  local file id ids=() look locks holder
  for file in "${apt_lock_files[@]}"; do
    id="$(apt_lock_id "$file")" || id=
    ids+=("$id")
  done
  [ -r /proc/locks ] || return 1
  for look in 1 2; do
    locks="$(</proc/locks)" || return 1
    for file in "${!apt_lock_files[@]}"; do
      [ -n "${ids[$file]}" ] || continue
      if holder="$(apt_lock_holder_in "${ids[$file]}" "$locks")"; then
        printf '%s\t%s\n' "${apt_lock_files[$file]}" "$holder"
        return 0
      fi
    done
  done
  return 1
}

apt_lock_limit() {
  local limit="${OSTREL_APT_LOCK_WAIT:-600}"
  if ! [[ "$limit" =~ ^[0-9]+$ ]]; then
    echo "setup: OSTREL_APT_LOCK_WAIT is '$limit', not a number of seconds; waiting 600 s" >&2
    limit=600
  fi
  echo "$limit"
}

# Seconds left of the wait (counted from the first wait of this run).
apt_lock_time_left() {
  local limit left
  limit="$(apt_lock_limit 2>/dev/null)"
  [ -n "$apt_lock_wait_start" ] || apt_lock_wait_start=$SECONDS
  left=$((limit - (SECONDS - apt_lock_wait_start)))
  [ "$left" -gt 0 ] || left=0
  echo "$left"
}

# Returns once no package run holds a lock, saying what it waits for and how long it has; fails
# with what still holds it when the wait is over.
wait_for_apt_locks() {
  local limit held file holder waited told=-1
  limit="$(apt_lock_limit)"
  [ -n "$apt_lock_wait_start" ] || apt_lock_wait_start=$SECONDS
  while held="$(apt_lock_held)"; do
    file="${held%%$'\t'*}"
    holder="${held#*$'\t'}"
    waited=$((SECONDS - apt_lock_wait_start))
    if [ "$waited" -ge "$limit" ]; then
      echo "setup: the package manager is still busy after ${waited} s: $file is held by $holder." \
        "Let that package run finish and start this again, or set OSTREL_APT_LOCK_WAIT=SECONDS to wait longer." >&2
      return 1
    fi
    if [ "$told" -lt 0 ]; then
      echo "setup: waiting for another package run to finish: $file is held by $holder" \
        "(on a new desktop most likely its automatic updates); waiting up to ${limit} s (OSTREL_APT_LOCK_WAIT)" >&2
      told=$waited
    elif [ $((waited - told)) -ge 30 ]; then
      echo "setup: still waiting for $file, held by $holder: ${waited} s of ${limit} s" >&2
      told=$waited
    fi
    sleep 1
  done
  if [ "$told" -ge 0 ]; then
    echo "setup: the package manager is free after $((SECONDS - apt_lock_wait_start)) s" >&2
  fi
  return 0
}

# apt_run COMMAND...: runs an apt-get command once the package manager is free, with the time
# left as its own lock timeout. When it fails while another run holds a lock (one that started
# between our look and its own), it waits again and runs it again, within the same wait.
apt_run() {
  local status
  while :; do
    wait_for_apt_locks || return 1
    status=0
    "$@" -o "DPkg::Lock::Timeout=$(apt_lock_time_left)" || status=$?
    [ "$status" -ne 0 ] || return 0
    if ! apt_lock_held >/dev/null; then return "$status"; fi
    if [ "$(apt_lock_time_left)" -eq 0 ]; then
      wait_for_apt_locks
      return 1
    fi
    echo "setup: another package run took the package manager first; waiting for it again" >&2
  done
}
