#!/usr/bin/env bash
# What the program does while left alone on a private X server, session bus, accessibility bus and
# PulseAudio: the GUI thread's wakeups a second (its context switches) and processor time a second,
# and the program's writes to the X server a second (each carries one request or more), over SECONDS.
#   [IDLE_BUS=off] tools/idle-wakeups.sh [program] [launch|turn|first|page|welcome] [seconds]
# An xterm has the focus. launch: started with the welcome done, no turn. turn: the same after
# one dictation turn (right Ctrl held 1.5 s; with no backend it ends with its hint) and 20 s.
# first: a first launch, the welcome not done (with no one signed in the main window opens on its
# account page; the welcome window itself needs an account). page: the main window on its Getting
# Started page, picked in the sidebar. welcome: the welcome window alone, opened by the page's Fix
# Permissions (shown while accessibility is off), the main window then closed. IDLE_BUS=off leaves
# the accessibility bus switched off while idle. IDLE_KEEP=1 keeps the scratch folder.
set -euo pipefail
program="$(realpath "${1:-build/bin/OstrelMac}")"
scenario="${2:-launch}"
seconds="${3:-30}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/idle-wakeups-XXXXXX")"
started=()
stop() {
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill "${started[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${IDLE_KEEP:-}" ] && echo "kept $scratch" >&2 || rm -rf "$scratch"
}
trap stop EXIT
waitFor() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done; echo "no $1" >&2; exit 1; }

mkdir -p "$scratch/run" "$scratch/home/.config/Ostrel" "$scratch/pulse"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -r -noreset 3>"$scratch/display" 2>/dev/null &
started+=($!)
waitFor "$scratch/display"
export DISPLAY=":$(cat "$scratch/display")"
dbus-daemon --session --nofork --print-address=3 3>"$scratch/bus" 2>/dev/null &
started+=($!)
waitFor "$scratch/bus"
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$scratch/bus")"
env -u DISPLAY /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 50); do
  dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 && break
  sleep 0.1
done
cat >"$scratch/pulse/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$scratch/pulse/socket
load-module module-null-sink sink_name=speaker rate=48000 channels=2
load-module module-remap-source master=speaker.monitor source_name=microphone source_properties=device.description=Microphone
set-default-sink speaker
set-default-source microphone
EOF
pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --log-target=stderr -F "$scratch/pulse/default.pa" \
  2>/dev/null &
started+=($!)
export PULSE_SERVER="unix:$scratch/pulse/socket"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

# Another program's window, as on a desktop.
xterm -e sh -c "echo \$WINDOWID >$scratch/window; exec sleep 100000" &
started+=($!)
waitFor "$scratch/window"
# Gives the xterm the focus.
focusTerminal() {
  python3 -c '
import ctypes, sys
xcb = ctypes.CDLL("libxcb.so.1")
xcb.xcb_connect.restype = ctypes.c_void_p
c = ctypes.c_void_p(xcb.xcb_connect(None, None))
xcb.xcb_set_input_focus(c, ctypes.c_uint8(2), ctypes.c_uint32(int(sys.argv[1])), ctypes.c_uint32(0))
xcb.xcb_flush(c)
xcb.xcb_disconnect(c)
' "$(cat "$scratch/window")"
}
# XTest clicks, wheel turns and a window manager's close request: the user's hand.
pointer() {
  python3 - "$@" <<'EOF'
import ctypes, struct, sys, time
xcb = ctypes.CDLL("libxcb.so.1"); xtest = ctypes.CDLL("libxcb-xtest.so.0")
xcb.xcb_connect.restype = ctypes.c_void_p
c = ctypes.c_void_p(xcb.xcb_connect(None, None))
def fake(kind, detail, x=0, y=0):
    xtest.xcb_test_fake_input(c, ctypes.c_uint8(kind), ctypes.c_uint8(detail), 0, 0, ctypes.c_int16(x), ctypes.c_int16(y), 0)
    xcb.xcb_flush(c)
    time.sleep(0.05)
what = sys.argv[1]
if what in ("click", "wheel"):
    fake(6, 0, int(sys.argv[2]), int(sys.argv[3]))
    for _ in range(1 if what == "click" else int(sys.argv[4])):
        button = 1 if what == "click" else 5
        fake(4, button); fake(5, button)
else:  # close WINDOW
    class Cookie(ctypes.Structure): _fields_ = [("sequence", ctypes.c_uint)]
    xcb.xcb_intern_atom.restype = Cookie
    xcb.xcb_intern_atom_reply.restype = ctypes.POINTER(ctypes.c_uint32 * 3)
    def atom(name):
        cookie = xcb.xcb_intern_atom(c, ctypes.c_uint8(0), ctypes.c_uint16(len(name)), name.encode())
        return xcb.xcb_intern_atom_reply(c, cookie, None).contents[2]
    window = int(sys.argv[2], 0)
    event = struct.pack("=BBHII5I", 33, 32, 0, window, atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW"), 0, 0, 0, 0)
    xcb.xcb_send_event(c, ctypes.c_uint8(0), ctypes.c_uint32(window), ctypes.c_uint32(0), event)
    xcb.xcb_flush(c)
xcb.xcb_disconnect(c)
EOF
}
# "ID X Y" of the program's window titled $1.
programWindow() {
  xwininfo -root -tree | awk -v title="\"$1\": (\"OstrelMac\"" 'index($0, title) {
    split($NF, at, "+"); print $1, at[2], at[3]; exit }'
}
switchBus() {
  dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled "variant:boolean:$1" >/dev/null
}
case "$scenario" in
first) ;;
# The memory introduction's sheet would hold the main window.
page | welcome)
  echo '{"onboarding.completed": {"bool": true}, "settings.memoryLink.hasSeenIntro": {"bool": true}}' \
    >"$HOME/.config/Ostrel/defaults.json" ;;
*) echo '{"onboarding.completed": {"bool": true}}' >"$HOME/.config/Ostrel/defaults.json" ;;
esac
QT_QPA_PLATFORM=xcb "$program" >"$scratch/program.log" 2>&1 &
pid=$!
started+=("$pid")
sleep 15
# The focus moves to the xterm once the program's own window is up (where no tray takes it).
focusTerminal
sleep 2

if [ "$scenario" = page ] || [ "$scenario" = welcome ]; then
  read -r main x y <<<"$(programWindow Ostrel)"
  [ -n "${main:-}" ] || { echo "no main window" >&2; exit 1; }
  pointer click $((x + 111)) $((y + 436)) # the sidebar's Getting Started
  sleep 2
  if [ "$scenario" = welcome ]; then
    switchBus false
    # A permission check shows what is missing, with Fix Permissions at the page's end.
    for _ in $(seq 5); do
      sleep 2
      pointer wheel $((x + 650)) $((y + 350)) 30
      sleep 1
      pointer click $((x + 373)) $((y + 617))
      sleep 2
      [ -n "$(programWindow 'Welcome to Ostrel')" ] && break
    done
    [ -n "$(programWindow 'Welcome to Ostrel')" ] || { echo "no welcome window" >&2; exit 1; }
    pointer close "$main"
    sleep 1
    switchBus true
  fi
  focusTerminal
  sleep 2
fi
if [ "${IDLE_BUS:-on}" = off ]; then
  switchBus false
  sleep 2
fi

if [ "$scenario" = turn ]; then
  focusTerminal
  sleep 1
  # Right Ctrl (key code 105 on Xvfb's map) through XTest.
  python3 - <<'EOF'
import ctypes, time
xcb = ctypes.CDLL("libxcb.so.1"); xtest = ctypes.CDLL("libxcb-xtest.so.0")
xcb.xcb_connect.restype = ctypes.c_void_p
c = xcb.xcb_connect(None, None)
def key(kind):
    xtest.xcb_test_fake_input(ctypes.c_void_p(c), ctypes.c_uint8(kind), ctypes.c_uint8(105), 0, 0, 0, 0, 0)
    xcb.xcb_flush(ctypes.c_void_p(c))
key(2); time.sleep(1.5); key(3); time.sleep(0.2)
xcb.xcb_disconnect(ctypes.c_void_p(c))
EOF
  sleep 20
  grep -q '"recording_stopped"' "$XDG_DATA_HOME"/Ostrel/logs/*.log || { echo "the turn did not end" >&2; exit 1; }
fi

if ! kill -0 "$pid" 2>/dev/null; then
  echo "the program ended:" >&2
  tail -20 "$scratch/program.log" >&2
  exit 1
fi
status() { awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ {n += $2} END {print n}' "/proc/$pid/task/$pid/status"; }
# The GUI thread's processor time, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat"; }
before="$(status)"
ticksBefore="$(ticks)"
sleep "$seconds"
after="$(status)"
ticksAfter="$(ticks)"

# The program's sockets whose peer is the X server's.
xserver="$(cat "$scratch/display")"
strace -f -qq -e trace=write,writev,sendmsg,sendto -p "$pid" -o "$scratch/trace" &
tracer=$!
sleep "$seconds"
kill -INT "$tracer" 2>/dev/null || true
wait "$tracer" 2>/dev/null || true
python3 - "$pid" "$xserver" "$scratch/trace" "$seconds" "$before" "$after" "$scenario" \
  "$(((ticksAfter - ticksBefore) * 1000 / $(getconf CLK_TCK)))" <<'EOF'
import os, re, subprocess, sys
pid, display, trace, seconds, before, after, scenario, cpu = sys.argv[1:]
seconds = float(seconds)
# Server ends of X connections, by the peer's inode.
ss = subprocess.run(["ss", "-xpn"], capture_output=True, text=True).stdout
peers = set()
for line in ss.splitlines():
    fields = line.split()
    # Netid State Recv-Q Send-Q Local Port Peer Port
    if len(fields) >= 8 and fields[4].lstrip("@") == f"/tmp/.X11-unix/X{display}":
        peers.add(fields[7])
xfds = set()
for fd in os.listdir(f"/proc/{pid}/fd"):
    try:
        link = os.readlink(f"/proc/{pid}/fd/{fd}")
    except OSError:
        continue
    m = re.match(r"socket:\[(\d+)\]", link)
    if m and m.group(1) in peers:
        xfds.add(fd)
gui = total = 0
for line in open(trace):
    m = re.match(r"(\d+)\s+\w+\((\d+),", line)
    if m and m.group(2) in xfds:
        total += 1
        gui += m.group(1) == pid
print(f"{scenario}{' (bus off)' if os.environ.get('IDLE_BUS') == 'off' else ''}: gui_wakeups_per_s={(int(after) - int(before)) / seconds:.2f} "
      f"gui_cpu_ms_per_s={int(cpu) / seconds:.2f} "
      f"x11_writes_per_s={total / seconds:.2f} (gui thread {gui / seconds:.2f}) x_connections={len(xfds)}")
EOF
