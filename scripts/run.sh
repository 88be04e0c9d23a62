#!/usr/bin/env bash
# The run command: set-up, build, start the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${OSTREL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target OstrelMac

# ostrel:// addresses open in this program: a desktop entry for the scheme in the user's
# applications folder (the program's path quoted as desktop entries want it).
program="$build/bin/OstrelMac"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
quoted="$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')"
cat >"$apps/ostrel.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Ostrel
Exec="$quoted" %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/ostrel;
ENTRY
if command -v xdg-mime >/dev/null; then xdg-mime default ostrel.desktop x-scheme-handler/ostrel || true; fi
exec "$program" "$@"
