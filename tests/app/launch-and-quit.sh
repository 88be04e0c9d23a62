#!/usr/bin/env bash
# Starts the program on a private data root, asks it to quit with SIGTERM, and expects a clean
# exit with its first log record written.
set -euo pipefail
program="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -m 0700 "$root/run"
# Its own runtime folder, so a program already running for this user does not take the start.
export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
export QT_QPA_PLATFORM=offscreen OSTREL_CI=1
# Nor the desktop it was started from: no display to tap keys on, no session bus.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
"$program" &
pid=$!
logged() { grep -qs '"event":"auth_not_configured"' "$root"/data/Ostrel/logs/*.log; }
# The waits are outer limits only: a sanitized program on a busy machine can take a minute to
# start, and its end as long.
for _ in $(seq 1 1200); do
  logged && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! logged; then
  echo "no launch record in the log"
  kill -KILL "$pid" 2>/dev/null || true
  exit 1
fi
kill -TERM "$pid"
for _ in $(seq 1 1200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not quit within 120 s of SIGTERM"
  kill -KILL "$pid"
  exit 1
fi
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "the program exited with status $status"
  exit 1
fi
echo "quit cleanly"
