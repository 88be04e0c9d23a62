#!/usr/bin/env bash
# Starts the program on a private data root with what a new machine may have wrong, and expects a
# clear word for each: no display (one line, status 1), a folder of the program that is another
# user's, has their link in its place, is reached through a link another user swapped or would be
# made in a folder others can write, or a link in place of one it makes inside them (one line,
# status 1), a settings value that cannot be read (the other settings load, and the log names the
# key), and a runtime folder whose "Ostrel" is a file (the socket goes elsewhere, and the log says
# why).
set -euo pipefail
program="$1"
root="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$root"' EXIT
fail() {
  echo "$1"
  exit 1
}
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS QT_QPA_PLATFORM
export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
mkdir -m 0700 "$root/run"

# No display: one line that says what is needed, status 1, no abort.
status=0
"$program" >"$root/out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without a display the program exited with status $status"
[ "$(wc -l <"$root/out")" -eq 1 ] || fail "without a display it printed more than one line: $(cat "$root/out")"
grep -q 'needs an X11 display' "$root/out" || fail "without a display it said: $(cat "$root/out")"

# A folder of the program that is another user's, or their link in its place (only root can make
# either): one line names it and says why, status 1, and nothing is written into it.
refused() {
  local status=0
  QT_QPA_PLATFORM=offscreen OSTREL_CI=1 timeout 120 "$program" >"$root/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "with $1 ($2) the program exited with status $status: $(cat "$root/out")"
  [ "$(cat "$root/out")" = "Ostrel will not use its $1: $2" ] || fail "with $1 ($2) it said: $(cat "$root/out")"
}
if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$root/data" "$root/elsewhere"
  ln -s "$root/elsewhere" "$root/data/Ostrel"
  chown -h 65534 "$root/data/Ostrel"
  refused "data folder $root/data/Ostrel" "a link of another user (uid 65534) stands in its place"
  [ -z "$(ls -A "$root/elsewhere")" ] || fail "the program wrote into the folder a link named: $(ls -A "$root/elsewhere")"
  rm "$root/data/Ostrel"
  mkdir -p "$root/cache/Ostrel"
  chmod 0777 "$root/cache/Ostrel"
  chown 65534 "$root/cache/Ostrel"
  refused "cache folder $root/cache/Ostrel" "it belongs to another user (uid 65534)"
  [ -z "$(ls -A "$root/cache/Ostrel")" ] || fail "the program wrote into another user's folder: $(ls -A "$root/cache/Ostrel")"
  rm -rf "$root/cache/Ostrel"

  # The configuration folder a link through a folder others can write, whose middle link another
  # user swapped for one to a private folder of the user's: named the same way, and nothing is
  # read, written or given a mode there.
  chmod 0755 "$root"
  mkdir -p "$root/config" "$root/shared" "$root/real" "$root/private"
  chmod 0777 "$root/shared"
  chmod 0750 "$root/private"
  printf '%s' '{"editor": "vim", "tab-width": 4}' >"$root/private/defaults.json"
  ln -s "$root/real" "$root/shared/mid"
  ln -s "$root/shared/mid" "$root/config/Ostrel"
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    sh -c 'ln -s "$1" "$2.new" && mv -T "$2.new" "$2"' - "$root/private" "$root/shared/mid" ||
    fail "the other user could not swap the link"
  before="$(stat -c '%s %Y %a' "$root/private/defaults.json") $(stat -c %a "$root/private")"
  refused "configuration folder $root/config/Ostrel" \
    "the way to it passes $root/shared/mid, which another user can replace: others can write $root/shared"
  [ "$(ls -A "$root/private")" = defaults.json ] || fail "the program wrote through the swapped link: $(ls -A "$root/private")"
  [ "$(stat -c '%s %Y %a' "$root/private/defaults.json") $(stat -c %a "$root/private")" = "$before" ] ||
    fail "the program changed the file or the folder the swapped link names"
  [ -z "$(ls -A "$root/real")" ] || fail "the program wrote into the folder the link named before: $(ls -A "$root/real")"
  rm -rf "$root/config/Ostrel" "$root/shared" "$root/real" "$root/private"
  chmod 0700 "$root"
else
  echo "not root: the link and the folder of another user are left out"
fi

# A runtime folder still to be made in a folder others can write: refused the same way before
# anything, the application object included, makes it there.
mkdir -p "$root/shared"
chmod 0777 "$root/shared"
XDG_RUNTIME_DIR="$root/shared/run" refused "runtime folder $root/shared/run/Ostrel" \
  "it would be made in $root/shared, which others can write"
[ -z "$(ls -A "$root/shared")" ] || fail "the refused start made in the shared folder: $(ls -A "$root/shared")"
rm -rf "$root/shared"

# A link in place of a folder the program makes inside its data folder, even one of the user's
# own, is refused the same way; nothing is written where it leads, nor its mode changed (as root,
# it leads to another user's open folder).
mkdir -p "$root/data/Ostrel" "$root/other"
chmod 0777 "$root/other"
[ "$(id -u)" -ne 0 ] || chown 65534 "$root/other"
for made in logs namespaces; do
  ln -s "$root/other" "$root/data/Ostrel/$made"
  refused "$made folder $root/data/Ostrel/$made" "a link stands in its place"
  [ -z "$(ls -A "$root/other")" ] || fail "the program wrote through the link at $made: $(ls -A "$root/other")"
  [ "$(stat -c %a "$root/other")" = 777 ] || fail "the program changed the mode of the folder the link at $made names"
  rm "$root/data/Ostrel/$made"
done

# A settings file with one value of the wrong kind, and a runtime folder that cannot hold the socket.
# The configuration folder is a relative link into the user's dotfiles, as stow lays it out.
mkdir -p "$root/config" "$root/dotfiles/ostrel/Ostrel"
ln -s ../dotfiles/ostrel/Ostrel "$root/config/Ostrel"
printf '%s' '{"hotkey.transcript": "R⌥", "hotkey.qa": {"integer": 5}}' >"$root/config/Ostrel/defaults.json"
: >"$root/run/Ostrel"
export QT_QPA_PLATFORM=offscreen OSTREL_CI=1
"$program" 2>"$root/err" &
pid=$!
logs() { cat "$root"/data/Ostrel/logs/*.log 2>/dev/null || true; }
# The log is written off the main thread, so wait for every line the checks below read (the
# limit is an outer one: a sanitized program on a busy machine can take a minute to start).
told() {
  logs | grep -q '"event":"auth_not_configured"' && logs | grep -q 'refused \\"hotkey.qa\\"' &&
    logs | grep -q 'single instance: .*it is a file'
}
for _ in $(seq 1 1200); do
  told && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended at start: $(cat "$root/err")"
  sleep 0.1
done
logs | grep -q '"event":"auth_not_configured"' || fail "no launch record in the log"
logs | grep -q 'refused \\"hotkey.qa\\"' || fail "the log does not name the refused setting: $(logs)"
logs | grep -q 'single instance: .*it is a file' || fail "the log does not say why the runtime folder was left: $(logs)"
[ -S "$root/cache/Ostrel/tmp/instance.sock" ] || fail "no socket in the private folder under the caches"
grep -q '"string": "R⌥"' "$root/config/Ostrel/defaults.json" || fail "the readable setting was not kept: $(cat "$root/config/Ostrel/defaults.json")"
ls "$root/config/Ostrel"/defaults.json.corrupt-* >/dev/null || fail "no copy of the file as it was"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program exited with status $status: $(cat "$root/err")"
echo "start-up problems are told"
